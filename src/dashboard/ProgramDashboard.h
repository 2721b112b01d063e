#pragma once
// The dashboard's data taken from the running program: the monitors'
// readings and chart series, the dispatcher's counters, the link states, and
// the history functions over the logs and statistics sections. Every answer
// is built on the program's thread from state in memory, by reading one
// bounded file, or (an average day without its month file, at most once a
// second for each device) a month's logs; nothing here writes a file or changes the
// program's state, but a command, handed to the program's own gate.

#include "platform/Platform.h"
#include "settings/Settings.h"
#include "text/Text.h"
#include "web/Dashboard.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kestrano::main {
class MainController;
}
namespace kestrano::monitors {
class DeviceMonitor;
}

namespace kestrano::dashboard {

class ProgramDashboard : public web::DashboardData, public web::CommandTarget {
  public:
    // A log or month file larger than this is not read for a request.
    static constexpr std::uintmax_t kMaxFileBytes = 8u << 20;
    // Points per series at most; a longer day is thinned evenly.
    static constexpr std::size_t kMaxPoints = 2880;

    // An average of a month without a month file is kept this long; a new
    // one is worked out at most this often for each device; so many are kept.
    static constexpr std::uint64_t kKeepAverageMs = 10 * 60 * 1000;
    static constexpr std::uint64_t kAverageEveryMs = 1000;
    static constexpr std::size_t kKeptAverages = 8;

    explicit ProgramDashboard(main::MainController& program) : program_(program) {}

    web::Snapshot GetSnapshot() const override;
    // The second of the clock, the records and errors counted, the silence
    // and the links: what the snapshot is made of.
    std::optional<std::uint64_t> SnapshotVersion() const override;
    web::Result<web::DaySeries> TodaySeries(char address) const override;
    web::Result<web::DaySeries> PriorDaySeries(char address, const web::Date& date) const override;
    web::Result<std::vector<web::EnergyRow>> LastThirtyDays(char address) const override;
    web::Result<std::vector<web::EnergyRow>> MonthEnergies(char address) const override;
    web::Result<web::DaySeries> AverageDay(char address, int year, int month) const override;
    web::Result<std::string> DayLogCsv(char address, const web::Date& date) const override;
    // To the program's gate, as "web"; on the program's thread.
    void SubmitCommand(char address, control::FxCommand command, Done done) const override;

  private:
    // The series of a viewer that replays `file` (a day log or month file),
    // or a log's text.
    web::Result<web::DaySeries> Replayed(char address, const std::string& file,
                                         std::string date) const;
    web::Result<web::DaySeries> ReplayedText(char address, std::string text, std::string date,
                                             const std::string& file) const;
    // Tells the owner of a torn log line a request passed over, once per
    // file and line however often the day is asked for.
    void ReportSkipped(const std::vector<std::string>& texts) const;
    main::MainController& program_;

    // Averages of months without a month file, worked out from their logs.
    struct KeptAverage {
        std::uint64_t tick = 0;
        web::Result<web::DaySeries> series;
    };
    mutable std::map<std::tuple<char, int, int>, KeptAverage> averages_;
    mutable std::map<char, std::uint64_t> lastAverageTick_; // by device
    mutable std::set<std::string> skippedSaid_;
};

// The chart series of a monitor, named, with units, thinned to maxPoints.
std::vector<web::Series> ChartSeries(const monitors::DeviceMonitor& w, std::size_t maxPoints);

// Seconds since the epoch of a local wall time, by the zone the C library
// last loaded; the zone is not reloaded (no file-system call).
std::int64_t UnixOfLocal(const text::DateTime& t);

// A day log's entries ("n.nnn : hh:mm,record") as CSV: "time", "address"
// and the CSV columns of the kind's catalogue, then one line per entry of
// the device with the values it decodes to (empty cells for a record that
// does not convert). Other lines are skipped; a torn line (see NextLogLine)
// too, with a text naming `file` and the line added to `skipped`.
std::string DayLogToCsv(settings::RunTime& rt, const platform::Clock& clock, char address,
                        std::string_view log, const std::string& file = "the log",
                        std::vector<std::string>* skipped = nullptr);

} // namespace kestrano::dashboard

#pragma once
// What the dashboard shows, as plain values, and the interface the web layer
// asks of the program. Everything here is read-only but the one way a
// request acts: a command to an FX (`CommandTarget`), which the program
// gates by its own settings.

#include "control/FxCommand.h"
#include "monitors/ReadingCatalogue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::web {

// Units of a value, the catalogue's: each has a symbol for the pages and a
// base unit for the metrics.
using Unit = kestrano::monitors::ReadingUnit;
using kestrano::monitors::UnitSymbol;

// The letters and digits of a text in lower case, every other run of
// characters one '_' between them: "AC Output (L1)" -> "ac_output_l1".
std::string SnakeCase(std::string_view text);

// One number a device reports. Keys and labels are the program's own
// constant texts, not copies: the snapshot is built every second while
// clients poll, and thousands of small strings a second push the monitors'
// state out of the caches. A device's readings come from its kind's
// catalogue (`row`), which names their metric; a reading without a row (a
// statistics table's) is no metric.
struct Reading {
    std::string_view key;   // unique within a device: "battery_volts"
    std::string_view label; // e.g. "Battery voltage"
    Unit unit = Unit::None;
    double value = 0.0;
    int precision = -1; // decimals written; -1: as the number is
    const kestrano::monitors::CatalogueRow* row = nullptr;
};

// One state of a device in words, or yes/no (`flag`).
struct StatusText {
    std::string_view key;   // e.g. "charger_mode" (constant text)
    std::string_view label; // e.g. "Charger mode" (constant text)
    std::string value;      // e.g. "Float"; empty for a flag
    std::optional<bool> flag = std::nullopt;
    const kestrano::monitors::CatalogueRow* row = nullptr;
};

struct DeviceSnapshot {
    char address = '0';        // '0'..'9', ':' for FX, 'A'..'K' MX, 'a'..'j' DC, 'L'..'V' Radian
    std::string_view kind;     // "fx", "mx", "dc", "gs" (constant text)
    std::string model;         // as the records show it: "FX", "FLEXmax", "FLEXnet DC"
    std::vector<Reading> live; // values of the last record
    std::vector<StatusText> status;
    std::vector<Reading> today; // the running day's sums and extremes
    // Local time of the last record as the program shows it ("hh:mm:ss"),
    // and the same moment as Unix seconds (for metrics and age).
    std::string lastRecordText;
    std::optional<std::int64_t> lastRecordUnix;
    bool silent = false;     // no record for longer than the alert allows
    std::string silenceText; // the alert text, empty when not silent
    std::uint64_t records = 0;
    std::uint64_t conversionErrors = 0;
};

struct LinkState {
    bool enabled = false;
    bool connected = false;
    std::string text; // what the status line says about it
    // Down (MQTT: not connected; StarGate: its sessions failing) since this
    // moment, as the program measured it: "HH:MM" on the day of the
    // snapshot, "YYYY-MM-DD HH:MM" before; empty when it is not down or the
    // moment is not known.
    bool failed = false; // StarGate: the last session did not complete
    std::string since;
    std::optional<std::int64_t> sinceUnix;
};

// Records of one address dropped because their checksum failed; an address
// without a device may have some too.
struct ChecksumFailures {
    char address = '0';
    std::string_view kind; // "fx", "mx", "dc", "gs" (constant text)
    std::uint64_t count = 0;
};

struct Snapshot {
    std::int64_t nowUnix = 0;
    std::vector<DeviceSnapshot> devices; // ordered by address
    LinkState stargate;
    LinkState mqtt;
    std::vector<ChecksumFailures> checksumFailures; // every device's, and any other address's
    bool control = false; // Control/Enabled: commands to the FX may be sent
};

// One chart series of a day: (seconds since local midnight, value).
struct SeriesPoint {
    double seconds = 0.0;
    double value = 0.0;
    friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};
struct Series {
    std::string key;
    std::string label;
    Unit unit = Unit::None;
    std::vector<SeriesPoint> points;
    friend bool operator==(const Series&, const Series&) = default;
};
struct DaySeries {
    std::string date; // "YYYY-MM-DD"
    std::vector<Series> series;
    friend bool operator==(const DaySeries&, const DaySeries&) = default;
};

// Energies of one day or one month (statistics sections).
struct EnergyRow {
    std::string period; // "YYYY-MM-DD" for a day, "YYYY-MM" for a month
    std::vector<Reading> energies;
};

// Why a question had no answer.
enum class ErrorKind {
    NotFound,   // unknown device, no log of that day, no statistics
    Unavailable // the data exists but cannot be read now (I/O error)
};
struct Error {
    ErrorKind kind = ErrorKind::NotFound;
    std::string message; // shown to the client: never a path or a secret
};

// The program's thread did not answer a question in time.
inline Error NotAnsweredInTime() {
    return {ErrorKind::Unavailable, "The program did not answer in time; try again"};
}

// A value or the reason there is none.
template <class T> class Result {
  public:
    Result(T v) : value_(std::move(v)) {}     // NOLINT(google-explicit-constructor)
    Result(Error e) : error_(std::move(e)) {} // NOLINT(google-explicit-constructor)
    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    const Error& error() const { return error_; }

  private:
    std::optional<T> value_;
    Error error_;
};

// Dates the web layer hands on are already checked (a real calendar day).
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
};

// What the web layer asks of the program. Every call is answered from state
// in memory or by bounded work (one day's log, the statistics sections) on
// the program's own thread; ForwardedData asks it from the server's.
class DashboardData {
  public:
    virtual ~DashboardData() = default;
    virtual Snapshot GetSnapshot() const = 0;
    // A number that changes whenever the snapshot may have (a record, a
    // second, a link), so that many clients polling within one second share
    // one rendering; empty: render every time.
    virtual std::optional<std::uint64_t> SnapshotVersion() const { return std::nullopt; }
    // False when no snapshot could be had just now (the program's thread did
    // not answer in time): GetSnapshot() is then empty, not the program.
    virtual bool SnapshotReady() const { return true; }
    // The series of the device window's chart since midnight.
    virtual Result<DaySeries> TodaySeries(char address) const = 0;
    // A prior day from the device's log, as the prior-day tool replays it.
    virtual Result<DaySeries> PriorDaySeries(char address, const Date& date) const = 0;
    // The last 30 days, newest first, as the last-30-days tool lists them.
    virtual Result<std::vector<EnergyRow>> LastThirtyDays(char address) const = 0;
    // Month energies from the statistics sections, oldest first.
    virtual Result<std::vector<EnergyRow>> MonthEnergies(char address) const = 0;
    // The average day of a month, as the average-day tool computes it.
    virtual Result<DaySeries> AverageDay(char address, int year, int month) const = 0;
    // The device's log of that day, as CSV text (header line first).
    virtual Result<std::string> DayLogCsv(char address, const Date& date) const = 0;
};

// Where a command from the dashboard goes: the program's own gate, which
// checks Control/Enabled again, limits the web's rate, logs it with its
// outcome and sends it on the MATE line.
class CommandTarget {
  public:
    using Done = std::function<void(const control::CommandResult&)>;
    virtual ~CommandTarget() = default;
    // `done` is called exactly once, on whatever thread the outcome is known.
    virtual void SubmitCommand(char address, control::FxCommand command, Done done) const = 0;
};

} // namespace kestrano::web

#pragma once
// The history algorithms as functions of their inputs: rebuilding a
// device's statistics from its day logs, the average day of a month, the
// day table of the last thirty days, copying one device's data to another
// code, and the replay of a prior day. The dialogs and the command line
// both call them; what a user is told goes through the callbacks.

#include "history/LogReplay.h"
#include "platform/Platform.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "text/Dates.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::history {

// Where the algorithms report: `status` the progress texts ("Processing
// ..."), `message` what a user must read (a dialog's message box). Either
// may be empty.
struct HistoryReport {
    std::function<void(const std::string&)> status;
    std::function<void(const std::string&)> message;
    // What a user should know that did not stop the work (a torn log line
    // passed over); without it, a message.
    std::function<void(const std::string&)> warning;

    void Status(const std::string& text) const {
        if (status)
            status(text);
    }
    void Message(const std::string& text) const {
        if (message)
            message(text);
    }
    void Warning(const std::string& text) const {
        if (warning)
            warning(text);
        else
            Message(text);
    }
};

// --- recovering statistics from the day logs ---------------------------

// The totals and maxima of one rebuilt day (kWh, A, V as logged).
struct DayTotals {
    double chrgrKwh = 0.0, lineKwh = 0.0, loadKwh = 0.0;
    // What an FX sold to the grid; its line energy is what it bought.
    double sellKwh = 0.0;
    int chrgrImax = 0, lineImax = 0, loadImax = 0;
    double pvKwh = 0.0, ccKwh = 0.0;
    int pvVmax = 0, pvImax = 0, ccImax = 0;
};

struct RecoverResult {
    std::vector<std::string> files; // the day logs taken, in date order
    DayTotals lastDay;              // the day rebuilt last
};

// The day logs of the address in appDir's log folder that a recovery takes,
// ascending (date order).
std::vector<std::string> RecoverableLogs(const std::string& appDir, char address);

// "There are N logs to process."
std::string RecoverCountText(std::size_t logs);

// Rebuilds the address's day record, day table and month sections in
// appDir's solvik.ini from its day logs, saved once; an error saves the
// days finished before it and passes on. Status: "There are N logs to
// process.", "Processing NAME" per file, "Done!!!". A torn line is passed
// over with a warning naming the file and the line.
RecoverResult RecoverStatistics(const std::string& appDir, char address,
                                const HistoryReport& report);

// --- the average day of a month -------------------------------------------

// One minute of the average day. The sums are kept in 64 bits so that no
// log, however odd its numbers, can overflow them; the averages written
// from them are 32-bit values again.
struct MinuteSlot {
    std::int32_t slotHour = 0;
    std::int32_t slotMinute = 0;
    char slotAddress = ' ';
    std::array<std::int64_t, 13> slotSums{}; // 1..12 used
    std::int32_t slotCount = 0;
};

// Index = hour * 60 + minute; 1440 (24:00) is one beyond the day.
inline constexpr int kMinuteSlots = 1441;
using MinuteTable = std::array<MinuteSlot, kMinuteSlots>;

struct MonthAverage {
    std::string monthFile;             // where it was written
    std::vector<std::string> daysList; // "name=value" lines of the "-Days" section
    int daysAveraged = 0;
    std::unique_ptr<MinuteTable> table; // the averages written
    // A text for each torn line of the logs that was passed over.
    std::vector<std::string> skipped;
};

// Averages every minute over the month's day logs whose day-table entry
// shows more than 1 kWh, and writes the month file. Throws RangeError for a
// log time outside 0:00 to 24:00 and the conversion errors, before anything
// is written; FileError when the file cannot be written.
MonthAverage AverageMonth(const std::string& appDir, char address, int year, int month,
                          settings::SettingsCache* cache = nullptr);

// The same without writing: the table holds the month's sums per minute,
// which MonthFileText turns into averages and the month file's text.
MonthAverage SumMonth(const std::string& appDir, char address, int year, int month,
                      settings::SettingsCache* cache = nullptr);
std::string MonthFileText(MinuteTable& table);

// sum / count to the nearest integer, a half going to the even neighbour.
std::int64_t RoundedAverage(std::int64_t sum, std::int64_t count);

// --- the last thirty days ---------------------------------------------------

struct DayTableRow {
    std::string key;                 // "today" or the day of the month
    std::array<std::string, 5> cols; // PV kWh, CC kWh, PV Vmax, PV Imax, CC Imax
};

// The address's "-Days" section of appDir's solvik.ini, in file order.
std::vector<DayTableRow> LastThirtyDays(const std::string& appDir, char address);

// --- copying a device's data to another code --------------------------------

inline constexpr const char* kZeroFactorMessage = "Adjustment Factor may NOT be zero.";
// Amps divided by a negative factor are negative amps, which no record can
// hold: the copy's logs would not replay.
inline constexpr const char* kFactorAboveZeroMessage = "Adjustment Factor must be above zero.";
// A rescale onto the code it comes from would rewrite the only copy of its
// logs (rounded amps, marker lines dropped), so it is refused.
inline constexpr const char* kSameCodeRescaleMessage =
    "A device's data cannot be rescaled onto its own code: copy it to another code.";

struct CopyRequest {
    char from = 0;
    char to = 0;
    double factor = 1.0;       // charger amps divided, battery volts multiplied by it
    bool deleteSource = false; // a move
};

struct CopyResult {
    bool done = false;                    // false when refused (the message says why)
    std::vector<std::string> filesCopied; // target names of the log files, in order
};

// Copies the from-code's statistics sections and log files to the to-code,
// rescaled by the factor, reporting each log file's target name as its
// status once it is written. A zero factor, one below zero (or not a finite
// number), a copy that changes nothing, or a rescale onto the same code is
// refused with a message.
CopyResult CopyDeviceData(const std::string& appDir, const CopyRequest& request,
                          const HistoryReport& report);

// --- a prior day's replay ---------------------------------------------------

// Replays the address's log of `date` into a new replay window in `window`
// (the one there before is disposed of first). Without a log the user is
// told "No Log exists for D/M/YYYY." and `window` stays as it was. A replay
// error is passed on with the window holding what came before it.
bool ReplayPriorDay(settings::RunTime& rt, const platform::Clock& clock, char address,
                    const text::CalendarDate& date,
                    std::unique_ptr<monitors::DeviceMonitor>& window, const HistoryReport& report);

} // namespace kestrano::history

/*
 * Builds a month's average day in two stages. SumMonth picks days from the settings' day table and
 * adds their log records into one slot per minute; MonthFileText then divides those sums in place
 * and renders the text. AverageMonth runs both and writes last, so an exception while reading logs
 * leaves the month file untouched. MonthFileText keeps the counts when it overwrites the sums, so
 * it must run only once per table: a second call would divide the averages again.
 */
#include "acquisition/CodeTables.h"
#include "files/Files.h"
#include "history/History.h"
#include "history/LogFieldScanner.h"
#include "history/RecordLines.h"
#include "monitors/Statistics.h"
#include "settings/LogNames.h"
#include "text/Text.h"

#include <charconv>
#include <filesystem>

namespace kestrano::history {

namespace {

bool FileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

void AppendInt(std::string& s, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Adds every minute of the qualifying day logs of the month to `table`;
// returns how many days took part.
int AccumulateDays(const std::string& appDir, char address, int year, int month,
                   const std::vector<std::string>& days, MinuteTable& table,
                   std::vector<std::string>& skipped) {
    LogFieldScanner scanner;
    int averaged = 0;
    for (int d = 1; d <= 31; ++d) {
        const std::string dd = text::TwoDigits(d);
        const std::string* entry = nullptr;
        for (const std::string& line : days) {
            // The size test comes first so that the index just past the day number is within the
            // line; with duplicate entries the first one wins.
            if (line.size() > dd.size() && line.compare(0, dd.size(), dd) == 0 &&
                line[dd.size()] == '=') {
                entry = &line;
                break;
            }
        }
        if (entry == nullptr)
            continue;
        std::string value = entry->substr(dd.size() + 1);
        const double x = text::StrToFloat(text::NextToken(value, ","));

        // Written as a negation so that NaN is skipped too; exactly 1.0 does not qualify.
        if (!(x > 1.0))
            continue;
        const std::string logName = settings::DayLogName(appDir, address, year, month, d);
        if (!FileExists(logName))
            continue;

        scanner.Open(logName);
        while (scanner.Next()) {
            // 13:05 gives 785 and 24:00 gives 1440, the last slot; 24:01 gives 1441 and throws.
            const long long index = static_cast<long long>(scanner.hour) * 60 + scanner.minute;
            if (index < 0 || index >= kMinuteSlots)
                throw text::RangeError("Log time " + text::IntText(scanner.hour) + ":" +
                                       text::IntText(scanner.minute) + " of " + logName +
                                       " is outside 0:00 to 24:00");
            MinuteSlot& slot = table[static_cast<std::size_t>(index)];
            slot.slotAddress = address;
            slot.slotHour = scanner.hour;
            slot.slotMinute = scanner.minute;
            for (std::size_t k = 1; k <= 12; ++k)
                slot.slotSums[k] += scanner.fields[k];
            // Counts records, not days: two records of one log in the same minute both weigh in
            // the average.
            ++slot.slotCount;
        }
        for (const auto& [number, text] : scanner.torn)
            skipped.push_back(TornLineText(logName, number, text));
        ++averaged;
    }
    return averaged;
}

// Replaces the sums by their averages and writes the month file.
void WriteMonthFile(const std::string& monthFile, MinuteTable& table) {
    const std::string text = MonthFileText(table);
    // Replaced whole, so a link planted under its name is replaced, not
    // followed, and a crash leaves the old month file.
    const files::WriteOutcome done = files::WriteFileAtomically(monthFile, text, ".tmp");
    if (done.failed == files::WriteStep::create)
        throw files::FileError("Cannot create file " + monthFile, monthFile, done.error);
    // Also reached when only the folder flush failed, in which case the new month file is already
    // in place.
    if (!done)
        throw files::FileError("Cannot write file " + monthFile, monthFile, done.error);
}

} // namespace

// The count must be above zero. For -7 / 2, C++ truncates to -3 remainder -1, which becomes -4
// remainder 1; that is a tie, and -4 is even, so it stays. 7 / 2 ties at 3, which is odd, and
// gives 4.
std::int64_t RoundedAverage(std::int64_t sum, std::int64_t count) {
    // Floor division, then the remainder decides; exact for any sum.
    std::int64_t q = sum / count;
    std::int64_t r = sum % count;
    if (r < 0) {
        --q;
        r += count;
    }
    const std::int64_t twice = 2 * r;
    if (twice > count || (twice == count && q % 2 != 0))
        ++q;
    return q;
}

std::string MonthFileText(MinuteTable& table) {
    std::string text;
    text.reserve(static_cast<std::size_t>(kMinuteSlots) * 64);
    for (int i = 0; i < kMinuteSlots; ++i) {
        MinuteSlot& slot = table[static_cast<std::size_t>(i)];
        text += "0.0 : ";
        // The time comes from the index, not the slot, so minutes without records still get their
        // line; numbers are unpadded, 785 giving 13:5.
        AppendInt(text, i / 60);
        text += ':';
        AppendInt(text, i % 60);
        text += ',';
        text += slot.slotAddress;
        for (std::size_t k = 1; k <= 12; ++k) {
            // An empty slot would divide by zero; its sums are already 0 and are written as such.
            if (slot.slotCount != 0)
                slot.slotSums[k] = RoundedAverage(slot.slotSums[k], slot.slotCount);
            text += ',';
            AppendInt(text, slot.slotSums[k]);
        }
        text += " \r\n";
    }
    return text;
}

MonthAverage SumMonth(const std::string& appDir, char address, int year, int month,
                      settings::SettingsCache* cache) {
    MonthAverage result;
    result.monthFile = settings::MonthFileName(appDir, address, year, month);
    // On the heap because the sums alone take about 150 KB.
    result.table = std::make_unique<MinuteTable>();
    result.daysList = settings::IniFile(settings::SettingsFileName(appDir), cache)
                          .ReadSectionValues(monitors::StatsSection(address, "-Days"));
    result.daysAveraged = AccumulateDays(appDir, address, year, month, result.daysList,
                                         *result.table, result.skipped);
    return result;
}

MonthAverage AverageMonth(const std::string& appDir, char address, int year, int month,
                          settings::SettingsCache* cache) {
    MonthAverage result = SumMonth(appDir, address, year, month, cache);
    WriteMonthFile(result.monthFile, *result.table);
    return result;
}

} // namespace kestrano::history

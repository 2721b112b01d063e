/*
 * Turns a device address into the names of its ini sections and keeps the day, grid and month
 * figures in them. The names built here all come from StatsSection, so writers and readers of a
 * section meet on the same text. WriteGridDay takes its date and energies from the "-today"
 * section and not from its caller, so WriteDayRecord has to run first. The functions hold no state
 * of their own; what lasts is in the IniFile passed in.
 */
#include "monitors/Statistics.h"

#include "acquisition/CodeTables.h"
#include "text/Dates.h"
#include "text/Text.h"

#include <algorithm>
#include <vector>

namespace kestrano::monitors {

std::string StatsSection(char address, const std::string& suffix) {
    if (acquisition::IsDcAddress(address) || acquisition::IsRadianAddress(address))
        return acquisition::DeviceFileKey(address) + suffix;
    return std::string("MX") + address + suffix;
}

std::string MonthArchiveSection(char address, int year, int month) {
    return StatsSection(address, "-" + text::IntText(year) + "-" + text::IntText(month));
}

bool SectionHoldsDay(const settings::IniFile& ini, const std::string& section, int year, int month,
                     int day) {
    // Missing keys read as 0, which no real day, month or year is; a caller asking for 0-0-0 would
    // match an empty section.
    return ini.ReadInteger(section, "day", 0) == day &&
           ini.ReadInteger(section, "month", 0) == month &&
           ini.ReadInteger(section, "year", 0) == year;
}

void RaiseToSaved(const settings::IniFile& ini, const std::string& section, const char* key,
                  double& value) {
    // The value itself is the default, so a missing key leaves it as it was. This suits totals and
    // maxima; a lowest value such as "socMin" would be lifted.
    value = std::max(value, ini.ReadFloat(section, key, value));
}

std::string DayListText(std::span<const double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty())
            out += ",";
        out += text::FloatText(v);
    }
    return out;
}

void WriteDayRecord(settings::IniFile& ini, char address, int year, int month, int day,
                    std::span<const char* const> keys, std::span<const double> values,
                    std::size_t listed, bool closing) {
    const std::string today = StatsSection(address, "-today");
    const std::string days = StatsSection(address, "-Days");
    ini.WriteInteger(today, "month", month);
    ini.WriteInteger(today, "year", year);
    ini.WriteInteger(today, "day", day);
    // Keys and values pair up by index, so `values` must be at least as long as `keys`.
    for (std::size_t i = 0; i < keys.size(); ++i)
        ini.WriteFloat(today, keys[i], values[i]);

    ini.WriteString(days, "today", DayListText(values.first(listed)));
    if (closing) {
        // Read back: the entry holds the values as saved, each to the digits
        // the settings file keeps.
        std::vector<double> kept(listed);
        // `listed` may exceed neither `keys` nor `values`: both are indexed up to it without a
        // check.
        for (std::size_t i = 0; i < listed; ++i)
            kept[i] = ini.ReadFloat(today, keys[i], 0.0);
        // The key is the day alone, so the 7th of this month replaces the "07" entry of an earlier
        // month.
        ini.WriteString(days, text::TwoDigits(ini.ReadInteger(today, "day", day)),
                        DayListText(kept));
    }
}

void WriteGridDay(settings::IniFile& ini, char address, bool closing) {
    const std::string today = StatsSection(address, "-today");
    if (!ini.ValueExists(today, "buyKwh") || !ini.ValueExists(today, "sellKwh"))
        return;
    const int y = ini.ReadInteger(today, "year", 0);
    const int m = ini.ReadInteger(today, "month", 0);
    const int d = ini.ReadInteger(today, "day", 0);
    // A missing date key was read as 0 and ends here, before an entry is written.
    if (!text::IsValidDate(y, m, d))
        return;
    // Month and day are padded to keep the date at the eight digits ParseGridDay asks for: 2024,
    // 3, 7 becomes "20240307".
    const std::string entry = text::IntText(y) + text::TwoDigits(m) + text::TwoDigits(d) + "," +
                              text::FloatText(ini.ReadFloat(today, "buyKwh", 0.0)) + "," +
                              text::FloatText(ini.ReadFloat(today, "sellKwh", 0.0));
    const std::string section = StatsSection(address, kGridDaysSuffix);
    ini.WriteString(section, "today", entry);
    if (closing)
        ini.WriteString(section, text::TwoDigits(d), entry);
}

std::optional<GridDay> ParseGridDay(const std::string& text) {
    std::string rest = text;
    const std::string date = text::NextToken(rest, ",");
    const std::string buy = text::NextToken(rest, ",");
    const std::string sell = rest;
    if (date.size() != 8 || buy.empty() || sell.empty())
        return std::nullopt;
    // Checked before the date is cut up, so a sign or a space never reaches TryStrToInt as part of
    // a field.
    for (const char c : date)
        if (c < '0' || c > '9')
            return std::nullopt;
    GridDay g;
    if (!text::TryStrToInt(date.substr(0, 4), g.year) ||
        !text::TryStrToInt(date.substr(4, 2), g.month) ||
        !text::TryStrToInt(date.substr(6, 2), g.day) || !text::TryStrToFloat(buy, g.buyKwh) ||
        !text::TryStrToFloat(sell, g.sellKwh) || !text::IsValidDate(g.year, g.month, g.day))
        return std::nullopt;
    return g;
}

void WriteMonthRecord(settings::IniFile& ini, const std::string& section, int day, int month,
                      int year, const MxTotals& totals) {
    ini.WriteInteger(section, "day", day);
    ini.WriteInteger(section, "month", month);
    ini.WriteInteger(section, "year", year);
    ini.WriteFloat(section, "pvKwh", totals.pvKwh);
    ini.WriteFloat(section, "ccKwh", totals.ccKwh);
    ini.WriteFloat(section, "pvVmax", totals.pvVmax);
    ini.WriteFloat(section, "pvImax", totals.pvImax);
    ini.WriteFloat(section, "ccImax", totals.ccImax);
}

} // namespace kestrano::monitors

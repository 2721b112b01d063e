#include "monitors/Statistics.h"

#include "acquisition/CodeTables.h"
#include "text/Text.h"

#include <algorithm>

namespace kestrano {

std::string StatsSection(char address, const std::string& suffix) {
    if (IsDcAddress(address))
        return DeviceFileKey(address) + suffix;
    return std::string("MX") + address + suffix;
}

std::string MonthArchiveSection(char address, int year, int month) {
    return StatsSection(address, "-" + IntText(year) + "-" + IntText(month));
}

bool SectionHoldsDay(const IniFile& ini, const std::string& section, int year, int month, int day) {
    return ini.ReadInteger(section, "day", 0) == day &&
           ini.ReadInteger(section, "month", 0) == month &&
           ini.ReadInteger(section, "year", 0) == year;
}

void RaiseToSaved(const IniFile& ini, const std::string& section, const char* key, double& value) {
    value = std::max(value, ini.ReadFloat(section, key, value));
}

std::string DayListText(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty())
            out += ",";
        out += FloatText(v);
    }
    return out;
}

void WriteMonthRecord(IniFile& ini, const std::string& section, int day, int month, int year,
                      const MxTotals& totals) {
    ini.WriteInteger(section, "day", day);
    ini.WriteInteger(section, "month", month);
    ini.WriteInteger(section, "year", year);
    ini.WriteFloat(section, "pvKwh", totals.pvKwh);
    ini.WriteFloat(section, "ccKwh", totals.ccKwh);
    ini.WriteFloat(section, "pvVmax", totals.pvVmax);
    ini.WriteFloat(section, "pvImax", totals.pvImax);
    ini.WriteFloat(section, "ccImax", totals.ccImax);
}

} // namespace kestrano

#include "monitors/Statistics.h"

#include "acquisition/CodeTables.h"
#include "text/Text.h"

namespace kestrano {

std::string StatsSection(char address, const std::string& suffix) {
    if (IsDcAddress(address))
        return DeviceFileKey(address) + suffix;
    return std::string("MX") + address + suffix;
}

std::string MonthArchiveSection(char address, int year, int month) {
    return StatsSection(address, "-" + IntText(year) + "-" + IntText(month));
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

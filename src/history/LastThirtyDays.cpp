#include "history/History.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

namespace kestrano::history {

std::vector<DayTableRow> LastThirtyDays(const std::string& appDir, char address) {
    const std::string section = monitors::StatsSection(address, "-Days");
    const settings::IniFile ini(settings::SettingsFileName(appDir));
    std::vector<DayTableRow> rows;
    for (std::string& key : ini.ReadSection(section)) {
        DayTableRow row;
        std::string value = ini.ReadString(section, key, "n/a");
        for (std::string& col : row.cols)
            col = text::NextToken(value, ",");
        row.key = std::move(key);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kestrano::history

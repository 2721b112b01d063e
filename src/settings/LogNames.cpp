/*
 * Builds the paths of a device's day logs and month files, and lists the ones in a folder. Both
 * sides use the DeviceFileKey prefix, which is how the listing tells one device's files from
 * another's.
 */
#include "settings/LogNames.h"

#include "acquisition/CodeTables.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace kestrano::settings {

// No separator is added before the folder name, so appDir must end in '/': "/opt/k/" gives
// "/opt/k/logs/".
std::string LogsDir(const std::string& appDir) {
    return appDir + kLogsFolder + "/";
}

std::string DayLogName(const std::string& appDir, char address, int year, int month, int day) {
    return LogsDir(appDir) + acquisition::DeviceFileKey(address) +
           text::DateStamp({year, month, day}) + ".log";
}

std::string MonthFileName(const std::string& appDir, char address, int year, int month) {
    return LogsDir(appDir) + acquisition::DeviceFileKey(address) + text::IntText(year) +
           text::TwoDigits(month) + ".log";
}

std::vector<std::string> DeviceLogNames(const std::string& logsDir, char address) {
    std::vector<std::string> names;
    const std::string key = acquisition::DeviceFileKey(address);
    std::error_code ec;
    // A missing folder gives an empty list, not an exception; an error midway keeps the names
    // found so far.
    for (std::filesystem::directory_iterator it(logsDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        std::string n = it->path().filename().string();
        // The key and a digit: an MX 'D' does not take a FLEXnet DC's "DC2..." logs.
        if (n.starts_with(key) && n.size() > key.size() && n[key.size()] >= '0' &&
            n[key.size()] <= '9' && n.ends_with(".log"))
            names.push_back(std::move(n));
    }
    // Directory order is unspecified. '.' sorts before digits, so a month file ending 202503.log
    // precedes its day log 20250314.log.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kestrano::settings

#pragma once
// The names of the program folder's logs: the folder itself, each device's
// day logs and its month files. Every reader and writer of a log takes its
// name from here.

#include <string>
#include <vector>

namespace kestrano::settings {

// The logs' folder within the program folder.
inline constexpr const char* kLogsFolder = "logs";

// appDir + "logs/".
std::string LogsDir(const std::string& appDir);

// LogsDir + the address's file key (DeviceFileKey) + yyyymmdd + ".log".
std::string DayLogName(const std::string& appDir, char address, int year, int month, int day);

// LogsDir + the address's file key + yyyy + mm + ".log": the average day of
// a month.
std::string MonthFileName(const std::string& appDir, char address, int year, int month);

// The names of the address's logs in `logsDir`: regular files whose name
// is the address's file key, a digit and more, ending in ".log", sorted. For one device, name
// order is date order.
std::vector<std::string> DeviceLogNames(const std::string& logsDir, char address);

} // namespace kestrano::settings

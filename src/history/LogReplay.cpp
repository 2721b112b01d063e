#include "history/LogReplay.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "history/RecordLines.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace kestrano {

char DeviceAddress(const std::string& item) {
    std::string rest = item;
    NextToken(rest, " - ");
    if (rest.empty() || !IsDeviceAddress(rest[0]))
        throw RangeError("'" + item + "' names no device address");
    return rest[0];
}

std::string DeviceItem(char address) {
    if (IsDcAddress(address))
        return std::string("FLEXnet DC - ") + address;
    if (IsRadianAddress(address))
        return std::string("Radian Inverter - ") + address;
    return std::string(IsFxAddress(address) ? "FX60 Controller - " : "MX60 Controller - ") +
           address;
}

std::string DayLogName(const std::string& appDir, char address, int year, int month, int day) {
    return appDir + "logs/" + DeviceFileKey(address) + IntText(year) + TwoDigits(month) +
           TwoDigits(day) + ".log";
}

std::vector<std::string> DeviceLogNames(const std::string& logsDir, char address) {
    std::vector<std::string> names;
    const std::string key = DeviceFileKey(address);
    std::error_code ec;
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
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void Replay(DeviceMonitor& window, DayLogReader& src, const std::string& name,
            bool skipDayBeforesTail) {
    // However the replay ends, the torn lines it passed over are the
    // window's to report.
    struct Closer {
        DeviceMonitor& w;
        DayLogReader& s;
        const std::string& name;
        ~Closer() {
            for (const DataFileSource::TornLine& t : s.tornLines)
                w.AddReport(TornLineText(name, t.line, t.text));
            s.Close();
        }
    } closer{window, src, name};
    bool atHead = skipDayBeforesTail;
    do {
        const std::string line = src.GetRecord();
        if (line.empty())
            continue;
        if (atHead && src.hour == 23 && src.minute == 59)
            continue;
        atHead = false;
        // The line is LF + address + "," + body + CR: the body starts at
        // the fourth character.
        window.ProcessRecord(line.size() > 3 ? line.substr(3, 255) : std::string(), src.hour,
                             src.minute, 0);
    } while (!src.endOfData);
}

} // namespace

void ReplayLog(DeviceMonitor& window, const std::string& fileName, bool skipDayBeforesTail) {
    DayLogReader src;
    src.fileName = fileName;
    src.Open();
    Replay(window, src, fileName, skipDayBeforesTail);
}

void ReplayLogText(DeviceMonitor& window, std::string text, const std::string& name) {
    DayLogReader src;
    src.OpenText(std::move(text));
    Replay(window, src, name, false);
}

void ReplayLog(DeviceMonitor& window, const std::string& fileName,
               const DeviceMonitor::FilterFactors& factors, bool skipDayBeforesTail) {
    struct Restore {
        DeviceMonitor& w;
        DeviceMonitor::FilterFactors own;
        ~Restore() { w.SetFactors(own); }
    } restore{window, window.Factors()};
    window.SetFactors(factors);
    ReplayLog(window, fileName, skipDayBeforesTail);
}

void DisposeViewer(std::unique_ptr<DeviceMonitor>& window) {
    if (!window)
        return;
    std::unique_ptr<DeviceMonitor> gone = std::move(window);
    gone->FormDestroy();
}

void DisposeViewerAtExit(std::unique_ptr<DeviceMonitor>& window) noexcept {
    try {
        DisposeViewer(window);
    } catch (...) {
        // The program is ending; there is nobody left to tell.
    }
}

} // namespace kestrano

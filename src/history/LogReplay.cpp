#include "history/LogReplay.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "history/RecordLines.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace kestrano::history {

char DeviceAddress(const std::string& item) {
    std::string rest = item;
    text::NextToken(rest, " - ");
    if (rest.empty() || !(acquisition::IsFxAddress(rest[0]) || acquisition::IsMxAddress(rest[0]) ||
                          acquisition::IsDcAddress(rest[0])))
        throw text::RangeError("'" + item + "' names no device address");
    return rest[0];
}

std::string DeviceItem(char address) {
    if (acquisition::IsDcAddress(address))
        return std::string("FLEXnet DC - ") + address;
    return std::string(acquisition::IsFxAddress(address) ? "FX60 Controller - "
                                                         : "MX60 Controller - ") +
           address;
}

std::string DayLogName(const std::string& appDir, char address, int year, int month, int day) {
    return appDir + "logs/" + acquisition::DeviceFileKey(address) + text::IntText(year) +
           text::TwoDigits(month) + text::TwoDigits(day) + ".log";
}

std::vector<std::string> DeviceLogNames(const std::string& logsDir, char address) {
    std::vector<std::string> names;
    const std::string key = acquisition::DeviceFileKey(address);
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

std::unique_ptr<monitors::DeviceMonitor> CreateViewer(settings::RunTime& rt,
                                                      const platform::Clock& clock, char address) {
    if (acquisition::IsFxAddress(address))
        return std::make_unique<monitors::FxMonitor>(rt, clock, address);
    if (acquisition::IsMxAddress(address))
        return std::make_unique<monitors::MxMonitor>(rt, clock, address);
    if (acquisition::IsDcAddress(address))
        return std::make_unique<monitors::DcMonitor>(rt, clock, address);
    throw text::RangeError(std::string("'") + address + "' is no device address");
}

std::unique_ptr<monitors::DeviceMonitor>
CreateReplayViewer(settings::RunTime& rt, const platform::Clock& clock, char address,
                   const std::string& name, const std::string& when, bool saveStats, bool keepLog) {
    std::unique_ptr<monitors::DeviceMonitor> w = CreateViewer(rt, clock, address);
    w->form.name = name;
    w->LoadPosition();
    w->form.caption += " for " + when;

    w->saveStats = saveStats;
    w->theLog.SetEnabled(keepLog);
    const ReplayFactors factors;
    w->divisor = factors.divisor;
    w->startHour = 0;
    w->endHour = 23;
    w->clipping = factors.clipping;
    w->smoothing = factors.smoothing;
    w->form.visible = true;
    return w;
}

namespace {

void Replay(monitors::DeviceMonitor& window, acquisition::DayLogReader& src,
            const std::string& name, bool skipDayBeforesTail) {
    // However the replay ends, the torn lines it passed over are the
    // window's to report.
    struct Closer {
        monitors::DeviceMonitor& w;
        acquisition::DayLogReader& s;
        const std::string& name;
        ~Closer() {
            for (const acquisition::DataFileSource::TornLine& t : s.tornLines)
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

void ReplayLog(monitors::DeviceMonitor& window, const std::string& fileName,
               bool skipDayBeforesTail) {
    acquisition::DayLogReader src;
    src.fileName = fileName;
    src.Open();
    Replay(window, src, fileName, skipDayBeforesTail);
}

void ReplayLogText(monitors::DeviceMonitor& window, std::string text, const std::string& name) {
    acquisition::DayLogReader src;
    src.OpenText(std::move(text));
    Replay(window, src, name, false);
}

void ReplayLog(monitors::DeviceMonitor& window, const std::string& fileName,
               const ReplayFactors& factors, bool skipDayBeforesTail) {
    struct Restore {
        monitors::DeviceMonitor& w;
        ReplayFactors own;
        ~Restore() {
            w.divisor = own.divisor;
            w.clipping = own.clipping;
            w.smoothing = own.smoothing;
        }
    } restore{window, {window.divisor, window.clipping, window.smoothing}};
    window.divisor = factors.divisor;
    window.clipping = factors.clipping;
    window.smoothing = factors.smoothing;
    ReplayLog(window, fileName, skipDayBeforesTail);
}

void DisposeViewer(std::unique_ptr<monitors::DeviceMonitor>& window) {
    if (!window)
        return;
    std::unique_ptr<monitors::DeviceMonitor> gone = std::move(window);
    gone->FormDestroy();
}

void DisposeViewerAtExit(std::unique_ptr<monitors::DeviceMonitor>& window) noexcept {
    try {
        DisposeViewer(window);
    } catch (...) {
        // The program is ending; there is nobody left to tell.
    }
}

} // namespace kestrano::history

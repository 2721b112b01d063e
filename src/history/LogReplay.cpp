#include "history/LogReplay.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "history/RecordLines.h"
#include "text/Text.h"

#include <utility>

namespace kestrano::history {

char DeviceAddress(const std::string& item) {
    std::string rest = item;
    text::NextToken(rest, " - ");
    if (rest.empty() || !acquisition::IsDeviceAddress(rest[0]))
        throw text::RangeError("'" + item + "' names no device address");
    return rest[0];
}

std::string DeviceItem(char address) {
    if (acquisition::IsDcAddress(address))
        return std::string("FLEXnet DC - ") + address;
    if (acquisition::IsRadianAddress(address))
        return std::string("Radian Inverter - ") + address;
    return std::string(acquisition::IsFxAddress(address) ? "FX60 Controller - "
                                                         : "MX60 Controller - ") +
           address;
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
        window.TakeLogged(line.size() > 3 ? line.substr(3, 255) : std::string(), src.hour,
                          src.minute);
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
               const monitors::DeviceMonitor::FilterFactors& factors, bool skipDayBeforesTail) {
    struct Restore {
        monitors::DeviceMonitor& w;
        monitors::DeviceMonitor::FilterFactors own;
        ~Restore() { w.SetFactors(own); }
    } restore{window, window.Factors()};
    window.SetFactors(factors);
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

/*
 * Opens the viewer window that suits a device address and feeds it a log file as if the records
 * were arriving live. The address ranges tested here decide the window class, and DeviceAddress
 * and CreateViewer throw RangeError for a character outside both.
 */
#include "tools/LogReplay.h"

#include "acquisition/Sources.h"
#include "monitors/TfrmFX.h"
#include "monitors/TfrmMX.h"
#include "text/Text.h"

namespace kestrano {

bool IsFxAddress(char c) {
    // ':' directly follows '9' in ASCII, so one range covers all eleven addresses.
    return c >= '0' && c <= ':';
}
bool IsMxAddress(char c) {
    return c >= 'A' && c <= 'K';
}

char DeviceAddress(const std::string& item) {
    // NextToken works on a copy, so the error can still quote the whole item.
    std::string rest = item;
    NextToken(rest, " - ");
    if (rest.empty() || !(IsFxAddress(rest[0]) || IsMxAddress(rest[0])))
        throw RangeError("'" + item + "' names no device address");
    return rest[0];
}

std::string DeviceItem(char address) {
    return std::string(IsFxAddress(address) ? "FX60 Controller - " : "MX60 Controller - ") +
           address;
}

std::string DayLogName(const std::string& appDir, char address, int year, int month, int day) {
    return appDir + "logs/" + address + IntText(year) + TwoDigits(month) + TwoDigits(day) + ".log";
}

std::unique_ptr<TfrmOb> CreateViewer(RunTime& rt, const ui::Clock& clock, char address) {
    if (IsFxAddress(address))
        return std::make_unique<TfrmFX>(rt, clock, address);
    if (IsMxAddress(address))
        return std::make_unique<TfrmMX>(rt, clock, address);
    throw RangeError(std::string("'") + address + "' is no device address");
}

void ReplayLog(TfrmOb& window, const std::string& fileName) {
    TObLogSrce src;
    src.fileName = fileName;
    src.Open();
    // Declared after Open, so Close runs on every exit from the loop, but not when Open itself
    // throws.
    struct Closer {
        TObLogSrce& s;
        ~Closer() { s.Close(); }
    } closer{src};
    // The end is tested after handling, so a record returned together with endOfData is still
    // processed.
    do {
        const std::string line = src.GetRecord();
        // The line is LF + address + "," + body + CR: the body starts at
        // the fourth character.
        if (!line.empty())
            window.ProcessRecord(line.size() > 3 ? line.substr(3, 255) : std::string(), src.hour,
                                 src.minute, 0);
    } while (!src.endOfData);
}

void DisposeViewer(std::unique_ptr<TfrmOb>& window) {
    if (!window)
        return;
    std::unique_ptr<TfrmOb> gone = std::move(window);
    gone->FormDestroy();
}

} // namespace kestrano

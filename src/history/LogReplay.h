#pragma once
// What the history tools share for viewer windows: the device address of a
// device list item, the day log names, and pushing a log file through a
// window's normal record handling.

#include "acquisition/CodeTables.h"
#include "monitors/DeviceMonitor.h"
#include "monitors/MonitorFactory.h"
#include "platform/Platform.h"
#include "settings/LogNames.h"
#include "settings/Settings.h"

#include <string>
#include <vector>

namespace kestrano::history {

// The first character after the item's first " - ": "MX60 Controller - A"
// gives 'A'. Throws RangeError when that is no device address.
char DeviceAddress(const std::string& item);
// The list item the main window makes for a device of that address.
std::string DeviceItem(char address);

// Replays a log file into the window: each record from its body on, with the
// logged hour and minute and second 0. Errors end the replay at their line;
// what was handled before stays in the window. A torn line is passed over,
// and a text naming the file and the line left in the window's reports.
// With `skipDayBeforesTail` the lines stamped 23:59 at the head of the file
// (the day before's last minute, added after its last flush) are left out.
void ReplayLog(monitors::DeviceMonitor& window, const std::string& fileName,
               bool skipDayBeforesTail = false);
// The same with `factors` in force for the replay only: a live window goes
// on with its own factors afterwards, however the replay ends.
void ReplayLog(monitors::DeviceMonitor& window, const std::string& fileName,
               const monitors::DeviceMonitor::FilterFactors& factors,
               bool skipDayBeforesTail = false);

// The same from a log's text in memory (a month average not written out, a
// day log read for the dashboard); `name` is the file a torn line is said to
// be in.
void ReplayLogText(monitors::DeviceMonitor& window, std::string text,
                   const std::string& name = "the log");

// FormDestroy, then delete. The reference is cleared even when FormDestroy
// fails; its error is passed on.
void DisposeViewer(std::unique_ptr<monitors::DeviceMonitor>& window);
// The same when the owner goes away: an error is dropped, there is nobody
// left to tell.
void DisposeViewerAtExit(std::unique_ptr<monitors::DeviceMonitor>& window) noexcept;

} // namespace kestrano::history

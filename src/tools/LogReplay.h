#pragma once
// What the history tools share for viewer windows: the device address of a
// device list item, the window of the address's kind, the day log names, and
// pushing a log file through a window's normal record handling.

#include "monitors/TfrmOb.h"
#include "settings/Settings.h"
#include "ui/platform/Platform.h"

#include <memory>
#include <string>

namespace kestrano {

// '0'..'9' and ':' are FX inverters, 'A'..'K' MX charge controllers.
bool IsFxAddress(char c);
bool IsMxAddress(char c);

// The first character after the item's first " - ": "MX60 Controller - A"
// gives 'A'. Throws RangeError when that is no device address.
char DeviceAddress(const std::string& item);
// The list item the main window makes for a device of that address.
std::string DeviceItem(char address);

// appDir + "logs/" + address + yyyymmdd + ".log".
std::string DayLogName(const std::string& appDir, char address, int year, int month, int day);

// An FX or MX window for the address. Throws RangeError for any other
// character.
std::unique_ptr<TfrmOb> CreateViewer(RunTime& rt, const ui::Clock& clock, char address);

// Replays a log file into the window: each record from its body on, with the
// logged hour and minute and second 0. Errors end the replay at their line;
// what was handled before stays in the window.
void ReplayLog(TfrmOb& window, const std::string& fileName);

// FormDestroy, then delete. The reference is cleared even when FormDestroy
// fails; its error is passed on.
void DisposeViewer(std::unique_ptr<TfrmOb>& window);

} // namespace kestrano

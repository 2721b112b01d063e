#pragma once
// The one place a device monitor is made, and made whole: the window of the
// address's kind, set up for what it is made for (the live window of a
// device on the line, or a window that replays a day or a month).

#include "monitors/DeviceMonitor.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <memory>
#include <string>

namespace kestrano::monitors {

// The factors of every replay of a day log: one record a minute (watts /
// 60000 give the kWh of that minute), loose clipping and quick smoothing so
// the day's curve is rebuilt from sparse points.
inline constexpr DeviceMonitor::FilterFactors kReplayFactors{60000.0, 10.0, 0.02};

// An FX, MX, FLEXnet DC or Radian window for the address, as its constructor leaves
// it. Throws RangeError for any other character.
std::unique_ptr<DeviceMonitor> CreateMonitor(settings::RunTime& rt, const platform::Clock& clock,
                                             char address);

// The window of a device the line brought: shifted by the device's index,
// its section "chart" + address and its place from there, its statistics
// kept, visible.
std::unique_ptr<DeviceMonitor> CreateLiveMonitor(settings::RunTime& rt,
                                                 const platform::Clock& clock, char address);

// What a replay window is made for.
struct ReplayWindow {
    std::string name; // its section, and its place from there
    std::string when; // "for `when`" is added to its caption
    int year = 0;     // the day it shows (a month: day 0; none: the clock's)
    int month = 0;
    int day = 0;
    bool keepsStats = false; // its saves go into the statistics
    bool keepsLog = false;   // its log is enabled
};

// The window for a replay of one record a minute, with the replay's factors,
// the whole day on its chart, visible.
std::unique_ptr<DeviceMonitor> CreateReplayMonitor(settings::RunTime& rt,
                                                   const platform::Clock& clock, char address,
                                                   const ReplayWindow& replay);

} // namespace kestrano::monitors

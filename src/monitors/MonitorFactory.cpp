/*
 * Chooses the window class from the address character and sets the new window up for live or
 * replay use. CreateMonitor tests the four address kinds in turn; the other two functions start
 * from it, so its RangeError reaches their callers too. Both name the form before loading its
 * position and make it visible last.
 */
#include "monitors/MonitorFactory.h"

#include "acquisition/CodeTables.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "monitors/RadianMonitor.h"
#include "text/Text.h"

namespace kestrano::monitors {

std::unique_ptr<DeviceMonitor> CreateMonitor(settings::RunTime& rt, const platform::Clock& clock,
                                             char address) {
    if (acquisition::IsFxAddress(address))
        return std::make_unique<FxMonitor>(rt, clock, address);
    if (acquisition::IsMxAddress(address))
        return std::make_unique<MxMonitor>(rt, clock, address);
    if (acquisition::IsDcAddress(address))
        return std::make_unique<DcMonitor>(rt, clock, address);
    if (acquisition::IsRadianAddress(address))
        return std::make_unique<RadianMonitor>(rt, clock, address);
    throw text::RangeError(std::string("'") + address + "' is no device address");
}

std::unique_ptr<DeviceMonitor> CreateLiveMonitor(settings::RunTime& rt,
                                                 const platform::Clock& clock, char address) {
    std::unique_ptr<DeviceMonitor> w = CreateMonitor(rt, clock, address);
    w->SetOffset(acquisition::DeviceIndex(address));
    // The saved place is looked up by this name, so it must be set before LoadPosition; address
    // 'A' gives "chartA".
    w->form.name = std::string("chart") + address;
    w->LoadPosition();
    w->SetKeepsStats(true);
    w->form.visible = true;
    return w;
}

std::unique_ptr<DeviceMonitor> CreateReplayMonitor(settings::RunTime& rt,
                                                   const platform::Clock& clock, char address,
                                                   const ReplayWindow& replay) {
    std::unique_ptr<DeviceMonitor> w = CreateMonitor(rt, clock, address);
    w->form.name = replay.name;
    w->LoadPosition();
    // Appended, so the caption the window was constructed with stays in front.
    w->form.caption += " for " + replay.when;
    w->SetKeepsStats(replay.keepsStats);
    w->theLog.SetEnabled(replay.keepsLog);
    w->SetFactors(kReplayFactors);
    w->SetChartHours(0, 23);
    // With year 0 the window keeps the day it already has; a month's day 0 is passed on as it is.
    if (replay.year > 0)
        w->SetDay(replay.year, replay.month, replay.day);
    w->form.visible = true;
    return w;
}

} // namespace kestrano::monitors

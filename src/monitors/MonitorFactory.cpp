#include "monitors/MonitorFactory.h"

#include "acquisition/CodeTables.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "monitors/RadianMonitor.h"
#include "text/Text.h"

namespace kestrano {

std::unique_ptr<DeviceMonitor> CreateMonitor(RunTime& rt, const ui::Clock& clock, char address) {
    if (IsFxAddress(address))
        return std::make_unique<FxMonitor>(rt, clock, address);
    if (IsMxAddress(address))
        return std::make_unique<MxMonitor>(rt, clock, address);
    if (IsDcAddress(address))
        return std::make_unique<DcMonitor>(rt, clock, address);
    if (IsRadianAddress(address))
        return std::make_unique<RadianMonitor>(rt, clock, address);
    throw RangeError(std::string("'") + address + "' is no device address");
}

std::unique_ptr<DeviceMonitor> CreateLiveMonitor(RunTime& rt, const ui::Clock& clock,
                                                 char address) {
    std::unique_ptr<DeviceMonitor> w = CreateMonitor(rt, clock, address);
    w->SetOffset(DeviceIndex(address));
    w->form.name = std::string("chart") + address;
    w->LoadPosition();
    w->SetKeepsStats(true);
    w->form.visible = true;
    return w;
}

std::unique_ptr<DeviceMonitor> CreateReplayMonitor(RunTime& rt, const ui::Clock& clock,
                                                   char address, const ReplaySpec& spec) {
    std::unique_ptr<DeviceMonitor> w = CreateMonitor(rt, clock, address);
    w->form.name = spec.name;
    w->LoadPosition();
    w->form.caption += " for " + spec.when;
    w->SetKeepsStats(spec.keepsStats);
    w->theLog.SetEnabled(spec.keepsLog);
    w->SetFactors(kReplayFactors);
    w->SetChartHours(0, 23);
    if (spec.year > 0)
        w->SetDay(spec.year, spec.month, spec.day);
    w->form.visible = true;
    return w;
}

} // namespace kestrano

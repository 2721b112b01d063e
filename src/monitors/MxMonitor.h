#pragma once
// Monitor window of one MX charge controller: charger and panel values, the
// day's maxima and battery range, the charger energy, the controller's own
// PV energy count, the smoothed PV voltage published as SgLevel, and the
// running month statistics.

#include "monitors/DeviceMonitor.h"

#include <cstdint>

namespace kestrano {

class MxMonitor : public DeviceMonitor {
  public:
    MxMonitor(RunTime& rt, const ui::Clock& clock, char address);

    // Conversion failures throw ConvertError after what came before the
    // failing step was done.
    void ProcessRecord(const std::string& body, int hour, int minute, int second) override;
    void SaveToday() override;
    void SaveDay() override;
    void NewDay() override;
    void RestoreSavedDay() override;

    double battHigh = 0.0;
    double battLow = 999.9;
    std::int32_t ccImax = 0;
    std::int32_t pvImax = 0;
    double pvVmax = 0.0;
    double pvKwh = 0.0;
    double ccKwh = 0.0;
};

} // namespace kestrano

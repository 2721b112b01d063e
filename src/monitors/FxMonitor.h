#pragma once
// Monitor window of one FX inverter: line, charger and inverter power, their
// day energies and largest currents, the StarGate alarm flags.

#include "monitors/DeviceMonitor.h"

namespace kestrano {

class FxMonitor : public DeviceMonitor {
  public:
    FxMonitor(RunTime& rt, const ui::Clock& clock, char address);

    // Conversion failures throw ConvertError after the fields before the
    // failing one were shown; no energy or maximum is then taken.
    void ProcessRecord(const std::string& body, int hour, int minute, int second) override;
    void SaveToday() override;
    void NewDay() override;
    void RestoreSavedDay() override;

    double chrgrKwh = 0.0;
    double lineKwh = 0.0;
    double loadKwh = 0.0;
    double chrgrImax = 0.0;
    double lineImax = 0.0;
    double loadImax = 0.0;

  private:
    void TakePower(int col, double watts, double amps, double& kwh, double& imax);
};

} // namespace kestrano

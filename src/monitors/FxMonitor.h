#pragma once
// Monitor window of one FX inverter: line, charger and inverter power, their
// day energies and largest currents, the StarGate alarm flags.

#include "acquisition/Records.h"
#include "monitors/DeviceMonitor.h"

namespace kestrano::monitors {

class FxMonitor : public DeviceMonitor {
  public:
    FxMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);

    void RestoreSavedDay() override;

    DeviceReadings Readings() const override;
    // The FX values; the grid and labels are rendered from them.
    const FxReadings& Values() const { return values_; }

    // The status labels by what they show.
    const model::Label& OperatingModeLabel() const { return statusLabel1; }
    const model::Label& ErrorModeLabel() const { return statusLabel2; }
    const model::Label& WarnModeLabel() const { return statusLabel5; }

  protected:
    // Conversion failures throw ConvertError after the fields before the
    // failing one were shown; no energy or maximum is then taken.
    void Decode(const std::string& body, int hour, int minute, int second) override;
    void WriteToday(bool closing) override;
    void ResetDay() override;

  private:
    // Takes the fields `rec` holds, as far as it was decoded, and shows them.
    void TakeFields(const acquisition::FxRecord& rec);
    void TakePower(int col, double watts, double amps, double& kwh, double& imax);

    FxReadings values_;
};

} // namespace kestrano::monitors

#pragma once
// Monitor window of one FX inverter: line, charger and inverter power, their
// day energies and largest currents, the StarGate alarm flags.

#include "acquisition/Records.h"
#include "monitors/InverterMonitor.h"

namespace kestrano::monitors {

class FxMonitor : public InverterMonitor {
  public:
    FxMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);

    void RestoreSavedDay() override;

    DeviceReadings Readings() const override;
    // The FX values; the grid and labels are rendered from them.
    const FxReadings& Values() const { return values_; }

    // What the status lines show, top to bottom.
    enum StatusLine : std::size_t {
        kOperatingModeLine,
        kErrorModeLine,
        kAcModeLine,
        kMiscInfoLine,
        kWarnModeLine
    };

    const model::Label& OperatingModeLabel() const { return statusLabels[kOperatingModeLine]; }
    const model::Label& ErrorModeLabel() const { return statusLabels[kErrorModeLine]; }
    const model::Label& AcModeLabel() const { return statusLabels[kAcModeLine]; }
    const model::Label& MiscInfoLabel() const { return statusLabels[kMiscInfoLine]; }
    const model::Label& WarnModeLabel() const { return statusLabels[kWarnModeLine]; }

  protected:
    // Conversion failures throw ConvertError after the fields before the
    // failing one were shown; no energy or maximum is then taken.
    void Decode(const std::string& body, int hour, int minute, int second) override;
    void WriteToday(bool closing) override;
    void ResetDay() override;

  private:
    // Takes the fields `rec` holds, as far as it was decoded, and shows them.
    void TakeFields(const acquisition::FxRecord& rec);

    FxReadings values_;
};

} // namespace kestrano::monitors

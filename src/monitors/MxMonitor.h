#pragma once
// Monitor window of one MX charge controller: charger and panel values, the
// day's maxima and battery range, the charger energy, the controller's own
// PV energy count, the smoothed PV voltage published as SgLevel, and the
// running month statistics.

#include "acquisition/MxTail.h"
#include "acquisition/Records.h"
#include "monitors/DeviceMonitor.h"
#include "monitors/Statistics.h"

#include <optional>

namespace kestrano::monitors {

class MxMonitor : public DeviceMonitor {
  public:
    MxMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);

    void SaveDay() override;
    void RestoreSavedDay() override;

    DeviceReadings Readings() const override;
    // The MX values; the grid and labels are rendered from them.
    const MxReadings& Values() const { return values_; }

    // What the status lines show, top to bottom, and what the chart plots.
    enum StatusLine : std::size_t {
        kAuxModeLine,
        kErrorModeLine,
        kChargerModeLine,
        kMaxChargerAmpsLine,
        kBatteryRangeLine
    };
    enum Plot : std::size_t {
        kChargerAmpsPlot,
        kBatteryVoltsPlot,
        kPanelAmpsPlot,
        kPanelVoltsPlot,
        kSmoothedPvVoltsPlot
    };

    const model::Label& AuxModeLabel() const { return statusLabels[kAuxModeLine]; }
    const model::Label& ErrorModeLabel() const { return statusLabels[kErrorModeLine]; }
    const model::Label& ChargerModeLabel() const { return statusLabels[kChargerModeLine]; }
    const model::Label& MaxChargerAmpsLabel() const { return statusLabels[kMaxChargerAmpsLine]; }
    const model::Label& BatteryRangeLabel() const { return statusLabels[kBatteryRangeLine]; }

  protected:
    // Conversion failures throw ConvertError after what came before the
    // failing step was done.
    void Decode(const std::string& body, int hour, int minute, int second) override;
    void WriteToday(bool closing) override;
    void ResetDay() override;

  private:
    // Takes the fields `rec` holds, as far as it was decoded, and shows them.
    // `tail` holds the FLEXmax extras when they decoded.
    void TakeFields(const acquisition::MxRecord& rec, const acquisition::MxTail* tail);

    MxReadings values_;
    // What the running month was given of the running day at its close.
    std::optional<MxTotals> counted_;
};

} // namespace kestrano::monitors

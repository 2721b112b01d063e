#pragma once
// Monitor window of one FLEXnet DC battery monitor: battery volts, state of
// charge and temperature, the three shunts' currents, the rotating extra
// values (accumulated Ah and kWh, days since full, today's minimum SOC, the
// net Ah and kWh of the day), the energy into and out of the battery summed
// here, and the day's statistics.

#include "acquisition/DcRecord.h"
#include "monitors/DeviceMonitor.h"

namespace kestrano::monitors {

class DcMonitor : public DeviceMonitor {
  public:
    DcMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);

    void RestoreSavedDay() override;

    DeviceReadings Readings() const override;
    const DcReadings& Values() const { return values_; }

    // What the status lines show, top to bottom, and what the chart plots.
    enum StatusLine : std::size_t {
        kSocLine,
        kTempLine,
        kDaysSinceFullLine,
        kMinSocLine,
        kRelayLine
    };
    enum Plot : std::size_t { kSocPlot, kBatteryVoltsPlot, kNetAmpsPlot };

    const model::Label& SocLabel() const { return statusLabels[kSocLine]; }
    const model::Label& TempLabel() const { return statusLabels[kTempLine]; }
    const model::Label& DaysSinceFullLabel() const { return statusLabels[kDaysSinceFullLine]; }
    const model::Label& MinSocLabel() const { return statusLabels[kMinSocLine]; }
    const model::Label& RelayLabel() const { return statusLabels[kRelayLine]; }

  protected:
    // Conversion failures throw ConvertError after the fields before the
    // failing one were shown; no energy or range is then taken.
    void Decode(const std::string& body, int hour, int minute, int second) override;
    void WriteToday(bool closing) override;
    void ResetDay() override;

  private:
    void TakeFields(const acquisition::DcRecord& rec);
    void TakeExtra(int id, double value);

    DcReadings values_;
};

} // namespace kestrano::monitors

#pragma once
// Monitor window of one Radian-class inverter (Radian GS split-phase or
// single-phase, FXR) read from a MATE3: as the FX's window, line, charger
// and inverter power with their day energies and largest currents, from
// both legs; the unit's modes, errors and warnings, its AC input, the
// StarGate alarm flags the FX raises, and the running month statistics.

#include "acquisition/RadianRecord.h"
#include "monitors/InverterMonitor.h"

#include <array>
#include <optional>

namespace kestrano::monitors {

class RadianMonitor : public InverterMonitor {
  public:
    RadianMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);

    void SaveDay() override;
    void RestoreSavedDay() override;

    DeviceReadings Readings() const override;
    const RadianReadings& Values() const { return values_; }

  protected:
    // A record that fails to convert throws ConvertError and changes
    // nothing.
    void Decode(const std::string& body, int hour, int minute, int second) override;
    void WriteToday(bool closing) override;
    void ResetDay() override;

  private:
    void TakeFields(const acquisition::RadianRecord& rec);

    RadianReadings values_;
    // What the running month was given of the running day at its close, in
    // the order of kInverterDayKeys.
    std::optional<InverterDayValues> counted_;
};

// A Radian's "-today" keys are an FX's (kInverterDayKeys), so that the day
// lists read alike. Its month records ("-thisMonth" and the archives) hold
// the same keys after "day", "month", "year": the energies summed over the
// month's days, the currents ("Imax") the month's highest.

} // namespace kestrano::monitors

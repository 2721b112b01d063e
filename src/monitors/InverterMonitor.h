#pragma once
// What the windows of an FX and of a Radian-class inverter share: the grid of
// line, charger and inverter power with the day's energies and largest
// currents, the three plots, the inverter chart settings, and the day record
// with its keys.

#include "monitors/DeviceMonitor.h"
#include "text/Text.h"

#include <array>
#include <cstddef>
#include <string>

namespace kestrano::monitors {

// The "-today" keys of an inverter, the first six in the order of the "-Days"
// lists. The line's energy is net and falls while selling, so what was
// bought and sold is kept apart too.
inline constexpr const char* kInverterDayKeys[8] = {"chrgrKwh", "lineKwh",  "loadKwh", "chrgrImax",
                                                    "lineImax", "loadImax", "buyKwh",  "sellKwh"};
inline constexpr std::size_t kInverterListedKeys = 6;

using InverterDayValues = std::array<double, std::size(kInverterDayKeys)>;

class InverterMonitor : public DeviceMonitor {
  public:
    enum Plot : std::size_t { kLineWattsPlot, kChargerWattsPlot, kInverterWattsPlot };

  protected:
    // `kindCaption` follows the program's caption, e.g. " - FX60 Controller - ".
    InverterMonitor(settings::RunTime& rt, const platform::Clock& clock, char address,
                    const std::string& kindCaption);

    // The chart's axis and hours, from the inverter settings, which the
    // options dialog may have changed since the last record.
    void ApplyChartSettings();

    // One column of the grid: the power to the nearest ten, the energy of the
    // record added to the day's and shown to 0.1, the day's largest current.
    void TakePower(int col, double watts, double amps, double& kwh, double& imax);

    // The running day's totals in the order of kInverterDayKeys, energies to
    // 0.1 kWh, from readings that name them as an FX's do.
    template <class Readings> static InverterDayValues DayValues(const Readings& r) {
        return {text::RoundTenth(r.chargerKwh),
                text::RoundTenth(r.lineKwh),
                text::RoundTenth(r.inverterKwh),
                r.chargerAmpsMax,
                r.lineAmpsMax,
                r.inverterAmpsMax,
                text::RoundTenth(r.buyKwh),
                text::RoundTenth(r.sellKwh)};
    }
    template <class Readings> static void ResetDayTotals(Readings& r) {
        r.chargerKwh = r.lineKwh = r.inverterKwh = r.buyKwh = r.sellKwh = 0.0;
        r.chargerAmpsMax = r.lineAmpsMax = r.inverterAmpsMax = -999.0;
    }

    // The day record, its list entry at the close and its grid entry, in one
    // save of the settings file.
    void WriteDay(const InverterDayValues& values, bool closing);
};

} // namespace kestrano::monitors

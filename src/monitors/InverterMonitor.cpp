/*
 * Lays out the grid and plots, turns each power into a grid column, a day energy and a maximum,
 * and writes the day's totals to the settings file. The totals belong to the derived monitor,
 * which passes them to TakePower by reference and to WriteDay as an array.
 */
#include "monitors/InverterMonitor.h"

#include "monitors/Statistics.h"

namespace kestrano::monitors {

InverterMonitor::InverterMonitor(settings::RunTime& rt, const platform::Clock& clock, char address,
                                 const std::string& kindCaption)
    : DeviceMonitor(rt, clock, address) {
    form.caption += kindCaption + address;

    // A column more than the charge controller's: the chart gives way.
    LayOutPanel({.chartWidth = 445,
                 .labelsLeft = 450,
                 .gridLeft = 448,
                 .gridWidth = 173,
                 .gridColumns = 4});
    // Cells are addressed column first; columns 1 to 3 match the `col` passed to TakePower.
    valueGrid.SetCell(1, 0, "Line");
    valueGrid.SetCell(2, 0, "Charger");
    valueGrid.SetCell(3, 0, "Inv");
    valueGrid.SetCell(1, 4, "0.0");
    valueGrid.SetCell(2, 4, "0.0");
    valueGrid.SetCell(3, 4, "0.0");
    chart.series[kLineWattsPlot].title = "Line Watts";
    chart.series[kChargerWattsPlot].title = "Chrgr Watts";
    chart.series[kInverterWattsPlot].title = "Inv Watts";

    SetChartHours(rt_.settings.fxStartTime, rt_.settings.fxEndTime);
}

void InverterMonitor::ApplyChartSettings() {
    chart.leftAxis.automatic = rt_.settings.fxAuto;
    chart.leftAxis.maximum = rt_.settings.fxMaximum;
    chart.leftAxis.minimum = rt_.settings.fxMinimum;
    SetChartHours(rt_.settings.fxStartTime, rt_.settings.fxEndTime);
}

void InverterMonitor::TakePower(int col, double watts, double amps, double& kwh, double& imax) {
    valueGrid.SetCell(col, 3, text::FloatText(text::RoundTen(watts)));
    kwh += watts / Factors().divisor;
    // Only the shown text is rounded; rounding the sum itself would lose a record's 0.01 kWh every
    // time.
    valueGrid.SetCell(col, 4, text::FloatText(text::RoundTenth(kwh)));
    // From -999, a first line current of -12 becomes the maximum.
    if (amps > imax)
        imax = amps;
}

void InverterMonitor::WriteDay(const InverterDayValues& values, bool closing) {
    settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    // Values pair with the keys by position.
    WriteDayRecord(ini, Address(), Year(), Month(), Day(), kInverterDayKeys, values,
                   kInverterListedKeys, closing);
    WriteGridDay(ini, Address(), closing);
    ini.Save();
}

} // namespace kestrano::monitors

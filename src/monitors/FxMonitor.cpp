#include "monitors/FxMonitor.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <exception>

namespace kestrano {

FxMonitor::FxMonitor(RunTime& rt, const ui::Clock& clock, char addr)
    : DeviceMonitor(rt, clock, addr) {
    form.caption += std::string(" - FX60 Controller - ") + addr;

    // A column more than the charge controller's: the chart gives way.
    LayOutPanel({.chartWidth = 445,
                 .labelsLeft = 450,
                 .gridLeft = 448,
                 .gridWidth = 173,
                 .gridColumns = 4});
    valueGrid.SetCell(1, 0, "Line");
    valueGrid.SetCell(2, 0, "Charger");
    valueGrid.SetCell(3, 0, "Inv");
    valueGrid.SetCell(1, 4, "0.0");
    valueGrid.SetCell(2, 4, "0.0");
    valueGrid.SetCell(3, 4, "0.0");
    series1().title = "Line Watts";
    series2().title = "Chrgr Watts";
    series3().title = "Inv Watts";

    startHour = rt_.settings.fxStartTime;
    endHour = rt_.settings.fxEndTime;
}

// One column of the grid: the power to the nearest ten, the energy of the
// record added to the day's and shown to 0.1, the day's largest current.
void FxMonitor::TakePower(int col, double watts, double amps, double& kwh, double& imax) {
    valueGrid.SetCell(col, 3, FloatText(RoundTen(watts)));
    kwh += watts / divisor;
    valueGrid.SetCell(col, 4, FloatText(RoundTenth(kwh)));
    if (amps > imax)
        imax = amps;
}

void FxMonitor::ShowFields(const FxRecord& rec) {
    const int n = rec.fieldsDone;
    if (n >= 1)
        valueGrid.SetCell(3, 2, FloatText(rec.invAmps));
    if (n >= 2)
        valueGrid.SetCell(2, 2, FloatText(rec.chrgrAmps));
    // The voltages are shown as received, even a text that fails to convert.
    if (n >= 3)
        valueGrid.SetCell(1, 1, rec.acInVoltsText);
    if (n >= 4)
        valueGrid.SetCell(3, 1, rec.acOutVoltsText);
    if (n >= 7)
        statusLabel1.text = "Operating Mode: " + OpModeText(rec.opMode);
    FxFlags flags;
    if (n >= 8) {
        statusLabel2.text = "Error Mode: " + ErrorModeText(rec.errorMode, &flags);
        if (flags.lowBattery)
            rt_.sgFlag1 = true;
        if (flags.highBattery)
            rt_.sgFlag2 = true;
    }
    if (n >= 9) {
        statusLabel3.text = "AC Mode: " + AcModeText(rec.acMode, &flags);
        if (flags.noAc)
            rt_.sgFlag3 = true;
    }
    if (n >= 10)
        valueGrid.SetCell(2, 1, "n/a"); // the FX window shows no battery voltage
    if (n >= 11)
        statusLabel4.text = "Misc Info: " + MiscText(rec.misc);
    if (n >= 12)
        statusLabel5.text = "Warn Mode: " + WarnModeText(rec.warnMode);
}

void FxMonitor::ProcessRecord(const std::string& body, int hour, int minute, int second) {
    DeviceMonitor::ProcessRecord(body, hour, minute, second);

    chart.leftAxis.automatic = rt_.settings.fxAuto;
    chart.leftAxis.maximum = rt_.settings.fxMaximum;
    chart.leftAxis.minimum = rt_.settings.fxMinimum;
    startHour = rt_.settings.fxStartTime;
    endHour = rt_.settings.fxEndTime;

    if (body.empty())
        return;

    // The fields the record brought are shown even when a later one fails;
    // the energies and maxima need the whole record.
    FxRecord rec;
    std::exception_ptr failure;
    try {
        DecodeFx(body, rec);
    } catch (const ConvertError&) {
        failure = std::current_exception();
    }
    ShowFields(rec);
    if (failure)
        std::rethrow_exception(failure);

    const double lineAmps = rec.buyAmps - rec.sellAmps;
    valueGrid.SetCell(1, 2, FloatText(RoundTen(lineAmps)));
    const double lineWatts = rec.acInVolts * lineAmps;
    TakePower(1, lineWatts, lineAmps, lineKwh, lineImax);
    const double chrgrWatts = rec.acInVolts * rec.chrgrAmps;
    TakePower(2, chrgrWatts, rec.chrgrAmps, chrgrKwh, chrgrImax);
    const double invWatts = rec.acOutVolts * rec.invAmps;
    TakePower(3, invWatts, rec.invAmps, loadKwh, loadImax);

    if (startHour <= hour && hour <= endHour && second == 0) {
        AddPoint1(lineWatts);
        AddPoint2(chrgrWatts);
        AddPoint3(invWatts);
    }
}

void FxMonitor::NewDay() {
    DeviceMonitor::NewDay();
    chrgrKwh = 0.0;
    lineKwh = 0.0;
    loadKwh = 0.0;
    chrgrImax = -999.0;
    lineImax = -999.0;
    loadImax = -999.0;
}

void FxMonitor::SaveToday() {
    IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(address, "-today");
    const std::string days = StatsSection(address, "-Days");

    ini.WriteInteger(today, "month", month);
    ini.WriteInteger(today, "year", year);
    ini.WriteInteger(today, "day", day);
    ini.WriteFloat(today, "chrgrKwh", RoundTenth(chrgrKwh));
    ini.WriteFloat(today, "lineKwh", RoundTenth(lineKwh));
    ini.WriteFloat(today, "loadKwh", RoundTenth(loadKwh));
    ini.WriteFloat(today, "chrgrImax", chrgrImax);
    ini.WriteFloat(today, "lineImax", lineImax);
    ini.WriteFloat(today, "loadImax", loadImax);

    ini.WriteString(days, "today",
                    DayListText({RoundTenth(chrgrKwh), RoundTenth(lineKwh), RoundTenth(loadKwh),
                                 chrgrImax, lineImax, loadImax}));

    if (recHour == 23 && recMinute == 59) {
        const int d = ini.ReadInteger(today, "day", day);
        ini.WriteString(
            days, TwoDigits(d),
            DayListText(
                {ini.ReadFloat(today, "chrgrKwh", 0.0), ini.ReadFloat(today, "lineKwh", 0.0),
                 ini.ReadFloat(today, "loadKwh", 0.0), ini.ReadFloat(today, "chrgrImax", 0.0),
                 ini.ReadFloat(today, "lineImax", 0.0), ini.ReadFloat(today, "loadImax", 0.0)}));
    }
    ini.Save();
}

} // namespace kestrano

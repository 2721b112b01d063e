#include "monitors/FxMonitor.h"

#include "acquisition/CodeTables.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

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

void FxMonitor::ProcessRecord(const std::string& body, int hour, int minute, int second) {
    DeviceMonitor::ProcessRecord(body, hour, minute, second);

    chart.leftAxis.automatic = rt_.settings.fxAuto;
    chart.leftAxis.maximum = rt_.settings.fxMaximum;
    chart.leftAxis.minimum = rt_.settings.fxMinimum;
    startHour = rt_.settings.fxStartTime;
    endHour = rt_.settings.fxEndTime;

    if (body.empty())
        return;

    std::string_view rest = body;
    const double invAmps = StrToFloat(NextToken(rest, ","));
    valueGrid.SetCell(3, 2, FloatText(invAmps));
    const double chrgrAmps = StrToFloat(NextToken(rest, ","));
    valueGrid.SetCell(2, 2, FloatText(chrgrAmps));
    const double buyAmps = StrToFloat(NextToken(rest, ","));
    std::string_view field = NextToken(rest, ",");
    valueGrid.SetCell(1, 1, std::string(field));
    const double lineVolts = StrToFloat(field);
    field = NextToken(rest, ",");
    valueGrid.SetCell(3, 1, std::string(field));
    const double invVolts = StrToFloat(field);
    const double sellAmps = StrToFloat(NextToken(rest, ","));

    statusLabel1.text = "Operating Mode: " + OpModeText(StrToInt(NextToken(rest, ",")));

    FxFlags flags;
    statusLabel2.text = "Error Mode: " + ErrorModeText(StrToInt(NextToken(rest, ",")), &flags);
    if (flags.lowBattery)
        rt_.sgFlag1 = true;
    if (flags.highBattery)
        rt_.sgFlag2 = true;
    statusLabel3.text = "AC Mode: " + AcModeText(StrToInt(NextToken(rest, ",")), &flags);
    if (flags.noAc)
        rt_.sgFlag3 = true;

    NextToken(rest, ","); // battery voltage: the FX does not show it
    valueGrid.SetCell(2, 1, "n/a");
    statusLabel4.text = "Misc Info: " + MiscText(StrToInt(NextToken(rest, ",")));
    statusLabel5.text = "Warn Mode: " + WarnModeText(std::string(NextToken(rest, ",")));

    const double lineAmps = buyAmps - sellAmps;
    valueGrid.SetCell(1, 2, FloatText(RoundTen(lineAmps)));
    const double lineWatts = lineVolts * lineAmps;
    TakePower(1, lineWatts, lineAmps, lineKwh, lineImax);
    const double chrgrWatts = lineVolts * chrgrAmps;
    TakePower(2, chrgrWatts, chrgrAmps, chrgrKwh, chrgrImax);
    const double invWatts = invVolts * invAmps;
    TakePower(3, invWatts, invAmps, loadKwh, loadImax);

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

void FxMonitor::RestoreSavedDay() {
    const IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(address, "-today");
    if (!SectionHoldsDay(ini, today, year, month, day))
        return;
    RaiseToSaved(ini, today, "chrgrKwh", chrgrKwh);
    RaiseToSaved(ini, today, "lineKwh", lineKwh);
    RaiseToSaved(ini, today, "loadKwh", loadKwh);
    RaiseToSaved(ini, today, "chrgrImax", chrgrImax);
    RaiseToSaved(ini, today, "lineImax", lineImax);
    RaiseToSaved(ini, today, "loadImax", loadImax);
    valueGrid.SetCell(1, 4, FloatText(RoundTenth(lineKwh)));
    valueGrid.SetCell(2, 4, FloatText(RoundTenth(chrgrKwh)));
    valueGrid.SetCell(3, 4, FloatText(RoundTenth(loadKwh)));
}

} // namespace kestrano

#include "monitors/MxMonitor.h"

#include "acquisition/CodeTables.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <algorithm>

namespace kestrano {

MxMonitor::MxMonitor(RunTime& rt, const ui::Clock& clock, char addr)
    : DeviceMonitor(rt, clock, addr) {
    form.caption += std::string(" - MX60 Controller - ") + addr;

    LayOutPanel({.chartWidth = 489,
                 .labelsLeft = 492,
                 .gridLeft = 492,
                 .gridWidth = 129,
                 .gridColumns = 3});
    valueGrid.SetCell(1, 0, "Charger");
    valueGrid.SetCell(2, 0, "Panels");
    valueGrid.SetCell(1, 3, "0.0");
    valueGrid.SetCell(2, 3, "0.0");
    valueGrid.SetCell(1, 4, "0.0");
    valueGrid.SetCell(2, 4, "0.0");
    series1().title = "chrgr Amps";
    series2().title = "chrgr Volts";
    series3().title = "panel Amps";
    series4().title = "panel Volts";
    series5().title = "avg PV Volts";

    battHigh = 0.0;
    battLow = 999.9;

    startHour = rt_.settings.mxStartTime;
    endHour = rt_.settings.mxEndTime;
}

void MxMonitor::ProcessRecord(const std::string& body, int hour, int minute, int second) {
    DeviceMonitor::ProcessRecord(body, hour, minute, second);

    chart.leftAxis.automatic = rt_.settings.mxAuto;
    chart.leftAxis.maximum = rt_.settings.mxMaximum;
    chart.leftAxis.minimum = rt_.settings.mxMinimum;
    chart.leftAxis.increment = 10;
    startHour = rt_.settings.mxStartTime;
    endHour = rt_.settings.mxEndTime;

    std::string_view rest = body;
    NextToken(rest, ",");

    const int chrgrAmps = StrToInt(NextToken(rest, ","));
    valueGrid.SetCell(1, 2, IntText(chrgrAmps));
    if (chrgrAmps > ccImax) {
        ccImax = chrgrAmps;
        statusLabel4.text = "Max Chrgr Amps: " + IntText(ccImax);
    }

    const int pvAmps = StrToInt(NextToken(rest, ","));
    valueGrid.SetCell(2, 2, IntText(pvAmps));
    if (pvAmps > pvImax)
        pvImax = pvAmps;

    const double pvVolts = StrToFloat(NextToken(rest, ","));
    valueGrid.SetCell(2, 1, FloatText(pvVolts));
    // The first record, and any after a level of 0, takes the raw voltage
    // and leaves the filter state alone.
    if (rt_.sgLevel > 0)
        rt_.sgLevel = static_cast<int>(RoundToInt(Filter(pvVolts)));
    else
        rt_.sgLevel = static_cast<int>(RoundToInt(pvVolts));
    if (pvVolts > pvVmax)
        pvVmax = pvVolts;
    // Panel watts from the cell texts as integers: a PV voltage with a
    // fraction fails here.
    const long long panelWatts =
        static_cast<long long>(StrToInt(valueGrid.Cell(2, 1))) * StrToInt(valueGrid.Cell(2, 2));
    valueGrid.SetCell(2, 3, IntText(panelWatts));

    pvKwh = StrToFloat(NextToken(rest, ",")) / 10.0;
    valueGrid.SetCell(2, 4, FloatText(pvKwh));

    NextToken(rest, ",");
    statusLabel1.text = "Aux Output Mode: " + AuxModeText(StrToInt(NextToken(rest, ",")));
    NextToken(rest, ",");
    statusLabel2.text = "Error Mode: " + MxErrorText();
    statusLabel3.text = "Charger Mode: " + ChargerModeText(StrToInt(NextToken(rest, ",")));

    const double v = StrToFloat(NextToken(rest, ",")) / 10.0;
    valueGrid.SetCell(1, 1, FloatText(v));
    const auto battText = [this] {
        return "Battery Low:" + FloatText(battLow) + " High:" + FloatText(battHigh);
    };
    if (v > battHigh) {
        battHigh = v;
        statusLabel5.text = battText();
    }
    if (v < battLow) {
        battLow = v;
        statusLabel5.text = battText();
    }

    const double chrgrWatts = StrToFloat(valueGrid.Cell(1, 2)) * v;
    valueGrid.SetCell(1, 3, IntText(RoundToInt(chrgrWatts)));
    ccKwh += chrgrWatts / divisor;
    valueGrid.SetCell(1, 4, FloatText(RoundTenth(ccKwh)));

    if (startHour <= hour && hour <= endHour && second == 0) {
        AddPoint1(StrToFloat(valueGrid.Cell(1, 2)));
        AddPoint2(StrToFloat(valueGrid.Cell(1, 1)));
        AddPoint3(StrToFloat(valueGrid.Cell(2, 2)));
        AddPoint4(StrToFloat(valueGrid.Cell(2, 1)));
        AddPoint5(rt_.sgLevel);
    }
}

void MxMonitor::NewDay() {
    DeviceMonitor::NewDay();
    battHigh = 0.0;
    battLow = 999.9;
    ccImax = -99;
    pvImax = -99;
    pvVmax = 0.0;
    ccKwh = 0.0;
}

void MxMonitor::SaveToday() {
    IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(address, "-today");
    const std::string days = StatsSection(address, "-Days");

    ini.WriteInteger(today, "month", month);
    ini.WriteInteger(today, "year", year);
    ini.WriteInteger(today, "day", day);
    ini.WriteFloat(today, "pvKwh", pvKwh);
    ini.WriteFloat(today, "ccKwh", RoundTenth(ccKwh));
    ini.WriteFloat(today, "pvVmax", pvVmax);
    ini.WriteFloat(today, "pvImax", pvImax);
    ini.WriteFloat(today, "ccImax", ccImax);

    ini.WriteString(days, "today",
                    DayListText({pvKwh, RoundTenth(ccKwh), pvVmax, static_cast<double>(pvImax),
                                 static_cast<double>(ccImax)}));

    if (recHour == 23 && recMinute == 59) {
        const int d = ini.ReadInteger(today, "day", day);
        ini.WriteString(
            days, TwoDigits(d),
            DayListText({ini.ReadFloat(today, "pvKwh", 0.0), ini.ReadFloat(today, "ccKwh", 0.0),
                         ini.ReadFloat(today, "pvVmax", 0.0), ini.ReadFloat(today, "pvImax", 0.0),
                         ini.ReadFloat(today, "ccImax", 0.0)}));
    }
    ini.Save();
}

namespace {

MxTotals ReadTotals(const IniFile& ini, const std::string& section) {
    MxTotals t;
    t.pvKwh = ini.ReadFloat(section, "pvKwh", 0.0);
    t.ccKwh = ini.ReadFloat(section, "ccKwh", 0.0);
    t.pvVmax = ini.ReadFloat(section, "pvVmax", 0.0);
    t.pvImax = ini.ReadFloat(section, "pvImax", 0.0);
    t.ccImax = ini.ReadFloat(section, "ccImax", 0.0);
    return t;
}

} // namespace

void MxMonitor::SaveDay() {
    IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(address, "-today");
    const std::string running = StatsSection(address, "-thisMonth");

    const int d = ini.ReadInteger(today, "day", day);
    const int m = ini.ReadInteger(today, "month", month);
    const int y = ini.ReadInteger(today, "year", year);
    const MxTotals dayTotals = ReadTotals(ini, today);

    // Without a running month there is nothing to add to or archive: start
    // it with this day. Defaulting its date to the day's own, as the day
    // record's reads do, would make the check below stop every time, and
    // a fresh installation would never get a running month.
    if (!ini.ValueExists(running, "day")) {
        WriteMonthRecord(ini, running, d, m, y, dayTotals);
        ini.Save();
        return;
    }

    const int rd = ini.ReadInteger(running, "day", d);
    const int rm = ini.ReadInteger(running, "month", m);
    const int ry = ini.ReadInteger(running, "year", y);
    const MxTotals monthTotals = ReadTotals(ini, running);

    if (rd == d)
        return; // this day is already counted

    MxTotals sum;
    sum.pvKwh = monthTotals.pvKwh + dayTotals.pvKwh;
    sum.ccKwh = monthTotals.ccKwh + dayTotals.ccKwh;
    sum.pvVmax = std::max(monthTotals.pvVmax, dayTotals.pvVmax);
    sum.pvImax = std::max(monthTotals.pvImax, dayTotals.pvImax);
    sum.ccImax = std::max(monthTotals.ccImax, dayTotals.ccImax);

    if (d != 1) {
        WriteMonthRecord(ini, running, d, m, y, sum);
    } else {
        WriteMonthRecord(ini, running, d, m, y, dayTotals);
        WriteMonthRecord(ini, MonthArchiveSection(address, ry, rm), rd, rm, ry, monthTotals);
    }
    ini.Save();
}

void MxMonitor::RestoreSavedDay() {
    const IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(address, "-today");
    if (!SectionHoldsDay(ini, today, year, month, day))
        return;
    RaiseToSaved(ini, today, "pvKwh", pvKwh);
    RaiseToSaved(ini, today, "ccKwh", ccKwh);
    RaiseToSaved(ini, today, "pvVmax", pvVmax);
    double cc = ccImax, pv = pvImax;
    RaiseToSaved(ini, today, "ccImax", cc);
    RaiseToSaved(ini, today, "pvImax", pv);
    ccImax = static_cast<std::int32_t>(cc);
    pvImax = static_cast<std::int32_t>(pv);
    valueGrid.SetCell(1, 4, FloatText(RoundTenth(ccKwh)));
    valueGrid.SetCell(2, 4, FloatText(pvKwh));
    // The running month already holds this day: its close was made before
    // the restart.
    if (SectionHoldsDay(ini, StatsSection(address, "-thisMonth"), year, month, day))
        dayClosed_ = true;
}

} // namespace kestrano

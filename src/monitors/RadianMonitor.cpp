#include "monitors/RadianMonitor.h"

#include "acquisition/CodeTables.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <iterator>

namespace kestrano {

namespace {

constexpr std::size_t kListedKeys = 6;
constexpr int kAuxOnBit = 1;
constexpr int kRelayClosedBit = 2;

std::string Joined(std::string a, const std::string& b) {
    if (b.empty())
        return a;
    return a.empty() ? b : a + ", " + b;
}

} // namespace

RadianMonitor::RadianMonitor(RunTime& rt, const ui::Clock& clock, char addr)
    : DeviceMonitor(rt, clock, addr) {
    form.caption += std::string(" - Radian Inverter - ") + addr;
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
    SetChartHours(rt_.settings.fxStartTime, rt_.settings.fxEndTime);
}

void RadianMonitor::TakePower(int col, double watts, double amps, double& kwh, double& imax) {
    valueGrid.SetCell(col, 3, FloatText(RoundTen(watts)));
    kwh += watts / Factors().divisor;
    valueGrid.SetCell(col, 4, FloatText(RoundTenth(kwh)));
    if (amps > imax)
        imax = amps;
}

void RadianMonitor::TakeFields(const RadianRecord& rec) {
    RadianReadings& r = values_;
    r.formCode = static_cast<int>(rec.form);
    const bool gen = rec.acInput == 2;
    double inv = 0, chg = 0, buy = 0, sell = 0;
    double lineW = 0, chgW = 0, invW = 0;
    for (std::size_t i = 0; i < r.legs.size(); ++i) {
        RadianLegReadings& leg = r.legs[i];
        if (static_cast<int>(i) >= rec.Legs()) {
            leg = {};
            continue;
        }
        const RadianLegRecord& l = rec.legs[i];
        leg = {l.inverterAmps, l.chargerAmps, l.buyAmps, l.sellAmps,
               l.gridInVolts,  l.genInVolts,  l.outVolts};
        const double inVolts = gen ? l.genInVolts : l.gridInVolts;
        inv += l.inverterAmps;
        chg += l.chargerAmps;
        buy += l.buyAmps;
        sell += l.sellAmps;
        lineW += inVolts * (l.buyAmps - l.sellAmps);
        chgW += inVolts * l.chargerAmps;
        invW += l.outVolts * l.inverterAmps;
    }
    const RadianLegRecord& first = rec.legs[0];
    r.inverterAmps = inv;
    r.chargerAmps = chg;
    r.buyAmps = buy;
    r.sellAmps = sell;
    r.lineAmps = buy - sell;
    r.acInVolts = gen ? first.genInVolts : first.gridInVolts;
    r.acOutVolts = first.outVolts;
    r.lineWatts = lineW;
    r.chargerWatts = chgW;
    r.inverterWatts = invW;

    r.operatingModeCode = rec.opMode;
    r.operatingMode = RadianOpModeText(rec.opMode);
    r.errorBits = rec.errorBits;
    r.errorTexts = FxErrorText(rec.errorBits);
    r.warningBits = rec.warningBits;
    r.warnTexts = FxWarningTexts(rec.warningBits);
    FxFlags flags;
    ErrorModeText(rec.errorBits, &flags);
    r.acModeCode = rec.acMode;
    r.acMode = FxAcModeText(rec.acMode, FxModeTable::V330, &flags);
    r.acInputCode = rec.acInput;
    r.acInput = RadianAcInputText(rec.acInput);
    r.batteryVolts = rec.batteryVolts;
    r.miscBits = rec.misc;
    r.auxOutput = (rec.misc & kAuxOnBit) != 0 ? "On" : "Off";
    r.relay = (rec.misc & kRelayClosedBit) != 0 ? "Closed" : "Open";
    r.unitBuyKwh = rec.dayBuyKwh;
    r.unitSellKwh = rec.daySellKwh;
    r.unitOutKwh = rec.dayOutKwh;
    r.unitChargerKwh = rec.dayChargerKwh;
    // The StarGate's alarms, as an FX raises them.
    if (flags.lowBattery)
        rt_.sgFlag1 = true;
    if (flags.highBattery)
        rt_.sgFlag2 = true;
    if (flags.noAc)
        rt_.sgFlag3 = true;

    valueGrid.SetCell(1, 1, FloatText(*r.acInVolts));
    valueGrid.SetCell(2, 1, FloatText(rec.batteryVolts));
    valueGrid.SetCell(3, 1, FloatText(*r.acOutVolts));
    valueGrid.SetCell(1, 2, FloatText(RoundTenth(*r.lineAmps)));
    valueGrid.SetCell(2, 2, FloatText(RoundTenth(chg)));
    valueGrid.SetCell(3, 2, FloatText(RoundTenth(inv)));
    statusLabel1.text = "Operating Mode: " + *r.operatingMode;
    statusLabel2.text =
        "Error Mode: " + (r.errorTexts->empty() ? std::string("none") : *r.errorTexts);
    statusLabel3.text =
        "AC Mode: " + *r.acMode + (rec.acInput != 0 ? " (" + *r.acInput + ")" : std::string());
    std::string legs;
    for (std::size_t i = 0; i < static_cast<std::size_t>(rec.Legs()); ++i)
        legs = Joined(legs, "L" + IntText(static_cast<long long>(i) + 1) + " " +
                                FloatText(rec.legs[i].outVolts) + " V " +
                                FloatText(rec.legs[i].inverterAmps) + " A");
    statusLabel4.text = "Output: " + legs + ", Aux " + *r.auxOutput;
    statusLabel5.text = "Warn Mode: " + (r.warnTexts->empty() ? std::string("none") : *r.warnTexts);
}

DeviceReadings RadianMonitor::Readings() const {
    DeviceReadings r = DeviceMonitor::Readings();
    r.kind = DeviceKind::Radian;
    r.gs = &values_;
    return r;
}

void RadianMonitor::ProcessRecord(const std::string& body, int hour, int minute, int second) {
    DeviceMonitor::ProcessRecord(body, hour, minute, second);

    chart.leftAxis.automatic = rt_.settings.fxAuto;
    chart.leftAxis.maximum = rt_.settings.fxMaximum;
    chart.leftAxis.minimum = rt_.settings.fxMinimum;
    SetChartHours(rt_.settings.fxStartTime, rt_.settings.fxEndTime);

    if (body.empty())
        return;
    const RadianRecord rec = DecodeRadianRecord(body);
    TakeFields(rec);

    RadianReadings& r = values_;
    TakePower(1, *r.lineWatts, *r.lineAmps, r.lineKwh, r.lineAmpsMax);
    TakePower(2, *r.chargerWatts, *r.chargerAmps, r.chargerKwh, r.chargerAmpsMax);
    TakePower(3, *r.inverterWatts, *r.inverterAmps, r.inverterKwh, r.inverterAmpsMax);
    // Each direction apart, leg by leg: one leg may buy while the other sells.
    const bool gen = rec.acInput == 2;
    for (int i = 0; i < rec.Legs(); ++i) {
        const RadianLegRecord& l = rec.legs[static_cast<std::size_t>(i)];
        const double inVolts = gen ? l.genInVolts : l.gridInVolts;
        r.buyKwh += inVolts * l.buyAmps / Factors().divisor;
        r.sellKwh += inVolts * l.sellAmps / Factors().divisor;
    }

    if (StartHour() <= hour && hour <= EndHour() && second == 0) {
        AddPoint1(*r.lineWatts);
        AddPoint2(*r.chargerWatts);
        AddPoint3(*r.inverterWatts);
    }
}

void RadianMonitor::NewDay() {
    DeviceMonitor::NewDay();
    values_.chargerKwh = 0.0;
    values_.lineKwh = 0.0;
    values_.inverterKwh = 0.0;
    values_.buyKwh = 0.0;
    values_.sellKwh = 0.0;
    values_.chargerAmpsMax = -999.0;
    values_.lineAmpsMax = -999.0;
    values_.inverterAmpsMax = -999.0;
}

void RadianMonitor::SaveToday() {
    const RadianReadings& r = values_;
    const double values[] = {
        RoundTenth(r.chargerKwh), RoundTenth(r.lineKwh), RoundTenth(r.inverterKwh),
        r.chargerAmpsMax,         r.lineAmpsMax,         r.inverterAmpsMax,
        RoundTenth(r.buyKwh),     RoundTenth(r.sellKwh)};
    static_assert(std::size(values) == std::size(kRadianDayKeys));
    IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    WriteDayRecord(ini, Address(), Year(), Month(), Day(), kRadianDayKeys, values, kListedKeys,
                   InLastMinute());
    WriteGridDay(ini, Address(), InLastMinute());
    ini.Save();
}

void RadianMonitor::RestoreSavedDay() {
    const IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    if (!SectionHoldsDay(ini, today, Year(), Month(), Day()))
        return;
    RadianReadings& r = values_;
    RaiseToSaved(ini, today, "chrgrKwh", r.chargerKwh);
    // Each direction only grows; the net follows from the two.
    RaiseToSaved(ini, today, "buyKwh", r.buyKwh);
    RaiseToSaved(ini, today, "sellKwh", r.sellKwh);
    r.lineKwh = r.buyKwh - r.sellKwh;
    RaiseToSaved(ini, today, "loadKwh", r.inverterKwh);
    RaiseToSaved(ini, today, "chrgrImax", r.chargerAmpsMax);
    RaiseToSaved(ini, today, "lineImax", r.lineAmpsMax);
    RaiseToSaved(ini, today, "loadImax", r.inverterAmpsMax);
    valueGrid.SetCell(1, 4, FloatText(RoundTenth(r.lineKwh)));
    valueGrid.SetCell(2, 4, FloatText(RoundTenth(r.chargerKwh)));
    valueGrid.SetCell(3, 4, FloatText(RoundTenth(r.inverterKwh)));
}

} // namespace kestrano

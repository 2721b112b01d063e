/*
 * Turns a Radian inverter's records into readings, grid cells, status labels and chart points, and
 * keeps its day and month totals. Decode parses a whole record first, TakeFields then fills
 * values_, and the energy and chart steps read what was filled in. SaveDay works from the day
 * section in the settings file, not from values_, so that section has to be written before it
 * runs. counted_ remembers what the running month already received of the day: SaveDay sets it,
 * RestoreSavedDay rebuilds it after a restart and ResetDay clears it.
 */
#include "monitors/RadianMonitor.h"

#include "acquisition/CodeTables.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace kestrano::monitors {

namespace {

// Masks for the record's misc value, not bit positions: a misc of 3 means aux on and relay closed.
constexpr int kAuxOnBit = 1;
constexpr int kRelayClosedBit = 2;

using MonthValues = InverterDayValues;

// The day keys that are a current's maximum; the others are energies.
bool IsMaximum(std::size_t i) {
    // The key's spelling decides: "lineImax" is compared, "buyKwh" is summed. A new maximum whose
    // key ends otherwise would be added up day by day.
    return std::string_view(kInverterDayKeys[i]).ends_with("Imax");
}

// A missing key reads as 0, which changes neither a sum nor a maximum above 0.
MonthValues ReadMonthValues(const settings::IniFile& ini, const std::string& section) {
    MonthValues v{};
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = ini.ReadFloat(section, kInverterDayKeys[i], 0.0);
    return v;
}

// Changes only the IniFile object; the caller has to call Save.
void WriteMonthValues(settings::IniFile& ini, const std::string& section, int day, int month,
                      int year, const MonthValues& v) {
    ini.WriteInteger(section, "day", day);
    ini.WriteInteger(section, "month", month);
    ini.WriteInteger(section, "year", year);
    for (std::size_t i = 0; i < v.size(); ++i)
        ini.WriteFloat(section, kInverterDayKeys[i], v[i]);
}

// The month with a day added: energies summed, maxima the higher.
MonthValues Added(const MonthValues& month, const MonthValues& day) {
    // A month of 40 kWh and 12 A with a day of 5 kWh and 15 A becomes 45 kWh and 15 A.
    MonthValues t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = IsMaximum(i) ? std::max(month[i], day[i]) : month[i] + day[i];
    return t;
}

// An empty side adds no separator, so a list can be built up from an empty string.
std::string Joined(std::string a, const std::string& b) {
    if (b.empty())
        return a;
    return a.empty() ? b : a + ", " + b;
}

} // namespace

RadianMonitor::RadianMonitor(settings::RunTime& rt, const platform::Clock& clock, char addr)
    : InverterMonitor(rt, clock, addr, " - Radian Inverter - ") {}

// Sums amps and watts over the legs the record has. The optionals are all assigned before the grid
// and label code at the end dereferences them.
void RadianMonitor::TakeFields(const acquisition::RadianRecord& rec) {
    RadianReadings& r = values_;
    r.formCode = static_cast<int>(rec.form);
    // Input 2 selects the generator voltages; any other value, 0 included, uses the grid's.
    const bool gen = rec.acInput == 2;
    double inv = 0, chg = 0, buy = 0, sell = 0;
    double lineW = 0, chgW = 0, invW = 0;
    for (std::size_t i = 0; i < r.legs.size(); ++i) {
        RadianLegReadings& leg = r.legs[i];
        if (static_cast<int>(i) >= rec.Legs()) {
            // Clears a leg this record lacks, so values of an earlier record with more legs do not
            // linger.
            leg = {};
            continue;
        }
        const acquisition::RadianLegRecord& l = rec.legs[i];
        leg = {l.inverterAmps, l.chargerAmps, l.buyAmps, l.sellAmps,
               l.gridInVolts,  l.genInVolts,  l.outVolts};
        const double inVolts = gen ? l.genInVolts : l.gridInVolts;
        inv += l.inverterAmps;
        chg += l.chargerAmps;
        buy += l.buyAmps;
        sell += l.sellAmps;
        // Signed, negative while selling: at 120 V, a leg buying 10 A and one selling 4 A give
        // 1200 - 480 = 720 W.
        lineW += inVolts * (l.buyAmps - l.sellAmps);
        chgW += inVolts * l.chargerAmps;
        invW += l.outVolts * l.inverterAmps;
    }
    const acquisition::RadianLegRecord& first = rec.legs[0];
    r.inverterAmps = inv;
    r.chargerAmps = chg;
    r.buyAmps = buy;
    r.sellAmps = sell;
    r.lineAmps = buy - sell;
    // The voltages shown are the first leg's alone; the watts above used each leg's own.
    r.acInVolts = gen ? first.genInVolts : first.gridInVolts;
    r.acOutVolts = first.outVolts;
    r.lineWatts = lineW;
    r.chargerWatts = chgW;
    r.inverterWatts = invW;

    r.operatingModeCode = rec.opMode;
    r.operatingMode = acquisition::RadianOpModeText(rec.opMode);
    r.errorBits = rec.errorBits;
    r.errorTexts = acquisition::FxErrorText(rec.errorBits);
    r.warningBits = rec.warningBits;
    r.warnTexts = acquisition::FxWarningTexts(rec.warningBits);
    // ErrorModeText is called only to fill the flags; its text is dropped. It must run before
    // FxAcModeText, which is given them, and before the alarms below.
    acquisition::FxFlags flags;
    acquisition::ErrorModeText(rec.errorBits, &flags);
    r.acModeCode = rec.acMode;
    r.acMode = acquisition::FxAcModeText(rec.acMode, acquisition::FxModeTable::V330, &flags);
    r.acInputCode = rec.acInput;
    r.acInput = acquisition::RadianAcInputText(rec.acInput);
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
        rt_.alarms.lowBattery = true;
    // Alarms are only raised here; a record without the flag leaves its alarm as it was.
    if (flags.highBattery)
        rt_.alarms.highBattery = true;
    if (flags.noAc)
        rt_.alarms.noAc = true;

    // Columns 1, 2 and 3 are line, charger and inverter, the same numbers Decode passes to
    // TakePower.
    valueGrid.SetCell(1, 1, text::FloatText(*r.acInVolts));
    valueGrid.SetCell(2, 1, text::FloatText(rec.batteryVolts));
    valueGrid.SetCell(3, 1, text::FloatText(*r.acOutVolts));
    valueGrid.SetCell(1, 2, text::FloatText(text::RoundTenth(*r.lineAmps)));
    valueGrid.SetCell(2, 2, text::FloatText(text::RoundTenth(chg)));
    valueGrid.SetCell(3, 2, text::FloatText(text::RoundTenth(inv)));
    statusLabels[0].text = "Operating Mode: " + *r.operatingMode;
    statusLabels[1].text =
        "Error Mode: " + (r.errorTexts->empty() ? std::string("none") : *r.errorTexts);
    statusLabels[2].text =
        "AC Mode: " + *r.acMode + (rec.acInput != 0 ? " (" + *r.acInput + ")" : std::string());
    std::string legs;
    for (std::size_t i = 0; i < static_cast<std::size_t>(rec.Legs()); ++i)
        legs = Joined(legs, "L" + text::IntText(static_cast<long long>(i) + 1) + " " +
                                text::FloatText(rec.legs[i].outVolts) + " V " +
                                text::FloatText(rec.legs[i].inverterAmps) + " A");
    statusLabels[3].text = "Output: " + legs + ", Aux " + *r.auxOutput;
    statusLabels[4].text =
        "Warn Mode: " + (r.warnTexts->empty() ? std::string("none") : *r.warnTexts);
}

// Hands out a pointer to values_, not a copy: it is valid only as long as this monitor, and its
// contents change with the next record.
DeviceReadings RadianMonitor::Readings() const {
    DeviceReadings r = DeviceMonitor::Readings();
    r.kind = DeviceKind::Radian;
    r.gs = &values_;
    return r;
}

void RadianMonitor::Decode(const std::string& body, int hour, int /*minute*/, int second) {

    ApplyChartSettings();

    if (body.empty())
        return;
    // If decoding throws, values_ and the grid still hold the previous record, since TakeFields
    // has not run.
    const acquisition::RadianRecord rec = acquisition::DecodeRadianRecord(body);
    TakeFields(rec);

    RadianReadings& r = values_;
    // Needs TakeFields first, which sets the optionals dereferenced here.
    TakePower(1, *r.lineWatts, *r.lineAmps, r.lineKwh, r.lineAmpsMax);
    TakePower(2, *r.chargerWatts, *r.chargerAmps, r.chargerKwh, r.chargerAmpsMax);
    TakePower(3, *r.inverterWatts, *r.inverterAmps, r.inverterKwh, r.inverterAmpsMax);
    // Each direction apart, leg by leg: one leg may buy while the other sells.
    const bool gen = rec.acInput == 2;
    for (int i = 0; i < rec.Legs(); ++i) {
        const acquisition::RadianLegRecord& l = rec.legs[static_cast<std::size_t>(i)];
        const double inVolts = gen ? l.genInVolts : l.gridInVolts;
        // At 120 V, one leg buying 10 A and the other selling 10 A net to 0 W, yet both totals
        // grow. With a divisor of 60000, each gains 1200 / 60000 = 0.02 kWh.
        r.buyKwh += inVolts * l.buyAmps / Factors().divisor;
        r.sellKwh += inVolts * l.sellAmps / Factors().divisor;
    }

    // Both end hours are included. A record at any other second still counts towards the energy
    // but draws no point.
    if (StartHour() <= hour && hour <= EndHour() && second == 0) {
        AddPoint(kLineWattsPlot, *r.lineWatts);
        AddPoint(kChargerWattsPlot, *r.chargerWatts);
        AddPoint(kInverterWattsPlot, *r.inverterWatts);
    }
}

void RadianMonitor::ResetDay() {
    DeviceMonitor::ResetDay();
    ResetDayTotals(values_);
    // The new day has given the month nothing yet.
    counted_.reset();
}

void RadianMonitor::WriteToday(bool closing) {
    WriteDay(DayValues(values_), closing);
}

void RadianMonitor::SaveDay() {
    settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    const std::string running = StatsSection(Address(), "-thisMonth");
    // The date comes from the stored day record, so the day is filed under its own date even if
    // the window has moved on; the window's date only fills in for a missing key.
    const int d = ini.ReadInteger(today, "day", Day());
    const int m = ini.ReadInteger(today, "month", Month());
    const int y = ini.ReadInteger(today, "year", Year());
    const MonthValues day = ReadMonthValues(ini, today);

    // As a charge controller's month: none yet starts with this day.
    if (!ini.ValueExists(running, "day")) {
        WriteMonthValues(ini, running, d, m, y, day);
        counted_ = day;
        ini.Save();
        return;
    }
    const int rd = ini.ReadInteger(running, "day", d);
    const int rm = ini.ReadInteger(running, "month", m);
    const int ry = ini.ReadInteger(running, "year", y);
    const MonthValues month = ReadMonthValues(ini, running);

    // Year * 100 + month orders months across a year's end: 202412 is below 202501. The full date
    // is tested first, because a day already counted also matches its month.
    if (rd == d && rm == m && ry == y) {
        // Counted already; a day closed again gives what it gained since.
        if (!counted_)
            return;
        // Maxima stay whole, as Added takes the higher one. Energies become the difference: 5.0
        // kWh counted and 5.4 now add 0.4, where adding the whole day would count 5.0 twice.
        MonthValues gained = day;
        for (std::size_t i = 0; i < gained.size(); ++i)
            if (!IsMaximum(i))
                gained[i] = day[i] - (*counted_)[i];
        WriteMonthValues(ini, running, d, m, y, Added(month, gained));
    } else if (ry * 100 + rm == y * 100 + m) {
        WriteMonthValues(ini, running, d, m, y, Added(month, day));
    } else if (ry * 100 + rm < y * 100 + m) {
        // A new month, whatever day of it: the running one is archived first.
        WriteMonthValues(ini, MonthArchiveSection(Address(), ry, rm), rd, rm, ry, month);
        // The old totals are already in the archive section, so the running month restarts with
        // this day alone.
        WriteMonthValues(ini, running, d, m, y, day);
    } else {
        // A day of a month before the running one (the clock set back).
        return;
    }
    // Reached only when the month was written; the next close of this day subtracts these values.
    counted_ = day;
    ini.Save();
}

void RadianMonitor::RestoreSavedDay() {
    const settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    // A record of another date must not raise today's totals.
    if (!SectionHoldsDay(ini, today, Year(), Month(), Day()))
        return;
    RadianReadings& r = values_;
    RaiseToSaved(ini, today, "chrgrKwh", r.chargerKwh);
    // Each direction only grows; the net follows from the two.
    RaiseToSaved(ini, today, "buyKwh", r.buyKwh);
    RaiseToSaved(ini, today, "sellKwh", r.sellKwh);
    // Recomputed, not raised, because the net can fall: 6 kWh bought and 8 sold give -2.
    r.lineKwh = r.buyKwh - r.sellKwh;
    RaiseToSaved(ini, today, "loadKwh", r.inverterKwh);
    RaiseToSaved(ini, today, "chrgrImax", r.chargerAmpsMax);
    RaiseToSaved(ini, today, "lineImax", r.lineAmpsMax);
    RaiseToSaved(ini, today, "loadImax", r.inverterAmpsMax);
    valueGrid.SetCell(1, 4, text::FloatText(text::RoundTenth(r.lineKwh)));
    valueGrid.SetCell(2, 4, text::FloatText(text::RoundTenth(r.chargerKwh)));
    valueGrid.SetCell(3, 4, text::FloatText(text::RoundTenth(r.inverterKwh)));
    // The running month holds this day already: its close was made before
    // the restart, with the day record as it still stands.
    if (SectionHoldsDay(ini, StatsSection(Address(), "-thisMonth"), Year(), Month(), Day())) {
        MarkDayClosed();
        // Without this, counted_ would stay empty and SaveDay would return early, so energy gained
        // after the restart would never reach the month.
        counted_ = ReadMonthValues(ini, today);
    }
}

} // namespace kestrano::monitors

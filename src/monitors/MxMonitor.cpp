#include "monitors/MxMonitor.h"

#include "acquisition/CodeTables.h"
#include "acquisition/MxTail.h"
#include "acquisition/Records.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace kestrano::monitors {

namespace {

// The "-today" keys, in the order of the "-Days" lists.
constexpr const char* kDayKeys[] = {"pvKwh", "ccKwh", "pvVmax", "pvImax", "ccImax"};

} // namespace

MxMonitor::MxMonitor(settings::RunTime& rt, const platform::Clock& clock, char addr)
    : DeviceMonitor(rt, clock, addr) {
    form.caption += std::string(" - MX60 Controller - ") + addr;

    LayOutPanel({.chartWidth = 489,
                 .labelsLeft = 492,
                 .gridLeft = 492,
                 .gridWidth = 129,
                 .gridColumns = 3,
                 .gridRows = 6,
                 .labelsTop = 99});
    valueGrid.SetCell(1, 0, "Charger");
    valueGrid.SetCell(0, 5, "Ah:");
    valueGrid.SetCell(2, 0, "Panels");
    valueGrid.SetCell(1, 3, "0.0");
    valueGrid.SetCell(2, 3, "0.0");
    valueGrid.SetCell(1, 4, "0.0");
    valueGrid.SetCell(2, 4, "0.0");
    chart.series[kChargerAmpsPlot].title = "chrgr Amps";
    chart.series[kBatteryVoltsPlot].title = "chrgr Volts";
    chart.series[kPanelAmpsPlot].title = "panel Amps";
    chart.series[kPanelVoltsPlot].title = "panel Volts";
    chart.series[kSmoothedPvVoltsPlot].title = "avg PV Volts";

    SetChartHours(rt_.settings.mxStartTime, rt_.settings.mxEndTime);
}

void MxMonitor::TakeFields(const acquisition::MxRecord& rec, const acquisition::MxTail* tail) {
    MxReadings& r = values_;
    const int n = rec.fieldsDone;
    if (n >= 2) {
        // A FLEXmax sends the tenths in field 6; without them, whole amps.
        const double amps = tail != nullptr ? tail->chargerAmps : rec.chrgrAmps;
        r.chargerAmps = amps;
        valueGrid.SetCell(1, 2, text::FloatText(amps));
        if (amps > r.chargerAmpsMax) {
            r.chargerAmpsMax = amps;
            r.shownChargerAmpsMax = r.chargerAmpsMax;
            statusLabels[kMaxChargerAmpsLine].text = MxMaxChargerAmpsLabel(r);
        }
    }
    if (n >= 3) {
        r.pvAmps = rec.pvAmps;
        valueGrid.SetCell(2, 2, text::IntText(rec.pvAmps));
        if (rec.pvAmps > r.pvAmpsMax)
            r.pvAmpsMax = rec.pvAmps;
    }
    if (n >= 4) {
        const double pvVolts = rec.pvVolts;
        r.pvVolts = pvVolts;
        valueGrid.SetCell(2, 1, text::FloatText(pvVolts));
        // The first record, and any after a level of 0, takes the raw voltage
        // and leaves the filter state alone.
        if (rt_.smoothedPvVolts > 0)
            rt_.smoothedPvVolts = static_cast<int>(text::RoundToInt(Filter(pvVolts)));
        else
            rt_.smoothedPvVolts = static_cast<int>(text::RoundToInt(pvVolts));
        // The level is shared by every charge controller; what this one's
        // record made of it is kept with the device.
        r.pvVoltsSmoothed = rt_.smoothedPvVolts;
        if (pvVolts > r.pvVoltsMax)
            r.pvVoltsMax = pvVolts;
        // Panel watts from the voltage as the grid shows it, as a whole
        // number: a PV voltage with a fraction fails here, and nothing after
        // it is shown.
        r.pvWatts = static_cast<long long>(text::StrToInt(text::FloatText(pvVolts))) * rec.pvAmps;
        valueGrid.SetCell(2, 3, text::IntText(*r.pvWatts));
    }
    if (n >= 5) {
        r.controllerKwh = rec.dayKwh;
        valueGrid.SetCell(2, 4, text::FloatText(r.controllerKwh));
    }
    if (n >= 7) {
        // Aux modes 6..10 and the active bit exist on a FLEXmax only.
        if ((rec.auxMode & 0x3F) >= 6 || acquisition::MxAuxOutputActive(rec.auxMode))
            r.flexmax = true;
        r.auxModeCode = rec.auxMode;
        r.auxMode = acquisition::MxAuxModeText(rec.auxMode);
        if (acquisition::MxAuxOutputActive(rec.auxMode))
            *r.auxMode += " (active)";
        statusLabels[kAuxModeLine].text = MxAuxModeLabel(r);
    }
    if (n >= 8) {
        r.errorText = rec.errorMode;
        // Bits a text that is no number cannot have: "n/a", as for none.
        std::optional<int> bits;
        try {
            bits = text::StrToInt(rec.errorMode);
        } catch (const text::ConvertError&) {
        }
        r.errorBits = bits;
        r.errorMode = bits ? acquisition::MxErrorText(*bits) : acquisition::MxErrorText();
        statusLabels[kErrorModeLine].text = MxErrorModeLabel(r);
    }
    if (n >= 9) {
        r.chargerModeCode = rec.chrgrMode;
        r.chargerMode = acquisition::ChargerModeText(rec.chrgrMode);
        statusLabels[kChargerModeLine].text = MxChargerModeLabel(r);
    }
    if (n >= 10) {
        const double v = rec.battVolts;
        r.batteryVolts = v;
        valueGrid.SetCell(1, 1, text::FloatText(v));
        // The label follows both ends; it changes only when one of them does.
        if (v > r.batteryHigh || v < r.batteryLow) {
            if (v > r.batteryHigh)
                r.batteryHigh = v;
            if (v < r.batteryLow)
                r.batteryLow = v;
            r.shownBatteryLow = r.batteryLow;
            r.shownBatteryHigh = r.batteryHigh;
            statusLabels[kBatteryRangeLine].text = MxBatteryRangeLabel(r);
        }
        // Field 11 comes after the battery; only a MATE of 4.01 or later
        // sends the day's amp-hours there.
        if (tail != nullptr) {
            r.dailyAhField = tail->dailyAhField;
            r.dailyAh = tail->dailyAh;
            // An MX60 fills the four-digit field with 9999; a FLEXmax sends
            // its Ah there and the tenths of its current in field 6.
            if (tail->dailyAh || tail->chargerAmps != rec.chrgrAmps)
                r.flexmax = true;
            else if (tail->dailyAhField && !r.flexmax)
                r.flexmax = false;
            valueGrid.SetCell(1, 5, r.dailyAh ? text::IntText(*r.dailyAh) : std::string("n/a"));
        }
    }
}

DeviceReadings MxMonitor::Readings() const {
    DeviceReadings r = DeviceMonitor::Readings();
    r.kind = DeviceKind::MX;
    r.mx = &values_;
    return r;
}

void MxMonitor::Decode(const std::string& body, int hour, int /*minute*/, int second) {

    chart.leftAxis.automatic = rt_.settings.mxAuto;
    chart.leftAxis.maximum = rt_.settings.mxMaximum;
    chart.leftAxis.minimum = rt_.settings.mxMinimum;
    chart.leftAxis.increment = 10;
    SetChartHours(rt_.settings.mxStartTime, rt_.settings.mxEndTime);

    // No test for an empty body here: it fails at the charger current. The
    // fields the record brought are shown even when a later one fails.
    acquisition::MxRecord rec;
    std::exception_ptr failure;
    try {
        acquisition::DecodeMx(body, rec);
    } catch (const text::ConvertError&) {
        failure = std::current_exception();
    }
    // The tenths and the day's Ah are extras: a record whose field 6 or 11
    // does not convert is taken as an MX60's, in whole amps and without Ah.
    std::optional<acquisition::MxTail> tail;
    try {
        tail = acquisition::DecodeMxTail(body);
    } catch (const text::ConvertError&) {
    }
    TakeFields(rec, tail ? &*tail : nullptr);
    if (failure)
        std::rethrow_exception(failure);

    MxReadings& r = values_;
    const double chrgrAmps = *r.chargerAmps;
    const double chrgrWatts = chrgrAmps * rec.battVolts;
    valueGrid.SetCell(1, 3, text::IntText(text::RoundToInt(chrgrWatts)));
    r.chargerWatts = chrgrWatts;
    r.chargerKwh += chrgrWatts / Factors().divisor;
    valueGrid.SetCell(1, 4, text::FloatText(text::RoundTenth(r.chargerKwh)));

    // The voltages are plotted as the grid shows them.
    if (StartHour() <= hour && hour <= EndHour() && second == 0) {
        AddPoint(kChargerAmpsPlot, chrgrAmps);
        AddPoint(kBatteryVoltsPlot, AsShown(rec.battVolts));
        AddPoint(kPanelAmpsPlot, rec.pvAmps);
        AddPoint(kPanelVoltsPlot, AsShown(rec.pvVolts));
        AddPoint(kSmoothedPvVoltsPlot, rt_.smoothedPvVolts);
    }
}

void MxMonitor::ResetDay() {
    DeviceMonitor::ResetDay();
    values_.batteryHigh = 0.0;
    values_.batteryLow = 999.9;
    values_.chargerAmpsMax = -99.0;
    values_.pvAmpsMax = -99;
    values_.pvVoltsMax = 0.0;
    values_.chargerKwh = 0.0;
    counted_.reset();
}

void MxMonitor::WriteToday(bool closing) {
    const MxReadings& r = values_;
    const double values[] = {r.controllerKwh, text::RoundTenth(r.chargerKwh), r.pvVoltsMax,
                             static_cast<double>(r.pvAmpsMax), r.chargerAmpsMax};
    settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    WriteDayRecord(ini, Address(), Year(), Month(), Day(), kDayKeys, values, std::size(values),
                   closing);
    ini.Save();
}

namespace {

MxTotals ReadTotals(const settings::IniFile& ini, const std::string& section) {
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
    settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    const std::string running = StatsSection(Address(), "-thisMonth");

    const int d = ini.ReadInteger(today, "day", Day());
    const int m = ini.ReadInteger(today, "month", Month());
    const int y = ini.ReadInteger(today, "year", Year());
    const MxTotals dayTotals = ReadTotals(ini, today);

    // Without a running month there is nothing to add to or archive: start
    // it with this day. Defaulting its date to the day's own, as the day
    // record's reads do, would make the check below stop every time, and
    // a fresh installation would never get a running month.
    if (!ini.ValueExists(running, "day")) {
        WriteMonthRecord(ini, running, d, m, y, dayTotals);
        counted_ = dayTotals;
        ini.Save();
        return;
    }

    const int rd = ini.ReadInteger(running, "day", d);
    const int rm = ini.ReadInteger(running, "month", m);
    const int ry = ini.ReadInteger(running, "year", y);
    const MxTotals monthTotals = ReadTotals(ini, running);

    const auto sum = [](const MxTotals& a, const MxTotals& b) {
        MxTotals t;
        t.pvKwh = a.pvKwh + b.pvKwh;
        t.ccKwh = a.ccKwh + b.ccKwh;
        t.pvVmax = std::max(a.pvVmax, b.pvVmax);
        t.pvImax = std::max(a.pvImax, b.pvImax);
        t.ccImax = std::max(a.ccImax, b.ccImax);
        return t;
    };

    if (rd == d && rm == m && ry == y) {
        // This day is counted already. A day closed again (an hour repeated
        // before midnight) gives the month what it gained since.
        if (!counted_)
            return;
        MxTotals gained;
        gained.pvKwh = dayTotals.pvKwh - counted_->pvKwh;
        gained.ccKwh = dayTotals.ccKwh - counted_->ccKwh;
        gained.pvVmax = dayTotals.pvVmax;
        gained.pvImax = dayTotals.pvImax;
        gained.ccImax = dayTotals.ccImax;
        WriteMonthRecord(ini, running, d, m, y, sum(monthTotals, gained));
    } else if (ry * 100 + rm == y * 100 + m) {
        WriteMonthRecord(ini, running, d, m, y, sum(monthTotals, dayTotals));
    } else if (ry * 100 + rm < y * 100 + m) {
        // A new month, whatever day of it this is (the 1st may have been
        // missed): the running month goes to its own archive first.
        WriteMonthRecord(ini, MonthArchiveSection(Address(), ry, rm), rd, rm, ry, monthTotals);
        WriteMonthRecord(ini, running, d, m, y, dayTotals);
    } else {
        // A day of a month before the running one (the clock set back) is
        // counted into no month.
        return;
    }
    counted_ = dayTotals;
    ini.Save();
}

void MxMonitor::RestoreSavedDay() {
    const settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    if (!SectionHoldsDay(ini, today, Year(), Month(), Day()))
        return;
    MxReadings& r = values_;
    RaiseToSaved(ini, today, "pvKwh", r.controllerKwh);
    RaiseToSaved(ini, today, "ccKwh", r.chargerKwh);
    RaiseToSaved(ini, today, "pvVmax", r.pvVoltsMax);
    // The charger's maximum keeps a FLEXmax's tenths.
    const double ccBefore = r.chargerAmpsMax;
    RaiseToSaved(ini, today, "ccImax", r.chargerAmpsMax);
    double pv = r.pvAmpsMax;
    RaiseToSaved(ini, today, "pvImax", pv);
    r.pvAmpsMax = static_cast<int>(pv);
    if (r.chargerAmpsMax > ccBefore) {
        r.shownChargerAmpsMax = r.chargerAmpsMax;
        statusLabels[kMaxChargerAmpsLine].text = MxMaxChargerAmpsLabel(r);
    }
    valueGrid.SetCell(1, 4, text::FloatText(text::RoundTenth(r.chargerKwh)));
    valueGrid.SetCell(2, 4, text::FloatText(r.controllerKwh));
    // The running month already holds this day: its close was made before
    // the restart, with the values of the day's entry.
    if (SectionHoldsDay(ini, StatsSection(Address(), "-thisMonth"), Year(), Month(), Day())) {
        MarkDayClosed();
        std::string entry =
            ini.ReadString(StatsSection(Address(), "-Days"), text::TwoDigits(Day()), "");
        double v[5] = {};
        for (double& x : v)
            if (!text::TryStrToFloat(text::NextToken(entry, ","), x))
                return;
        counted_ = MxTotals{v[0], v[1], v[2], v[3], v[4]};
    }
}

} // namespace kestrano::monitors

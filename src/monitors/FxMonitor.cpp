#include "monitors/FxMonitor.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <exception>
#include <optional>

namespace kestrano::monitors {

FxMonitor::FxMonitor(settings::RunTime& rt, const platform::Clock& clock, char addr)
    : InverterMonitor(rt, clock, addr, " - FX60 Controller - ") {}

namespace {

// Misc bit 1 marks a 230 V unit, which sends half its voltages and double its
// currents. The other misc bits (128 Aux, and reserved ones set on nearly
// every unit) say nothing of it, so the bit alone is tested.
constexpr int kMisc230V = 1;

// The warning byte's texts; a byte that is no number is shown as received.
std::string WarningsOf(const std::string& field, std::optional<int>& code) {
    try {
        code = text::StrToInt(field);
    } catch (const text::ConvertError&) {
        code.reset();
        return field;
    }
    return acquisition::FxWarningTexts(*code);
}

} // namespace

void FxMonitor::TakeFields(const acquisition::FxRecord& rec) {
    FxReadings& r = values_;
    const int n = rec.fieldsDone;
    // A record that stops before its misc byte is scaled as the last one was.
    r.is230V = n >= 11 ? (rec.misc & kMisc230V) != 0
                       : r.miscBits.has_value() && (*r.miscBits & kMisc230V) != 0;
    const double ampsFactor = r.is230V ? 0.5 : 1.0;
    const double voltsFactor = r.is230V ? 2.0 : 1.0;
    // The grid shows a voltage as received, leading zeros included; a 230 V
    // unit's doubled value has no received text.
    const auto voltsText = [&](const std::string& text, bool converted, double volts) {
        return r.is230V && converted ? text::FloatText(volts * voltsFactor) : text;
    };
    if (n >= 1) {
        r.inverterAmps = rec.invAmps * ampsFactor;
        valueGrid.SetCell(3, 2, text::FloatText(*r.inverterAmps));
    }
    if (n >= 2) {
        r.chargerAmps = rec.chrgrAmps * ampsFactor;
        valueGrid.SetCell(2, 2, text::FloatText(*r.chargerAmps));
    }
    if (n >= 3) {
        r.buyAmps = rec.buyAmps * ampsFactor;
        // The voltages are shown as received, even a text that fails to
        // convert.
        r.acInVoltsText = voltsText(rec.acInVoltsText, n >= 4, rec.acInVolts);
        r.acInVolts = n >= 4 ? std::optional(rec.acInVolts * voltsFactor) : std::nullopt;
        valueGrid.SetCell(1, 1, *r.acInVoltsText);
    }
    if (n >= 4) {
        r.acOutVoltsText = voltsText(rec.acOutVoltsText, n >= 5, rec.acOutVolts);
        r.acOutVolts = n >= 5 ? std::optional(rec.acOutVolts * voltsFactor) : std::nullopt;
        valueGrid.SetCell(3, 1, *r.acOutVoltsText);
    }
    if (n >= 6)
        r.sellAmps = rec.sellAmps * ampsFactor;
    if (n >= 7) {
        r.operatingModeCode = rec.opMode;
        r.operatingMode = acquisition::FxOpModeText(rec.opMode, rt_.settings.fxModeTable);
        statusLabels[kOperatingModeLine].text = FxOperatingModeLabel(r);
    }
    acquisition::FxFlags flags;
    if (n >= 8) {
        r.errorBits = rec.errorMode;
        r.errorMode = acquisition::ErrorModeText(rec.errorMode, &flags);
        r.errorTexts = acquisition::FxErrorText(rec.errorMode);
        statusLabels[kErrorModeLine].text = FxErrorModeLabel(r);
        if (flags.lowBattery)
            rt_.alarms.lowBattery = true;
        if (flags.highBattery)
            rt_.alarms.highBattery = true;
        // An FX shut down by an error says why in its error byte: every
        // reason it gives, after the mode.
        if (rec.opMode == acquisition::kFxErrorMode &&
            rt_.settings.fxModeTable == acquisition::FxModeTable::V330 && rec.errorMode != 0) {
            r.operatingMode = *r.operatingMode + ": " + acquisition::FxErrorText(rec.errorMode);
            statusLabels[kOperatingModeLine].text = FxOperatingModeLabel(r);
        }
    }
    if (n >= 9) {
        r.acModeCode = rec.acMode;
        r.acMode = acquisition::FxAcModeText(rec.acMode, rt_.settings.fxModeTable, &flags);
        statusLabels[kAcModeLine].text = FxAcModeLabel(r);
        if (flags.noAc)
            rt_.alarms.noAc = true;
    }
    if (n >= 10) {
        r.batteryVolts = rec.battVolts;
        valueGrid.SetCell(2, 1, "n/a"); // the FX window shows no battery voltage
    }
    if (n >= 11) {
        r.miscBits = rec.misc;
        r.miscInfo = acquisition::MiscText(rec.misc);
        statusLabels[kMiscInfoLine].text = FxMiscInfoLabel(r);
    }
    if (n >= 12) {
        r.warningBits = rec.warnMode;
        r.warnMode = WarningsOf(rec.warnMode, r.warningCode);
        statusLabels[kWarnModeLine].text = FxWarnModeLabel(r);
    }
}

DeviceReadings FxMonitor::Readings() const {
    DeviceReadings r = DeviceMonitor::Readings();
    r.kind = DeviceKind::FX;
    r.fx = &values_;
    return r;
}

void FxMonitor::Decode(const std::string& body, int hour, int /*minute*/, int second) {

    ApplyChartSettings();

    if (body.empty())
        return;

    // The fields the record brought are shown even when a later one fails;
    // the energies and maxima need the whole record.
    acquisition::FxRecord rec;
    std::exception_ptr failure;
    try {
        acquisition::DecodeFx(body, rec);
    } catch (const text::ConvertError&) {
        failure = std::current_exception();
    }
    TakeFields(rec);
    if (failure)
        std::rethrow_exception(failure);

    FxReadings& r = values_;
    // From the scaled values: a 230 V unit's power is that of its record.
    const double acIn = *r.acInVolts;
    const double chrgrAmps = *r.chargerAmps;
    const double invAmps = *r.inverterAmps;
    const double lineAmps = *r.buyAmps - *r.sellAmps;
    const double lineWatts = acIn * lineAmps;
    const double chrgrWatts = acIn * chrgrAmps;
    const double invWatts = *r.acOutVolts * invAmps;
    r.lineAmps = lineAmps;
    r.lineWatts = lineWatts;
    r.chargerWatts = chrgrWatts;
    r.inverterWatts = invWatts;
    valueGrid.SetCell(1, 2, text::FloatText(text::RoundTen(lineAmps)));
    TakePower(1, lineWatts, lineAmps, r.lineKwh, r.lineAmpsMax);
    TakePower(2, chrgrWatts, chrgrAmps, r.chargerKwh, r.chargerAmpsMax);
    TakePower(3, invWatts, invAmps, r.inverterKwh, r.inverterAmpsMax);
    r.buyKwh += acIn * *r.buyAmps / Factors().divisor;
    r.sellKwh += acIn * *r.sellAmps / Factors().divisor;

    if (StartHour() <= hour && hour <= EndHour() && second == 0) {
        AddPoint(kLineWattsPlot, lineWatts);
        AddPoint(kChargerWattsPlot, chrgrWatts);
        AddPoint(kInverterWattsPlot, invWatts);
    }
}

void FxMonitor::ResetDay() {
    DeviceMonitor::ResetDay();
    ResetDayTotals(values_);
}

void FxMonitor::WriteToday(bool closing) {
    WriteDay(DayValues(values_), closing);
}

void FxMonitor::RestoreSavedDay() {
    const settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    if (!SectionHoldsDay(ini, today, Year(), Month(), Day()))
        return;
    FxReadings& r = values_;
    RaiseToSaved(ini, today, "chrgrKwh", r.chargerKwh);
    if (ini.ValueExists(today, "buyKwh") && ini.ValueExists(today, "sellKwh")) {
        // Each direction only grows; the net follows from the two, so an
        // export is neither lost nor counted twice.
        RaiseToSaved(ini, today, "buyKwh", r.buyKwh);
        RaiseToSaved(ini, today, "sellKwh", r.sellKwh);
        r.lineKwh = r.buyKwh - r.sellKwh;
    } else {
        // Saved before the directions were: the net as saved is the floor.
        RaiseToSaved(ini, today, "lineKwh", r.lineKwh);
    }
    RaiseToSaved(ini, today, "loadKwh", r.inverterKwh);
    RaiseToSaved(ini, today, "chrgrImax", r.chargerAmpsMax);
    RaiseToSaved(ini, today, "lineImax", r.lineAmpsMax);
    RaiseToSaved(ini, today, "loadImax", r.inverterAmpsMax);
    valueGrid.SetCell(1, 4, text::FloatText(text::RoundTenth(r.lineKwh)));
    valueGrid.SetCell(2, 4, text::FloatText(text::RoundTenth(r.chargerKwh)));
    valueGrid.SetCell(3, 4, text::FloatText(text::RoundTenth(r.inverterKwh)));
}

} // namespace kestrano::monitors

/*
 * Turns the records of one battery monitor into grid cells, status lines, chart points and day
 * totals. Decode parses a body into a fresh DcRecord, and TakeFields copies what was parsed into
 * values_, which outlives the record and feeds the labels and Readings. Only a record that raised
 * no ConvertError goes on to the energy sums, the day's ranges and the chart. WriteToday saves
 * those totals, RestoreSavedDay merges them back after a restart, and ResetDay clears them for a
 * new day.
 */
#include "monitors/DcMonitor.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrano::monitors {

namespace {

// Grid columns: the battery as a whole, then the shunts A, B, C.
constexpr int kNetCol = 1;
constexpr int kShuntCol = 2;
// Grid rows below the base's volts, amps, watts and kWh.
constexpr int kAhRow = 5;

std::string Cell(const std::optional<double>& v) {
    return v ? text::FloatText(*v) : std::string();
}

// In minus out, once both came.
std::optional<double> Net(const std::optional<double>& in, const std::optional<double>& out) {
    // One half alone would pass for a net figure, so the result stays empty until both are known;
    // 12.5 in and 4.0 out give 8.5.
    if (!in || !out)
        return std::nullopt;
    return *in - *out;
}

} // namespace

DcMonitor::DcMonitor(settings::RunTime& rt, const platform::Clock& clock, char addr)
    : DeviceMonitor(rt, clock, addr) {
    form.caption += std::string(" - FLEXnet DC - ") + addr;

    // Two columns more than the charge controller's: the chart gives way.
    LayOutPanel({.chartWidth = 405,
                 .labelsLeft = 410,
                 .gridLeft = 408,
                 .gridWidth = 213,
                 .gridColumns = 5,
                 .gridRows = 6,
                 .labelsTop = 99});
    // The panel has to be laid out first: the base starts with 3 columns and 5 rows, and columns 3
    // and 4 and row kAhRow exist only after the resize in LayOutPanel.
    valueGrid.SetCell(kNetCol, 0, "Batt");
    valueGrid.SetCell(kShuntCol, 0, "A");
    valueGrid.SetCell(kShuntCol + 1, 0, "B");
    valueGrid.SetCell(kShuntCol + 2, 0, "C");
    valueGrid.SetCell(0, kAhRow, "Ah:");
    valueGrid.SetCell(1, 4, "");
    chart.series[kSocPlot].title = "SOC %";
    chart.series[kBatteryVoltsPlot].title = "Batt Volts";
    chart.series[kNetAmpsPlot].title = "Net Amps";

    // The battery matters at night too: the whole day is plotted.
    SetChartHours(0, 23);
}

// A record carries one id and one value, so the full set builds up in values_ over several
// records. For ids 0 to 5, id / 2 is the shunt, an even id is Ah and an odd one kWh: id 3 gives
// shunt 1 (B) and kWh, thus column 3, row 4.
void DcMonitor::TakeExtra(int id, double value) {
    DcReadings& r = values_;
    if (id <= 5) {
        const auto shunt = static_cast<std::size_t>(id / 2);
        (id % 2 == 0 ? r.accumulatedAh : r.accumulatedKwh)[shunt] = value;
        valueGrid.SetCell(kShuntCol + static_cast<int>(shunt), id % 2 == 0 ? kAhRow : 4,
                          text::FloatText(value));
        return;
    }
    switch (id) {
    case 6:
        r.daysSinceFull = value;
        statusLabels[kDaysSinceFullLine].text = DcDaysSinceFullLabel(r);
        break;
    case 7:
        r.todayMinSoc = value;
        statusLabels[kMinSocLine].text = DcMinSocLabel(r);
        break;
    case 8:
        r.netInAh = value;
        break;
    case 9:
        r.netOutAh = value;
        break;
    case 10:
        r.netInKwh = value;
        break;
    case 11:
        r.netOutKwh = value;
        break;
    case 12:
        r.netBatteryAh = value;
        break;
    case 13:
        r.netBatteryKwh = value;
        break;
    default:
        break; // reserved
    }
    // The battery column shows the day's net counts of the monitor.
    valueGrid.SetCell(kNetCol, kAhRow, Cell(Net(r.netInAh, r.netOutAh)));
    valueGrid.SetCell(kNetCol, 4, Cell(Net(r.netInKwh, r.netOutKwh)));
}

// fieldsDone tells how far the parse got. After a stop at 6 the volts are taken, while SOC,
// currents and temperature keep the previous record's values. shuntEnabled has to be taken before
// the amps cells choose between a number and "off".
void DcMonitor::TakeFields(const acquisition::DcRecord& rec) {
    DcReadings& r = values_;
    const int n = rec.fieldsDone;
    if (n >= 5) {
        r.extraId = rec.extraId;
        r.extraValue = rec.extraValue;
        TakeExtra(rec.extraId, rec.extraValue);
    }
    if (n >= 6) {
        r.batteryVolts = rec.battVolts;
        valueGrid.SetCell(kNetCol, 1, text::FloatText(rec.battVolts));
    }
    if (n >= 7) {
        r.soc = rec.soc;
        statusLabels[kSocLine].text = DcSocLabel(r);
    }
    if (n >= 8)
        r.shuntEnabled = rec.shuntEnabled;
    // The currents' signs come with the status flags.
    if (n >= 9) {
        r.statusFlags = rec.statusFlags;
        for (std::size_t i = 0; i < 3; ++i) {
            r.shuntAmps[i] = rec.shuntAmps[i];
            valueGrid.SetCell(kShuntCol + static_cast<int>(i), 2,
                              r.shuntEnabled[i] ? text::FloatText(rec.shuntAmps[i]) : "off");
        }
        // Built again because the "(charged)" ending depends on statusFlags; the text set at 7
        // fields still went by the previous record's flags.
        statusLabels[kSocLine].text = DcSocLabel(r);
        statusLabels[kRelayLine].text = DcRelayLabel(r);
    }
    if (n >= 10) {
        r.tempCode = rec.tempCode;
        r.tempC = rec.tempC;
        statusLabels[kTempLine].text = DcTempLabel(r);
    }
}

DeviceReadings DcMonitor::Readings() const {
    DeviceReadings r = DeviceMonitor::Readings();
    r.kind = DeviceKind::DC;
    // Points at the live values_, so it is valid only while this monitor exists and shows what
    // later records change.
    r.dc = &values_;
    return r;
}

void DcMonitor::Decode(const std::string& body, int hour, int /*minute*/, int second) {
    if (acquisition::IsBlankText(body))
        return;

    acquisition::DcRecord rec;
    std::exception_ptr failure;
    try {
        acquisition::DecodeDc(body, rec);
    } catch (const text::ConvertError&) {
        // Held back so that TakeFields can show what rec received before the failure; the rethrow
        // then ends the method ahead of the sums, which need a whole record.
        failure = std::current_exception();
    }
    TakeFields(rec);
    if (failure)
        std::rethrow_exception(failure);

    DcReadings& r = values_;
    double amps = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!r.shuntEnabled[i])
            continue;
        amps += rec.shuntAmps[i];
        valueGrid.SetCell(kShuntCol + static_cast<int>(i), 3,
                          text::IntText(text::RoundToInt(rec.shuntAmps[i] * rec.battVolts)));
    }
    // Net power comes from the unrounded sum of the enabled shunts. Shunts of 10.0, -2.5 and 0.0 A
    // at 52.0 V give 7.5 A and 390 W, so 390 / divisor is added to chargeKwh; at -390 W the same
    // positive amount goes to dischargeKwh.
    const double watts = amps * rec.battVolts;
    r.netAmps = amps;
    r.netWatts = watts;
    valueGrid.SetCell(kNetCol, 2, text::FloatText(text::RoundTenth(amps)));
    valueGrid.SetCell(kNetCol, 3, text::IntText(text::RoundToInt(watts)));
    (watts >= 0 ? r.chargeKwh : r.dischargeKwh) += std::abs(watts) / Factors().divisor;

    r.socLow = r.socLow ? std::min(*r.socLow, rec.soc) : rec.soc;
    r.socHigh = r.socHigh ? std::max(*r.socHigh, rec.soc) : rec.soc;
    r.batteryLow = r.batteryLow ? std::min(*r.batteryLow, rec.battVolts) : rec.battVolts;
    r.batteryHigh = r.batteryHigh ? std::max(*r.batteryHigh, rec.battVolts) : rec.battVolts;

    // Records at other seconds count into the totals but not the chart. Replayed log lines are
    // stamped with second 0 and pass this test.
    if (StartHour() <= hour && hour <= EndHour() && second == 0) {
        AddPoint(kSocPlot, rec.soc);
        AddPoint(kBatteryVoltsPlot, AsShown(rec.battVolts));
        AddPoint(kNetAmpsPlot, AsShown(text::RoundTenth(amps)));
    }
}

void DcMonitor::ResetDay() {
    DeviceMonitor::ResetDay();
    // Has to follow the base's reset, which writes "0.0" here; in this window the cell holds the
    // monitor's own net kWh.
    valueGrid.SetCell(1, 4, "");
    values_.chargeKwh = 0.0;
    values_.dischargeKwh = 0.0;
    values_.socLow.reset();
    values_.socHigh.reset();
    values_.batteryLow.reset();
    values_.batteryHigh.reset();
}

void DcMonitor::RestoreSavedDay() {
    const settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const std::string today = StatsSection(Address(), "-today");
    if (!SectionHoldsDay(ini, today, Year(), Month(), Day()))
        return;
    DcReadings& r = values_;
    RaiseToSaved(ini, today, "inKwh", r.chargeKwh);
    RaiseToSaved(ini, today, "outKwh", r.dischargeKwh);
    // The ranges are saved as 0 before a record brought them; a battery
    // always shows some volts.
    if (!(ini.ReadFloat(today, "battVmax", 0.0) > 0.0))
        return;
    // An empty end takes the saved value, otherwise the wider range wins: a saved socMin of 62
    // against 70 from new records gives 62.
    const auto lower = [](auto& v, auto saved) { v = v ? std::min(*v, saved) : saved; };
    const auto higher = [](auto& v, auto saved) { v = v ? std::max(*v, saved) : saved; };
    lower(r.socLow, ini.ReadInteger(today, "socMin", 0));
    higher(r.socHigh, ini.ReadInteger(today, "socMax", 0));
    lower(r.batteryLow, ini.ReadFloat(today, "battVmin", 0.0));
    higher(r.batteryHigh, ini.ReadFloat(today, "battVmax", 0.0));
}

void DcMonitor::WriteToday(bool closing) {
    const DcReadings& r = values_;
    // Ranges without a record are written as 0, which RestoreSavedDay recognises by battVmax not
    // being above 0. batteryHigh has to stay last, since the 5 passed below leaves out the sixth
    // value.
    const double values[std::size(kDcDayKeys)] = {text::RoundTenth(r.chargeKwh),
                                                  text::RoundTenth(r.dischargeKwh),
                                                  static_cast<double>(r.socLow.value_or(0)),
                                                  static_cast<double>(r.socHigh.value_or(0)),
                                                  r.batteryLow.value_or(0.0),
                                                  r.batteryHigh.value_or(0.0)};
    settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    // The "-Days" lists leave out the highest battery volts.
    WriteDayRecord(ini, Address(), Year(), Month(), Day(), kDcDayKeys, values, 5, closing);
    ini.Save();
}

} // namespace kestrano::monitors

/*
 * Turns device readings into a uniform list of named values. One constant table per device kind
 * holds, for each quantity, its key, title, unit, precision, Home Assistant classes, metric name
 * and a small reader function that fetches it from DeviceReadings. Consumers pick a table through
 * CatalogueOf or Catalogues, then pass its rows to ValueOf for the rounded value, or to MetricName
 * and MetricValue for the same quantity in base units. A reader answers with a default-constructed
 * CatalogueValue when the reading is absent, so "no value" stays distinct from zero, false or an
 * empty text. The tables are constant and the functions keep no state, so calls need no order.
 */
#include "monitors/ReadingCatalogue.h"

#include <cmath>
#include <iterator>

namespace kestrano::monitors {

namespace {

using U = ReadingUnit;
using G = ReadingGroup;
using T = ValueType;

// The Num overloads are picked by the type of the member a reader names, so one reader template
// serves optional doubles, optional ints and plain numbers alike.
CatalogueValue Num(const std::optional<double>& v) {
    // NaN and infinity count as no value. RoundTo lets them through unchanged, so for readers that
    // go through Num this is the place where they are dropped.
    if (!v || !std::isfinite(*v))
        return {};
    return *v;
}
// An int has no NaN to filter. It is widened to double because ValueOf rounds only the double
// alternative, and so a number has the same type for the consumer whatever its member's type.
CatalogueValue Num(const std::optional<int>& v) {
    if (!v)
        return {};
    return static_cast<double>(*v);
}
CatalogueValue Num(double v) {
    // The explicit optional selects the first overload and its finite check; passing v bare would
    // make this function call itself without end.
    return Num(std::optional<double>(v));
}
// A status text; no error or warning at all reads "none" in every output.
CatalogueValue Txt(const std::optional<std::string>& v) {
    // An absent text means nothing was received yet and gives no value, while an empty one is a
    // real answer and is handled next.
    if (!v)
        return {};
    // This holds for every text row, modes as well as errors. The literal is wrapped in
    // std::string because a bare char pointer also converts to bool, which is another alternative
    // of the value, and older library rules prefer that conversion.
    if (v->empty())
        return std::string("none");
    // The text is copied, so the result does not depend on the readings staying alive.
    return *v;
}

// The member pointer is a template argument, so each use is a distinct plain function with the
// signature the tables need, and its address can stand in a constexpr row.
template <auto M> CatalogueValue FxNum(const DeviceReadings& r) {
    // Readings of another kind of device have no FX part, and a row read against them gives no
    // value. The empty case is spelled CatalogueValue{} because a bare {} is not allowed in a
    // conditional expression.
    return r.fx ? Num(r.fx->*M) : CatalogueValue{};
}
// Same pattern as FxNum, but through Txt, so an empty text comes out as "none" while a missing one
// stays without a value.
template <auto M> CatalogueValue FxText(const DeviceReadings& r) {
    return r.fx ? Txt(r.fx->*M) : CatalogueValue{};
}
// The day's largest current: none after midnight until a record came.
template <auto M> CatalogueValue FxMax(const DeviceReadings& r) {
    // The maximum carries a very low mark, -999 or less, while nothing has been recorded. A true
    // maximum of 0 A, or a negative one such as -12.5 A, lies above the mark and is shown.
    if (!r.fx || r.fx->*M <= -999.0)
        return {};
    return Num(r.fx->*M);
}
CatalogueValue Fx230V(const DeviceReadings& r) {
    // is230V is consulted only when miscBits is present; before that the flag would read as a
    // definite answer that no record has given.
    if (!r.fx || !r.fx->miscBits)
        return {};
    // Returned as a bool, which ValueOf leaves alone; the row's precision of 0 has no effect on
    // it.
    return r.fx->is230V;
}

// The MX readers repeat the FX pattern on r.mx: no MX part, no value.
template <auto M> CatalogueValue MxNum(const DeviceReadings& r) {
    return r.mx ? Num(r.mx->*M) : CatalogueValue{};
}
template <auto M> CatalogueValue MxText(const DeviceReadings& r) {
    return r.mx ? Txt(r.mx->*M) : CatalogueValue{};
}
template <auto M> CatalogueValue MxMax(const DeviceReadings& r) {
    // The mark for an empty maximum is -99 here, not the -999 of the FX and Radian readers, so the
    // two tests cannot be swapped. A maximum of 0 passes and is shown as 0.
    if (!r.mx || r.mx->*M <= -99)
        return {};
    return Num(static_cast<double>(r.mx->*M));
}
// Has its own reader instead of MxNum and converts the number itself, so the finite check in Num
// is not applied here.
CatalogueValue MxPvWatts(const DeviceReadings& r) {
    if (!r.mx || !r.mx->pvWatts)
        return {};
    // The cast selects the double alternative, the one ValueOf rounds and numeric consumers look
    // for.
    return static_cast<double>(*r.mx->pvWatts);
}
// The day's battery range: none until a record brought a voltage.
CatalogueValue MxBatteryLow(const DeviceReadings& r) {
    // A low above the high marks a range that is still empty. Once they are equal the range
    // counts: a day with the single voltage 52.4 shows 52.4 both as low and as high.
    if (!r.mx || r.mx->batteryLow > r.mx->batteryHigh)
        return {};
    return r.mx->batteryLow;
}
CatalogueValue MxBatteryHigh(const DeviceReadings& r) {
    // Same test as in MxBatteryLow, so the two rows always appear and vanish together; change both
    // or neither.
    if (!r.mx || r.mx->batteryLow > r.mx->batteryHigh)
        return {};
    return r.mx->batteryHigh;
}
// The controller's own count of the day, once a record brought it.
CatalogueValue MxControllerKwh(const DeviceReadings& r) {
    // controllerKwh is returned as it stands, with no absent state tested on it, so the presence
    // of pvVolts serves as the sign that a record arrived. Without it a start value would pass for
    // a count of the day.
    if (!r.mx || !r.mx->pvVolts)
        return {};
    return r.mx->controllerKwh;
}

// The battery monitor's counterpart of FxNum and MxNum, reading from r.dc.
template <auto M> CatalogueValue DcNum(const DeviceReadings& r) {
    return r.dc ? Num(r.dc->*M) : CatalogueValue{};
}
// A shunt switched off sends values that mean nothing: none, everywhere.
template <std::size_t I, auto M> CatalogueValue DcShunt(const DeviceReadings& r) {
    // The enabled test comes before the member is touched and covers current, amp-hours and
    // kilowatt-hours alike, so a disabled shunt loses its three rows at once. The index is 0, 1 or
    // 2 for shunt A, B or C.
    if (!r.dc || !r.dc->shuntEnabled[I])
        return {};
    return Num((r.dc->*M)[I]);
}
// The text is composed from the whole DC part by DcRelayText, not read from one member, hence a
// reader of its own; an empty result reads "none" through Txt.
CatalogueValue DcRelay(const DeviceReadings& r) {
    return r.dc ? Txt(DcRelayText(*r.dc)) : CatalogueValue{};
}
CatalogueValue DcCharged(const DeviceReadings& r) {
    // Without status flags the answer is no value, not false: "not met" and "not known yet" must
    // stay apart.
    if (!r.dc || !r.dc->statusFlags)
        return {};
    // Tests the lowest bit only: flags of 5 give true, flags of 4 give false, whatever the other
    // bits say.
    return (*r.dc->statusFlags & 1) != 0;
}

// The Radian's counterpart of FxNum for values of the whole unit; single legs go through GsLeg.
template <auto M> CatalogueValue GsNum(const DeviceReadings& r) {
    return r.gs ? Num(r.gs->*M) : CatalogueValue{};
}
template <auto M> CatalogueValue GsText(const DeviceReadings& r) {
    return r.gs ? Txt(r.gs->*M) : CatalogueValue{};
}
// Uses the same -999 mark for an empty maximum as FxMax, on the Radian's readings.
template <auto M> CatalogueValue GsMax(const DeviceReadings& r) {
    if (!r.gs || r.gs->*M <= -999.0)
        return {};
    return Num(r.gs->*M);
}
// One leg's value; none for the second leg of a single-phase unit.
template <std::size_t I, auto M> CatalogueValue GsLeg(const DeviceReadings& r) {
    return r.gs ? Num(r.gs->legs[I].*M) : CatalogueValue{};
}
CatalogueValue GsRelay(const DeviceReadings& r) {
    if (!r.gs || !r.gs->miscBits)
        return {};
    // The bit of value 2 is the relay, the bit of value 1 the auxiliary output in GsAux. With
    // miscBits at 2 the relay reads true and the output false; at 3 both read true.
    return (*r.gs->miscBits & 2) != 0;
}
CatalogueValue GsAux(const DeviceReadings& r) {
    // As for the relay, missing bits give no value, so an output of unknown state is not reported
    // as off.
    if (!r.gs || !r.gs->miscBits)
        return {};
    return (*r.gs->miscBits & 1) != 0;
}

// Home Assistant's classes.
constexpr const char* kVoltage = "voltage";
// This and its neighbours up to kBattery are device classes, which tell Home Assistant what
// quantity a number is. They must fit the row's unit.
constexpr const char* kCurrent = "current";
constexpr const char* kPower = "power";
constexpr const char* kEnergy = "energy";
// In Home Assistant this class means a charge level in percent. It belongs to the state of charge
// rows; a battery's voltage takes kVoltage and its power kPower.
constexpr const char* kBattery = "battery";
// From here on these are state classes, which say how a number behaves over time. This one is for
// momentary values, and the tables use it for daily lows and highs too.
constexpr const char* kMeasurement = "measurement";
// For sums that may go down as well as up, such as net energy with buying and selling offset.
constexpr const char* kTotal = "total";
// For counters that only climb until they restart. Home Assistant takes a fall as a new cycle,
// which suits counts that begin again each day; a net value listed this way would have its falls
// misread as restarts.
constexpr const char* kIncreasing = "total_increasing";

// clang-format off
constexpr CatalogueRow kFxRows[] = {
    {"inverter_amps", "Inverter current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "inverter_current", nullptr, "inverter_amps", &FxNum<&FxReadings::inverterAmps>},
    {"charger_amps", "Charger current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "charger_current", nullptr, "charger_amps", &FxNum<&FxReadings::chargerAmps>},
    {"buy_amps", "Buy current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "buy_current", nullptr, "buy_amps", &FxNum<&FxReadings::buyAmps>},
    {"sell_amps", "Sell current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "sell_current", nullptr, "sell_amps", &FxNum<&FxReadings::sellAmps>},
    {"line_amps", "Line current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "line_current", nullptr, "line_amps", &FxNum<&FxReadings::lineAmps>},
    {"line_volts", "Line voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "line_voltage", nullptr, "line_volts", &FxNum<&FxReadings::acInVolts>},
    {"inverter_volts", "Inverter voltage", T::Number, G::Live, U::Volts, 0, kVoltage,
     kMeasurement, "inverter_voltage", nullptr, "inverter_volts",
     &FxNum<&FxReadings::acOutVolts>},
    {"battery_volts", "Battery voltage", T::Number, G::Live, U::Volts, 1, kVoltage, kMeasurement,
     "battery_voltage", nullptr, "battery_volts", &FxNum<&FxReadings::batteryVolts>},
    {"line_watts", "Line power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "line_power", nullptr, "line_watts", &FxNum<&FxReadings::lineWatts>},
    {"charger_watts", "Charger power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "charger_power", nullptr, "charger_watts", &FxNum<&FxReadings::chargerWatts>},
    {"inverter_watts", "Inverter power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "inverter_power", nullptr, "inverter_watts", &FxNum<&FxReadings::inverterWatts>},
    // The line's net energy falls while selling: a total, not a meter.
    {"line_kwh", "Grid net today", T::Number, G::Today, U::KilowattHours, 3, kEnergy, kTotal,
     "line_energy_today", nullptr, nullptr, &FxNum<&FxReadings::lineKwh>},
    {"buy_kwh", "Grid import today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "buy_energy_today", nullptr, nullptr, &FxNum<&FxReadings::buyKwh>},
    {"sell_kwh", "Grid export today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "sell_energy_today", nullptr, nullptr, &FxNum<&FxReadings::sellKwh>},
    {"charger_kwh", "AC charging today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "charger_energy_today", nullptr, nullptr, &FxNum<&FxReadings::chargerKwh>},
    {"inverter_kwh", "Inverter output today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "inverter_energy_today", nullptr, nullptr, &FxNum<&FxReadings::inverterKwh>},
    {"line_amps_max", "Line current max today", T::Number, G::Today, U::Amps, 1, kCurrent,
     kMeasurement, "line_current_max_today", nullptr, nullptr, &FxMax<&FxReadings::lineAmpsMax>},
    {"charger_amps_max", "Charger current max today", T::Number, G::Today, U::Amps, 1, kCurrent,
     kMeasurement, "charger_current_max_today", nullptr, nullptr,
     &FxMax<&FxReadings::chargerAmpsMax>},
    {"inverter_amps_max", "Inverter current max today", T::Number, G::Today, U::Amps, 1,
     kCurrent, kMeasurement, "inverter_current_max_today", nullptr, nullptr,
     &FxMax<&FxReadings::inverterAmpsMax>},
    {"is_230v", "230 V unit", T::Flag, G::Status, U::None, 0, nullptr, nullptr,
     "inverter_230_volt_unit", nullptr, "is_230v", &Fx230V},
    {"operating_mode", "Operating mode", T::Text, G::Status, U::None, 0, nullptr, nullptr,
     nullptr, nullptr, "operating_mode", &FxText<&FxReadings::operatingMode>},
    {"error_mode", "Errors", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "error_mode", &FxText<&FxReadings::errorTexts>},
    {"ac_mode", "AC mode", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "ac_mode", &FxText<&FxReadings::acMode>},
    {"misc_info", "Misc info", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "misc_info", &FxText<&FxReadings::miscInfo>},
    {"warn_mode", "Warnings", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "warn_mode", &FxText<&FxReadings::warnMode>},
};

// Solar production appears twice on purpose: controller_kwh is the controller's own count with one
// decimal, charger_kwh the sum kept here with three. They have separate keys and metric names, so
// neither hides the other. Today rows, and pv_volts_smoothed, have nullptr in the field just
// before the reader, where the other rows repeat their key.
constexpr CatalogueRow kMxRows[] = {
    {"charger_amps", "Charger current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "charger_current", nullptr, "charger_amps", &MxNum<&MxReadings::chargerAmps>},
    // Tenths of amps times tenths of volts.
    {"charger_watts", "Charger power", T::Number, G::Live, U::Watts, 2, kPower, kMeasurement,
     "charger_power", nullptr, "charger_watts", &MxNum<&MxReadings::chargerWatts>},
    {"panel_volts", "PV voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "pv_voltage", nullptr, "panel_volts", &MxNum<&MxReadings::pvVolts>},
    {"panel_amps", "PV current", T::Number, G::Live, U::Amps, 0, kCurrent, kMeasurement,
     "pv_current", nullptr, "panel_amps", &MxNum<&MxReadings::pvAmps>},
    {"panel_watts", "PV power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement, "pv_power",
     nullptr, "panel_watts", &MxPvWatts},
    {"pv_volts_smoothed", "PV voltage smoothed", T::Number, G::Live, U::Volts, 0, kVoltage,
     kMeasurement, "pv_voltage_smoothed", nullptr, nullptr, &MxNum<&MxReadings::pvVoltsSmoothed>},
    {"battery_volts", "Battery voltage", T::Number, G::Live, U::Volts, 1, kVoltage, kMeasurement,
     "battery_voltage", nullptr, "battery_volts", &MxNum<&MxReadings::batteryVolts>},
    // The controller's own counts of its day.
    {"controller_kwh", "Solar production today (controller)", T::Number, G::Live, U::KilowattHours, 1,
     kEnergy, kIncreasing, "controller_energy_today", nullptr, "controller_kwh",
     &MxControllerKwh},
    {"daily_ah", "Charge today (controller)", T::Number, G::Live, U::AmpHours, 0, nullptr,
     kIncreasing, "controller_charge_today", nullptr, "daily_ah", &MxNum<&MxReadings::dailyAh>},
    {"charger_kwh", "Solar production today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "charger_energy_today", nullptr, nullptr, &MxNum<&MxReadings::chargerKwh>},
    {"charger_amps_max", "Charger current max today", T::Number, G::Today, U::Amps, 1, kCurrent,
     kMeasurement, "charger_current_max_today", nullptr, nullptr,
     &MxMax<&MxReadings::chargerAmpsMax>},
    {"panel_amps_max", "PV current max today", T::Number, G::Today, U::Amps, 0, kCurrent,
     kMeasurement, "pv_current_max_today", nullptr, nullptr, &MxMax<&MxReadings::pvAmpsMax>},
    {"panel_volts_max", "PV voltage max today", T::Number, G::Today, U::Volts, 0, kVoltage,
     kMeasurement, "pv_voltage_max_today", nullptr, nullptr, &MxNum<&MxReadings::pvVoltsMax>},
    {"battery_volts_low", "Battery voltage low today", T::Number, G::Today, U::Volts, 1, kVoltage,
     kMeasurement, "battery_voltage_low_today", nullptr, nullptr, &MxBatteryLow},
    {"battery_volts_high", "Battery voltage high today", T::Number, G::Today, U::Volts, 1,
     kVoltage, kMeasurement, "battery_voltage_high_today", nullptr, nullptr, &MxBatteryHigh},
    {"charger_mode", "Charger mode", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr,
     nullptr, "charger_mode", &MxText<&MxReadings::chargerMode>},
    {"aux_output_mode", "Aux output mode", T::Text, G::Status, U::None, 0, nullptr, nullptr,
     nullptr, nullptr, "aux_output_mode", &MxText<&MxReadings::auxMode>},
    {"error_mode", "Errors", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "error_mode", &MxText<&MxReadings::errorMode>},
};

// The three shunts share one metric name per quantity and differ only in the label text, so the
// label must be unique within each such group. Battery charge and discharge exist in two versions,
// the monitor's own (net_in_kwh, net_out_kwh) and the one summed here (charge_kwh, discharge_kwh),
// again under separate metric names.
constexpr CatalogueRow kDcRows[] = {
    {"battery_volts", "Battery voltage", T::Number, G::Live, U::Volts, 1, kVoltage, kMeasurement,
     "battery_voltage", nullptr, "battery_volts", &DcNum<&DcReadings::batteryVolts>},
    {"soc", "State of charge", T::Number, G::Live, U::Percent, 0, kBattery, kMeasurement,
     "state_of_charge", nullptr, "soc", &DcNum<&DcReadings::soc>},
    {"temperature", "Battery temperature", T::Number, G::Live, U::Celsius, 0, "temperature",
     kMeasurement, "battery_temperature", nullptr, "temperature", &DcNum<&DcReadings::tempC>},
    {"net_amps", "Battery current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "battery_current", nullptr, "net_amps", &DcNum<&DcReadings::netAmps>},
    // Tenths of amps times tenths of volts.
    {"net_watts", "Battery power", T::Number, G::Live, U::Watts, 2, kPower, kMeasurement,
     "battery_power", nullptr, "net_watts", &DcNum<&DcReadings::netWatts>},
    {"shunt_a_amps", "Shunt A current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "shunt_current", "shunt=\"A\"", "shunt_a_amps", &DcShunt<0, &DcReadings::shuntAmps>},
    {"shunt_b_amps", "Shunt B current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "shunt_current", "shunt=\"B\"", "shunt_b_amps", &DcShunt<1, &DcReadings::shuntAmps>},
    {"shunt_c_amps", "Shunt C current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "shunt_current", "shunt=\"C\"", "shunt_c_amps", &DcShunt<2, &DcReadings::shuntAmps>},
    // The monitor's own counts, each as last received: they come one a
    // record, in turn. Amp-hours have no class in Home Assistant.
    {"shunt_a_ah", "Shunt A net charge", T::Number, G::Live, U::AmpHours, 0, nullptr, kTotal,
     "shunt_charge", "shunt=\"A\"", "shunt_a_ah", &DcShunt<0, &DcReadings::accumulatedAh>},
    {"shunt_b_ah", "Shunt B net charge", T::Number, G::Live, U::AmpHours, 0, nullptr, kTotal,
     "shunt_charge", "shunt=\"B\"", "shunt_b_ah", &DcShunt<1, &DcReadings::accumulatedAh>},
    {"shunt_c_ah", "Shunt C net charge", T::Number, G::Live, U::AmpHours, 0, nullptr, kTotal,
     "shunt_charge", "shunt=\"C\"", "shunt_c_ah", &DcShunt<2, &DcReadings::accumulatedAh>},
    {"shunt_a_kwh", "Shunt A net energy", T::Number, G::Live, U::KilowattHours, 2, kEnergy,
     kTotal, "shunt_energy", "shunt=\"A\"", "shunt_a_kwh",
     &DcShunt<0, &DcReadings::accumulatedKwh>},
    {"shunt_b_kwh", "Shunt B net energy", T::Number, G::Live, U::KilowattHours, 2, kEnergy,
     kTotal, "shunt_energy", "shunt=\"B\"", "shunt_b_kwh",
     &DcShunt<1, &DcReadings::accumulatedKwh>},
    {"shunt_c_kwh", "Shunt C net energy", T::Number, G::Live, U::KilowattHours, 2, kEnergy,
     kTotal, "shunt_energy", "shunt=\"C\"", "shunt_c_kwh",
     &DcShunt<2, &DcReadings::accumulatedKwh>},
    {"days_since_full", "Time since full", T::Number, G::Live, U::Days, 1, "duration",
     kMeasurement, "time_since_full", nullptr, "days_since_full",
     &DcNum<&DcReadings::daysSinceFull>},
    {"min_soc_today", "State of charge min today", T::Number, G::Live, U::Percent, 0, kBattery,
     kMeasurement, "state_of_charge_min_today", nullptr, "min_soc_today",
     &DcNum<&DcReadings::todayMinSoc>},
    {"net_in_ah", "Charge in today (monitor)", T::Number, G::Live, U::AmpHours, 0, nullptr,
     kIncreasing, "charge_in_today", nullptr, "net_in_ah", &DcNum<&DcReadings::netInAh>},
    {"net_out_ah", "Charge out today (monitor)", T::Number, G::Live, U::AmpHours, 0, nullptr,
     kIncreasing, "charge_out_today", nullptr, "net_out_ah", &DcNum<&DcReadings::netOutAh>},
    {"net_in_kwh", "Battery charge today (monitor)", T::Number, G::Live, U::KilowattHours, 2, kEnergy,
     kIncreasing, "energy_in_today", nullptr, "net_in_kwh", &DcNum<&DcReadings::netInKwh>},
    {"net_out_kwh", "Battery discharge today (monitor)", T::Number, G::Live, U::KilowattHours, 2,
     kEnergy, kIncreasing, "energy_out_today", nullptr, "net_out_kwh",
     &DcNum<&DcReadings::netOutKwh>},
    {"net_battery_ah", "Battery net charge (monitor)", T::Number, G::Live, U::AmpHours, 0,
     nullptr, kTotal, "battery_net_charge", nullptr, "net_battery_ah",
     &DcNum<&DcReadings::netBatteryAh>},
    {"net_battery_kwh", "Battery net energy (monitor)", T::Number, G::Live, U::KilowattHours, 2,
     kEnergy, kTotal, "battery_net_energy", nullptr, "net_battery_kwh",
     &DcNum<&DcReadings::netBatteryKwh>},
    // Summed here from the net current, for every MATE firmware: what an
    // energy dashboard's battery takes.
    {"charge_kwh", "Battery charge today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "battery_charge_energy_today", nullptr, nullptr,
     &DcNum<&DcReadings::chargeKwh>},
    {"discharge_kwh", "Battery discharge today", T::Number, G::Today, U::KilowattHours, 3,
     kEnergy, kIncreasing, "battery_discharge_energy_today", nullptr, nullptr,
     &DcNum<&DcReadings::dischargeKwh>},
    {"soc_low", "State of charge low today", T::Number, G::Today, U::Percent, 0, kBattery,
     kMeasurement, "state_of_charge_low_today", nullptr, nullptr, &DcNum<&DcReadings::socLow>},
    {"soc_high", "State of charge high today", T::Number, G::Today, U::Percent, 0, kBattery,
     kMeasurement, "state_of_charge_high_today", nullptr, nullptr, &DcNum<&DcReadings::socHigh>},
    {"battery_volts_low", "Battery voltage low today", T::Number, G::Today, U::Volts, 1,
     kVoltage, kMeasurement, "battery_voltage_low_today", nullptr, nullptr,
     &DcNum<&DcReadings::batteryLow>},
    {"battery_volts_high", "Battery voltage high today", T::Number, G::Today, U::Volts, 1,
     kVoltage, kMeasurement, "battery_voltage_high_today", nullptr, nullptr,
     &DcNum<&DcReadings::batteryHigh>},
    {"charge_parameters_met", "Charge parameters met", T::Flag, G::Status, U::None, 0, nullptr,
     nullptr, "charge_parameters_met", nullptr, "charge_parameters_met", &DcCharged},
    {"relay", "Relay", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr, "relay",
     &DcRelay},
};

// Apart from is_230v and misc_info, every key of the FX table is found here too, with the same
// metric names, so both kinds of inverter can be read alike. Values of single legs have metric
// names starting with "leg_" and a leg label; kept apart from the unit's totals, they can be added
// up without counting the total as well. The relay row is a flag here, whereas the FLEXnet DC's
// row of that key is a text.
constexpr CatalogueRow kGsRows[] = {
    {"l1_inverter_amps", "L1 inverter current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_inverter_current", "leg=\"1\"", "l1_inverter_amps", &GsLeg<0, &RadianLegReadings::inverterAmps>},
    {"l1_charger_amps", "L1 charger current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_charger_current", "leg=\"1\"", "l1_charger_amps", &GsLeg<0, &RadianLegReadings::chargerAmps>},
    {"l1_buy_amps", "L1 buy current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_buy_current", "leg=\"1\"", "l1_buy_amps", &GsLeg<0, &RadianLegReadings::buyAmps>},
    {"l1_sell_amps", "L1 sell current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_sell_current", "leg=\"1\"", "l1_sell_amps", &GsLeg<0, &RadianLegReadings::sellAmps>},
    {"l1_grid_volts", "L1 grid input voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_grid_input_voltage", "leg=\"1\"", "l1_grid_volts", &GsLeg<0, &RadianLegReadings::gridInVolts>},
    {"l1_gen_volts", "L1 generator input voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_generator_input_voltage", "leg=\"1\"", "l1_gen_volts", &GsLeg<0, &RadianLegReadings::genInVolts>},
    {"l1_output_volts", "L1 output voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_output_voltage", "leg=\"1\"", "l1_output_volts", &GsLeg<0, &RadianLegReadings::outVolts>},
    {"l2_inverter_amps", "L2 inverter current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_inverter_current", "leg=\"2\"", "l2_inverter_amps", &GsLeg<1, &RadianLegReadings::inverterAmps>},
    {"l2_charger_amps", "L2 charger current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_charger_current", "leg=\"2\"", "l2_charger_amps", &GsLeg<1, &RadianLegReadings::chargerAmps>},
    {"l2_buy_amps", "L2 buy current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_buy_current", "leg=\"2\"", "l2_buy_amps", &GsLeg<1, &RadianLegReadings::buyAmps>},
    {"l2_sell_amps", "L2 sell current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "leg_sell_current", "leg=\"2\"", "l2_sell_amps", &GsLeg<1, &RadianLegReadings::sellAmps>},
    {"l2_grid_volts", "L2 grid input voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_grid_input_voltage", "leg=\"2\"", "l2_grid_volts", &GsLeg<1, &RadianLegReadings::gridInVolts>},
    {"l2_gen_volts", "L2 generator input voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_generator_input_voltage", "leg=\"2\"", "l2_gen_volts", &GsLeg<1, &RadianLegReadings::genInVolts>},
    {"l2_output_volts", "L2 output voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "leg_output_voltage", "leg=\"2\"", "l2_output_volts", &GsLeg<1, &RadianLegReadings::outVolts>},
    // The legs summed; the voltages are those of the input in use and of
    // the output, of the first leg.
    {"inverter_amps", "Inverter current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "inverter_current", nullptr, "inverter_amps", &GsNum<&RadianReadings::inverterAmps>},
    {"charger_amps", "Charger current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "charger_current", nullptr, "charger_amps", &GsNum<&RadianReadings::chargerAmps>},
    {"buy_amps", "Buy current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "buy_current", nullptr, "buy_amps", &GsNum<&RadianReadings::buyAmps>},
    {"sell_amps", "Sell current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "sell_current", nullptr, "sell_amps", &GsNum<&RadianReadings::sellAmps>},
    {"line_amps", "Line current", T::Number, G::Live, U::Amps, 1, kCurrent, kMeasurement,
     "line_current", nullptr, "line_amps", &GsNum<&RadianReadings::lineAmps>},
    {"line_volts", "Line voltage", T::Number, G::Live, U::Volts, 0, kVoltage, kMeasurement,
     "line_voltage", nullptr, "line_volts", &GsNum<&RadianReadings::acInVolts>},
    {"inverter_volts", "Inverter voltage", T::Number, G::Live, U::Volts, 0, kVoltage,
     kMeasurement, "inverter_voltage", nullptr, "inverter_volts",
     &GsNum<&RadianReadings::acOutVolts>},
    {"battery_volts", "Battery voltage", T::Number, G::Live, U::Volts, 1, kVoltage, kMeasurement,
     "battery_voltage", nullptr, "battery_volts", &GsNum<&RadianReadings::batteryVolts>},
    {"line_watts", "Line power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "line_power", nullptr, "line_watts", &GsNum<&RadianReadings::lineWatts>},
    {"charger_watts", "Charger power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "charger_power", nullptr, "charger_watts", &GsNum<&RadianReadings::chargerWatts>},
    {"inverter_watts", "Inverter power", T::Number, G::Live, U::Watts, 0, kPower, kMeasurement,
     "inverter_power", nullptr, "inverter_watts", &GsNum<&RadianReadings::inverterWatts>},
    // The inverter's own counts of its day, as last received.
    {"unit_buy_kwh", "Grid import today (inverter)", T::Number, G::Live, U::KilowattHours, 1,
     kEnergy, kIncreasing, "unit_buy_energy_today", nullptr, "unit_buy_kwh",
     &GsNum<&RadianReadings::unitBuyKwh>},
    {"unit_sell_kwh", "Grid export today (inverter)", T::Number, G::Live, U::KilowattHours, 1,
     kEnergy, kIncreasing, "unit_sell_energy_today", nullptr, "unit_sell_kwh",
     &GsNum<&RadianReadings::unitSellKwh>},
    {"unit_output_kwh", "Inverter output today (inverter)", T::Number, G::Live,
     U::KilowattHours, 1, kEnergy, kIncreasing, "unit_output_energy_today", nullptr,
     "unit_output_kwh", &GsNum<&RadianReadings::unitOutKwh>},
    {"unit_charger_kwh", "AC charging today (inverter)", T::Number, G::Live, U::KilowattHours, 1,
     kEnergy, kIncreasing, "unit_charger_energy_today", nullptr, "unit_charger_kwh",
     &GsNum<&RadianReadings::unitChargerKwh>},
    // Summed here, as for an FX.
    {"line_kwh", "Grid net today", T::Number, G::Today, U::KilowattHours, 3, kEnergy, kTotal,
     "line_energy_today", nullptr, nullptr, &GsNum<&RadianReadings::lineKwh>},
    {"buy_kwh", "Grid import today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "buy_energy_today", nullptr, nullptr, &GsNum<&RadianReadings::buyKwh>},
    {"sell_kwh", "Grid export today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "sell_energy_today", nullptr, nullptr, &GsNum<&RadianReadings::sellKwh>},
    {"charger_kwh", "AC charging today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "charger_energy_today", nullptr, nullptr, &GsNum<&RadianReadings::chargerKwh>},
    {"inverter_kwh", "Inverter output today", T::Number, G::Today, U::KilowattHours, 3, kEnergy,
     kIncreasing, "inverter_energy_today", nullptr, nullptr,
     &GsNum<&RadianReadings::inverterKwh>},
    {"line_amps_max", "Line current max today", T::Number, G::Today, U::Amps, 1, kCurrent,
     kMeasurement, "line_current_max_today", nullptr, nullptr,
     &GsMax<&RadianReadings::lineAmpsMax>},
    {"charger_amps_max", "Charger current max today", T::Number, G::Today, U::Amps, 1, kCurrent,
     kMeasurement, "charger_current_max_today", nullptr, nullptr,
     &GsMax<&RadianReadings::chargerAmpsMax>},
    {"inverter_amps_max", "Inverter current max today", T::Number, G::Today, U::Amps, 1,
     kCurrent, kMeasurement, "inverter_current_max_today", nullptr, nullptr,
     &GsMax<&RadianReadings::inverterAmpsMax>},
    {"operating_mode", "Operating mode", T::Text, G::Status, U::None, 0, nullptr, nullptr,
     nullptr, nullptr, "operating_mode", &GsText<&RadianReadings::operatingMode>},
    {"error_mode", "Errors", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "error_mode", &GsText<&RadianReadings::errorTexts>},
    {"warn_mode", "Warnings", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "warn_mode", &GsText<&RadianReadings::warnTexts>},
    {"ac_mode", "AC mode", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "ac_mode", &GsText<&RadianReadings::acMode>},
    {"ac_input", "AC input", T::Text, G::Status, U::None, 0, nullptr, nullptr, nullptr, nullptr,
     "ac_input", &GsText<&RadianReadings::acInput>},
    {"aux_output", "Aux output", T::Flag, G::Status, U::None, 0, nullptr, nullptr,
     "aux_output_on", nullptr, "aux_output", &GsAux},
    {"relay", "Relay closed", T::Flag, G::Status, U::None, 0, nullptr, nullptr, "relay_closed",
     nullptr, "relay", &GsRelay},
};
// clang-format on

constexpr KindCatalogue kKinds[] = {
    {DeviceKind::FX, "fx", "FX", kFxRows},
    {DeviceKind::MX, "mx", "MX/FLEXmax", kMxRows},
    {DeviceKind::DC, "dc", "FLEXnet DC", kDcRows},
    {DeviceKind::Radian, "gs", "Radian", kGsRows},
};

} // namespace

// Gives the short symbol for display. The switch has no default, so a compiler that checks enum
// switches can point out a unit added later but not handled here.
const char* UnitSymbol(ReadingUnit u) {
    switch (u) {
    case U::Volts:
        return "V";
    case U::Amps:
        return "A";
    case U::Watts:
        return "W";
    case U::KilowattHours:
        return "kWh";
    case U::AmpHours:
        return "Ah";
    case U::Percent:
        return "%";
    case U::Celsius:
        // The degree sign is written as an escape, so the source file stays plain ASCII.
        return "\u00b0C";
    case U::Days:
        return "d";
    case U::Hertz:
        return "Hz";
    case U::None:
        break;
    }
    // Reached for None. It is an empty string and not a null pointer, so the symbol can be
    // appended without a check.
    return "";
}

// Maps a display unit to a base unit as metric systems such as Prometheus prefer: the name suffix,
// the factor to multiply by, and how many more decimals the result needs. MetricName uses the
// suffix and MetricValue the other two, so suffix and factor must be changed together.
MetricUnit MetricUnitOf(ReadingUnit u) {
    switch (u) {
    case U::Volts:
        return {"volts", 1.0, 0};
    case U::Amps:
        return {"amperes", 1.0, 0};
    case U::Watts:
        return {"watts", 1.0, 0};
    case U::KilowattHours:
        // 1 kWh is 1000 W for 3600 s, hence 3,600,000 J.
        return {"joules", 3.6e6, 0};
    case U::AmpHours:
        // One ampere for an hour of 3600 s is 3600 C.
        return {"coulombs", 3600.0, 0};
    case U::Percent:
        // Dividing by 100 moves two digits behind the point, hence two extra decimals. A charge of
        // 87 % becomes 0.87; rounded to the row's own 0 decimals it would end up as 1.
        return {"ratio", 0.01, 2};
    case U::Celsius:
        return {"celsius", 1.0, 0};
    case U::Days:
        // A day has 86,400 s, so 2.5 days since full become 216,000 s.
        return {"seconds", 86400.0, 0};
    case U::Hertz:
        return {"hertz", 1.0, 0};
    case U::None:
        break;
    }
    // The empty suffix tells MetricName to add nothing, and the factor of 1 leaves the number as
    // it is.
    return {"", 1.0, 0};
}

// Searches the short kind table from the front. The reference points into a constant static table,
// so it stays valid for the whole run and the caller owns nothing.
const KindCatalogue& CatalogueOf(DeviceKind kind) {
    for (const KindCatalogue& k : kKinds)
        if (k.kind == kind)
            return k;
    // A kind without an entry gets the first one, the FX catalogue, so the caller always has a
    // usable reference. A new kind needs its entry in kKinds, or its devices would be read with FX
    // rows.
    return kKinds[0];
}

// The span views the static table itself, in its order FX, MX, DC, Radian; nothing is copied and
// it never dangles.
std::span<const KindCatalogue> Catalogues() {
    return kKinds;
}

// Rounds to a number of decimals, halves away from zero: 12.25 to one decimal becomes 122.5, then
// 123, then 12.3.
double RoundTo(double x, int decimals) {
    // NaN and infinity are handed back as they came, since no rounding applies to them.
    if (!std::isfinite(x))
        return x;
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(x * scale) / scale;
    // Small negative values round to minus zero: -0.04 to one decimal gives round(-0.4), which is
    // -0. That compares equal to 0.0, so the plain zero is returned in its place.
    return r == 0.0 ? 0.0 : r; // no "-0"
}

// The common way to read a row: the reader fetches the raw value and the row's precision is
// applied here, so readers need not round.
CatalogueValue ValueOf(const CatalogueRow& row, const DeviceReadings& r) {
    // The pointer is called without a check, so each row must name a reader.
    CatalogueValue v = row.read(r);
    // get_if yields null for a text, a flag or no value, and these pass through untouched.
    if (double* x = std::get_if<double>(&v))
        *x = RoundTo(*x, row.precision);
    return v;
}

// Joins prefix, metric name and unit suffix: battery_volts gives "kestrano_battery_voltage_volts"
// and soc gives "kestrano_state_of_charge_ratio". The label is not part of the name, so shunts A,
// B and C all give "kestrano_shunt_current_amperes" and the caller has to add the label to tell
// them apart.
std::string MetricName(const CatalogueRow& row) {
    // Rows without a metric name, such as the text rows, fall back to their key.
    std::string name = std::string("kestrano_") + (row.metric ? row.metric : row.key);
    const MetricUnit u = MetricUnitOf(row.unit);
    // Flags and texts have no unit; the test keeps a trailing underscore off their names.
    if (*u.suffix != '\0')
        name += std::string("_") + u.suffix;
    return name;
}

// Converts a row's value to the base unit that MetricName announces, so the two belong together
// for the same row.
double MetricValue(const CatalogueRow& row, double value) {
    const MetricUnit u = MetricUnitOf(row.unit);
    // The inner rounding makes the metric agree with what ValueOf shows, and does no harm if the
    // value is already rounded. The outer one clears binary noise left by the factor. With three
    // decimals, 1.2344 kWh becomes 1.234 and then 4,442,400 J.
    return RoundTo(RoundTo(value, row.precision) * u.factor, row.precision + u.extraDecimals);
}

// Names the model as closely as the readings allow, and falls back to a general name for the kind
// while the telling field is missing.
std::string ModelName(const DeviceReadings& r) {
    switch (r.kind) {
    case DeviceKind::FX:
        return "FX";
    case DeviceKind::MX:
        // flexmax has three states: the first test asks whether it is known at all, the
        // dereference on the next line what it says. Testing it once would take a known "no" for a
        // "yes".
        if (r.mx && r.mx->flexmax)
            return *r.mx->flexmax ? "FLEXmax" : "MX60";
        // Until the model is known, the catalogue's name covering both is used.
        return CatalogueOf(DeviceKind::MX).name;
    case DeviceKind::Radian:
        // Form code 2 gives the split-phase name and 3, tested next, gives FXR. Any other code, or
        // no Radian part at all, ends at the plain "Radian".
        if (r.gs && r.gs->formCode == 2)
            return "Radian (split-phase)";
        if (r.gs && r.gs->formCode == 3)
            return "FXR";
        return "Radian";
    case DeviceKind::DC:
        break;
    }
    // Reached by the DC kind through its break, and by any value the switch does not list, so a
    // new kind needs its own case above.
    return "FLEXnet DC";
}

} // namespace kestrano::monitors

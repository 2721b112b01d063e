/*
 * Formats stored readings as the texts of the status lines. A reading is optional, and one that
 * has not come yields kUnsetLabel, so a label can be built before the first record too. The label
 * functions work only from the struct passed in and keep no state.
 */
#include "monitors/DeviceReadings.h"

#include "text/Text.h"

namespace kestrano::monitors {

namespace {

std::string Label(const char* caption, const std::optional<std::string>& value) {
    return value ? caption + *value : kUnsetLabel;
}

} // namespace

std::string FxOperatingModeLabel(const FxReadings& r) {
    return Label("Operating Mode: ", r.operatingMode);
}
std::string FxErrorModeLabel(const FxReadings& r) {
    return Label("Error Mode: ", r.errorMode);
}
std::string FxAcModeLabel(const FxReadings& r) {
    return Label("AC Mode: ", r.acMode);
}
std::string FxMiscInfoLabel(const FxReadings& r) {
    return Label("Misc Info: ", r.miscInfo);
}
std::string FxWarnModeLabel(const FxReadings& r) {
    return Label("Warn Mode: ", r.warnMode);
}
std::string MxAuxModeLabel(const MxReadings& r) {
    return Label("Aux Output Mode: ", r.auxMode);
}
std::string MxErrorModeLabel(const MxReadings& r) {
    return Label("Error Mode: ", r.errorMode);
}
std::string MxChargerModeLabel(const MxReadings& r) {
    return Label("Charger Mode: ", r.chargerMode);
}
std::string MxMaxChargerAmpsLabel(const MxReadings& r) {
    if (!r.shownChargerAmpsMax)
        return kUnsetLabel;
    return "Max Chrgr Amps: " + text::FloatText(*r.shownChargerAmpsMax);
}
// No blank after "Low:" and "High:".
std::string MxBatteryRangeLabel(const MxReadings& r) {
    // Both ends are needed; half a range would read as a complete one.
    if (!r.shownBatteryLow || !r.shownBatteryHigh)
        return kUnsetLabel;
    return "Battery Low:" + text::FloatText(*r.shownBatteryLow) +
           " High:" + text::FloatText(*r.shownBatteryHigh);
}

std::string DcSocLabel(const DcReadings& r) {
    if (!r.soc)
        return kUnsetLabel;
    // Bit 0 of statusFlags adds the ending; as long as no flags came, the percentage stands alone.
    const bool charged = r.statusFlags && (*r.statusFlags & 1) != 0;
    return "State of Charge: " + text::IntText(*r.soc) + "%" + (charged ? " (charged)" : "");
}
std::string DcTempLabel(const DcReadings& r) {
    // tempCode tells whether the field came at all, tempC whether there is a temperature to show:
    // a code without tempC gives "n/a".
    if (!r.tempCode)
        return kUnsetLabel;
    return "Battery Temp: " + (r.tempC ? text::IntText(*r.tempC) + " C" : std::string("n/a"));
}
std::string DcDaysSinceFullLabel(const DcReadings& r) {
    if (!r.daysSinceFull)
        return kUnsetLabel;
    return "Days Since Full: " + text::FloatText(*r.daysSinceFull);
}
std::string DcMinSocLabel(const DcReadings& r) {
    if (!r.todayMinSoc)
        return kUnsetLabel;
    return "Min SOC Today: " + text::FloatText(*r.todayMinSoc) + "%";
}
std::optional<std::string> DcRelayText(const DcReadings& r) {
    if (!r.statusFlags)
        return std::nullopt;
    // The bit of value 4 is the relay's state, that of value 2 its mode: flags 6 give "Closed,
    // Auto", flags 1 give "Open, Manual".
    const int f = *r.statusFlags;
    return std::string((f & 4) != 0 ? "Closed" : "Open") + ", " +
           ((f & 2) != 0 ? "Auto" : "Manual");
}
std::string DcRelayLabel(const DcReadings& r) {
    return Label("Relay: ", DcRelayText(r));
}

double AsShown(double x) {
    // Going through the text gives the chart the same rounding as the grid cells, which use
    // FloatText too.
    return text::StrToFloat(text::FloatText(x));
}

} // namespace kestrano::monitors

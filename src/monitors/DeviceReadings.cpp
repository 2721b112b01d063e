#include "monitors/DeviceReadings.h"

#include "text/Text.h"

namespace kestrano {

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
    return "Max Chrgr Amps: " + FloatText(*r.shownChargerAmpsMax);
}
// No blank after "Low:" and "High:".
std::string MxBatteryRangeLabel(const MxReadings& r) {
    if (!r.shownBatteryLow || !r.shownBatteryHigh)
        return kUnsetLabel;
    return "Battery Low:" + FloatText(*r.shownBatteryLow) +
           " High:" + FloatText(*r.shownBatteryHigh);
}

double AsShown(double x) {
    return StrToFloat(FloatText(x));
}

} // namespace kestrano

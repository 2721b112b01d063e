#include "web/Json.h"

#include <nlohmann/json.hpp>

namespace kestrano::web {

namespace {
struct UnitNames {
    Unit unit;
    const char* symbol;
    const char* suffix;
};
constexpr UnitNames kUnits[] = {
    {Unit::Volts, "V", "volts"},           {Unit::Amps, "A", "amps"},
    {Unit::Watts, "W", "watts"},           {Unit::KilowattHours, "kWh", "kwh"},
    {Unit::Hertz, "Hz", "hertz"},          {Unit::Percent, "%", "percent"},
    {Unit::Celsius, "\u00b0C", "celsius"}, {Unit::AmpHours, "Ah", "amp_hours"}};
const UnitNames* Names(Unit u) {
    for (const auto& n : kUnits)
        if (n.unit == u)
            return &n;
    return nullptr;
}
} // namespace

const char* UnitSymbol(Unit u) {
    return Names(u) != nullptr ? Names(u)->symbol : "";
}
const char* UnitMetricSuffix(Unit u) {
    return Names(u) != nullptr ? Names(u)->suffix : "";
}

namespace {

using nlohmann::json;

json ReadingsJson(const std::vector<Reading>& rs) {
    json a = json::array();
    for (const auto& r : rs)
        a.push_back(
            {{"key", r.key}, {"label", r.label}, {"unit", UnitSymbol(r.unit)}, {"value", r.value}});
    return a;
}

json LinkJson(const LinkState& l) {
    return {{"enabled", l.enabled}, {"connected", l.connected}, {"text", l.text}};
}

json Device(const DeviceSnapshot& d) {
    json status = json::array();
    for (const auto& s : d.status)
        status.push_back({{"key", s.key}, {"label", s.label}, {"value", s.value}});
    json j = {{"address", std::string(1, d.address)},
              {"kind", d.kind},
              {"live", ReadingsJson(d.live)},
              {"status", status},
              {"today", ReadingsJson(d.today)},
              {"lastRecord", d.lastRecordText},
              {"lastRecordUnix", nullptr},
              {"silent", d.silent},
              {"silenceText", d.silenceText},
              {"records", d.records},
              {"conversionErrors", d.conversionErrors}};
    if (d.lastRecordUnix)
        j["lastRecordUnix"] = *d.lastRecordUnix;
    return j;
}

// Text replaced where it is not valid UTF-8, so that a stray byte of a
// status text never makes the whole answer fail.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string DeviceJson(const DeviceSnapshot& d) {
    return Dump(Device(d));
}

std::string SnapshotJson(const Snapshot& s) {
    json devices = json::array();
    for (const auto& d : s.devices)
        devices.push_back(Device(d));
    return Dump({{"now", s.nowUnix},
                 {"stargate", LinkJson(s.stargate)},
                 {"mqtt", LinkJson(s.mqtt)},
                 {"devices", devices}});
}

std::string DaySeriesJson(const DaySeries& d) {
    json series = json::array();
    for (const auto& s : d.series) {
        json points = json::array();
        for (const auto& p : s.points)
            points.push_back({p.seconds, p.value});
        series.push_back(
            {{"key", s.key}, {"label", s.label}, {"unit", UnitSymbol(s.unit)}, {"points", points}});
    }
    return Dump({{"date", d.date}, {"series", series}});
}

std::string EnergyRowsJson(const std::vector<EnergyRow>& rows) {
    json a = json::array();
    for (const auto& r : rows)
        a.push_back({{"period", r.period}, {"energies", ReadingsJson(r.energies)}});
    return Dump(a);
}

} // namespace kestrano::web

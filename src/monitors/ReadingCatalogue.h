#pragma once
// The one list of what each device kind publishes: a row per value, with
// everything an output needs to write it (key, label, unit, decimals, Home
// Assistant's classes, the metric's name, the CSV column) and how to read it
// from the monitor's readings. MQTT, the JSON API, the metrics, the day-log
// CSV and the web pages are all written from these rows, so a new value is
// one row here. The desktop's grid and labels keep their own texts.

#include "monitors/DeviceReadings.h"

#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kestrano::monitors {

// Units of the values a device reports.
enum class ReadingUnit {
    None,
    Volts,
    Amps,
    Watts,
    KilowattHours,
    AmpHours,
    Percent,
    Celsius,
    Days,
    Hertz
};

// "V", "A", "W", "kWh", "Ah", "%", "°C", "d", "Hz"; "" for none.
const char* UnitSymbol(ReadingUnit u);

// A metric is written in base units: the suffix of its name and what a
// value in the row's unit is multiplied by ("joules", 3.6e6 for kWh).
struct MetricUnit {
    const char* suffix; // "" for none
    double factor;
    int extraDecimals; // decimals the factor adds (a percent as a ratio: 2)
};
MetricUnit MetricUnitOf(ReadingUnit u);

// Where a value stands: the last record's, the running day's (summed or
// largest here, reset at midnight), or a state in words.
enum class ReadingGroup { Live, Today, Status };

enum class ValueType { Number, Text, Flag };

// No value (nothing received yet, a shunt switched off), a number, a text,
// or yes/no.
using CatalogueValue = std::variant<std::monostate, double, std::string, bool>;

struct CatalogueRow {
    const char* key;   // unique within a kind: the MQTT state key and API key
    const char* label; // pages and Home Assistant's entity name
    ValueType type;
    ReadingGroup group;
    ReadingUnit unit;
    int precision;           // decimals a number is written with
    const char* deviceClass; // Home Assistant's; null for none
    const char* stateClass;  // Home Assistant's; null for none (texts, flags)
    // The metric's name between "kestrano_" and the unit's suffix, and a
    // label that tells rows of one name apart (`shunt="A"`); null for none.
    const char* metric;
    const char* metricLabel;
    const char* csvColumn; // null: not in the day log's CSV
    CatalogueValue (*read)(const DeviceReadings&);
};

struct KindCatalogue {
    DeviceKind kind;
    const char* token; // "fx", "mx", "dc", "gs"
    const char* name;  // the kind's one name: "FX", "MX/FLEXmax", "FLEXnet DC"
    std::span<const CatalogueRow> rows;
};

const KindCatalogue& CatalogueOf(DeviceKind kind);
std::span<const KindCatalogue> Catalogues();

// The row's value in the readings, numbers rounded to its precision.
CatalogueValue ValueOf(const CatalogueRow& row, const DeviceReadings& r);
// The full metric name: "kestrano_" + metric + "_" + suffix.
std::string MetricName(const CatalogueRow& row);
// A number of the row as the metric carries it: in base units, rounded.
double MetricValue(const CatalogueRow& row, double value);

// `x` to `decimals` places, the nearest double to the decimal number.
double RoundTo(double x, int decimals);

// The model as the records show it: "FX", "FLEXmax" or "MX60" ("MX/FLEXmax"
// until a record tells them apart), "FLEXnet DC", "Radian", "Radian
// (split-phase)" or "FXR".
std::string ModelName(const DeviceReadings& r);

} // namespace kestrano::monitors

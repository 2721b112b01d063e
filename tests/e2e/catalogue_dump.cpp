// catalogue_dump: what the decoder makes of records, row by row of the
// device kinds' catalogues, for the end-to-end test to hold the program's
// outputs against.
//
//   catalogue_dump rows                   every kind's rows, as JSON
//   catalogue_dump live APPDIR DIVISOR    records on stdin ("0,00,...")
//   catalogue_dump replay APPDIR          day-log entries on stdin ("hh:mm,0,00,...")
//
// For each record one JSON line: the address, the model and, per row, the
// value and the metric's value after that record, taken by one monitor per
// address as the program's own (live) or a day log's viewer (replay) takes
// it, with the settings of APPDIR's solvik.ini. Nothing is written there.

#include "Fakes.h"
#include "Stamp.h"
#include "history/LogReplay.h"
#include "monitors/MonitorFactory.h"
#include "monitors/ReadingCatalogue.h"
#include "tools/CommandSupport.h"

#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

using namespace kestrano;
using nlohmann::json;

namespace {

const char* Name(monitors::ValueType t) {
    switch (t) {
    case monitors::ValueType::Number:
        return "number";
    case monitors::ValueType::Text:
        return "text";
    case monitors::ValueType::Flag:
        break;
    }
    return "flag";
}

const char* Name(monitors::ReadingGroup g) {
    switch (g) {
    case monitors::ReadingGroup::Live:
        return "live";
    case monitors::ReadingGroup::Today:
        return "today";
    case monitors::ReadingGroup::Status:
        break;
    }
    return "status";
}

json OrNull(const char* s) {
    return s ? json(s) : json(nullptr);
}

json Rows() {
    json out = json::array();
    for (const monitors::KindCatalogue& k : monitors::Catalogues())
        for (const monitors::CatalogueRow& r : k.rows)
            out.push_back({{"kind", k.token},
                           {"key", r.key},
                           {"label", r.label},
                           {"type", Name(r.type)},
                           {"group", Name(r.group)},
                           {"unit", monitors::UnitSymbol(r.unit)},
                           {"precision", r.precision},
                           {"metric", r.metric ? json(monitors::MetricName(r)) : json(nullptr)},
                           {"metricLabel", OrNull(r.metricLabel)},
                           {"deviceClass", OrNull(r.deviceClass)},
                           {"stateClass", OrNull(r.stateClass)},
                           {"csv", OrNull(r.csvColumn)}});
    return out;
}

json Values(const monitors::DeviceMonitor& w) {
    const monitors::DeviceReadings r = w.Readings();
    json values = json::object(), metrics = json::object();
    for (const monitors::CatalogueRow& row : monitors::CatalogueOf(r.kind).rows) {
        const monitors::CatalogueValue v = monitors::ValueOf(row, r);
        if (const double* x = std::get_if<double>(&v)) {
            values[row.key] = *x;
            metrics[row.key] = monitors::MetricValue(row, *x);
        } else if (const std::string* t = std::get_if<std::string>(&v)) {
            values[row.key] = *t;
        } else if (const bool* b = std::get_if<bool>(&v)) {
            values[row.key] = *b;
            metrics[row.key] = *b ? 1 : 0;
        } else {
            values[row.key] = nullptr;
        }
    }
    return {{"address", std::string(1, w.Address())},
            {"model", monitors::ModelName(r)},
            {"values", values},
            {"metrics", metrics}};
}

int Run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rows") {
        std::cout << Rows().dump() << "\n";
        return 0;
    }
    const bool replay = mode == "replay";
    if ((!replay && mode != "live") || argc < (replay ? 3 : 4)) {
        std::cerr << "usage: catalogue_dump rows | live APPDIR DIVISOR | replay APPDIR\n";
        return 2;
    }
    settings::RunTime rt = tools::LoadToolRunTime(argv[2]);
    if (!replay)
        rt.energyDivisor = std::stod(argv[3]);
    fakes::FakeClock clock;
    clock.Set({2004, 3, 19, 12, 0, 1, 0});
    std::map<char, std::unique_ptr<monitors::DeviceMonitor>> monitors;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int hour = 12, minute = 0;
        if (replay) {
            // "hh:mm," and the record, as a day log's entry holds it.
            if (line.size() < 8)
                continue;
            hour = std::stoi(line.substr(0, 2));
            minute = std::stoi(line.substr(3, 2));
            line = line.substr(6);
        }
        if (line.size() < 2)
            continue;
        const char address = line[0];
        auto& w = monitors[address];
        if (!w) {
            w = replay ? monitors::CreateReplayMonitor(rt, clock, address,
                                                       {.name = "dump", .when = "dump"})
                       : monitors::CreateMonitor(rt, clock, address);
            w->SetKeepsStats(false);
            w->theLog.SetEnabled(false);
        }
        // Second 1: no flush, no save, no new day in the schedule.
        json out;
        try {
            w->TakeRecord(line.substr(2, 255), fakes::At(*w, hour, minute, replay ? 0 : 1));
            out = Values(*w);
        } catch (const std::exception& e) {
            out = {{"address", std::string(1, address)}, {"error", e.what()}};
        }
        std::cout << out.dump() << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "catalogue_dump: " << e.what() << "\n";
        return 1;
    }
}

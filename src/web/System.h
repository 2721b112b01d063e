#pragma once
// The whole system's energies: today from the devices' running sums, the
// days before from their "-Days" lists, summed over the devices of a kind.
// Built from the same questions the device pages ask, so it reads nothing
// the other answers do not.

#include "web/Dashboard.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrano::web {

// Energies of the system in one period, in kWh; empty where no device of the
// system counts it (no charge controller: no production; no FLEXnet DC: no
// battery counts). Grid import and export of a day before today come from
// the inverters' entries kept beside their day lists; a period one of whose
// inverter days has none (closed by a program that keeps the net only) has
// none either, rather than a part.
struct SystemFigures {
    std::string period;                // "YYYY-MM-DD" or "YYYY-MM"
    std::optional<double> production;  // charge controllers' output
    std::optional<double> consumption; // inverters' AC output
    std::optional<double> gridImport;
    std::optional<double> gridExport;
    std::optional<double> gridNet; // import minus export
    std::optional<double> batteryCharge;
    std::optional<double> batteryDischarge;
    // An inverter's day in it has its line's net only.
    bool gridUnsplit = false;
};

struct SystemTotals {
    SystemFigures today;
    SystemFigures month;             // this month to date, today included
    std::vector<SystemFigures> days; // the last 7 days, oldest first, today last
    // Devices whose lists could not be read; their share is missing.
    std::vector<std::string> missing;
};

// The number of days the week's bars show.
inline constexpr int kSystemDays = 7;

// `today` is the local date of the snapshot's clock, "YYYY-MM-DD".
SystemTotals BuildSystemTotals(const DashboardData& data, const Snapshot& snap,
                               const std::string& today);

// The days of the devices' lists, newest first, the running day's from the
// snapshot; the charge controllers' production by month from their month
// records, oldest first (the only system figure those records keep).
struct SystemHistory {
    std::vector<SystemFigures> days;
    std::vector<SystemFigures> months;
    std::vector<std::string> missing;
};

SystemHistory BuildSystemHistory(const DashboardData& data, const Snapshot& snap,
                                 const std::string& today);

// Local date of a Unix time, "YYYY-MM-DD".
std::string LocalDateOf(std::int64_t unix);

std::string SystemTotalsJson(const SystemTotals& t);
std::string SystemHistoryJson(const SystemHistory& h);

} // namespace kestrano::web

#pragma once
// JSON texts of the API's answers.

#include "web/Dashboard.h"

#include <string>
#include <vector>

namespace kestrano::web {

std::string SnapshotJson(const Snapshot& s);
std::string DeviceJson(const DeviceSnapshot& d);
std::string DaySeriesJson(const DaySeries& d);
std::string EnergyRowsJson(const std::vector<EnergyRow>& rows);

} // namespace kestrano::web

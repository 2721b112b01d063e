#pragma once
// JSON texts of the API's answers.

#include "web/Dashboard.h"

#include <string>
#include <vector>

namespace kestrano::web {

std::string SnapshotJson(const Snapshot& s);
// One device; `commands`: whether this dashboard takes commands for it
// (an FX, control on, a token set).
std::string DeviceJson(const DeviceSnapshot& d, bool commands = false);
std::string DaySeriesJson(const DaySeries& d);
std::string EnergyRowsJson(const std::vector<EnergyRow>& rows);

} // namespace kestrano::web

#pragma once
// The Prometheus text exposition of a snapshot.

#include "web/Dashboard.h"

#include <string>
#include <string_view>

namespace kestrano::web {

std::string MetricsText(const Snapshot& s);

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view v);
// A key reduced to [a-z0-9_], for a metric name.
std::string MetricKey(std::string_view key);

} // namespace kestrano::web

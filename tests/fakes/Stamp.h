#pragma once
// The stamp of a record at a time of the window's running day: what the
// window's own clock would give a record of that second.

#include "monitors/DeviceMonitor.h"
#include "text/Text.h"

namespace kestrano::fakes {

inline text::DateTime At(const monitors::DeviceMonitor& w, int hour, int minute, int second) {
    return {w.Year(), w.Month(), w.Day(), hour, minute, second, 0};
}

} // namespace kestrano::fakes

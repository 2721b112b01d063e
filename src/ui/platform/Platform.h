#pragma once
// What the system asks of its platform. The Qt layer implements these for
// real; tests/fakes holds in-memory versions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/Text.h"

namespace kestrano::ui {

class Clock {
  public:
    virtual ~Clock() = default;
    // Local wall time with milliseconds.
    virtual DateTime Now() const = 0;
    // Monotonic milliseconds; wraps only as a 64-bit value does.
    virtual std::uint64_t TickMs() const = 0;
};

// A periodic timer delivering ticks on the program's thread.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    // An enabled timer with an interval of 0 never ticks.
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    std::function<void()> onTick;
};

// The default error report of the event boundary, and short user messages.
class Messages {
  public:
    virtual ~Messages() = default;
    virtual void ReportError(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

} // namespace kestrano::ui

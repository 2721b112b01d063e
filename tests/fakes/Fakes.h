#pragma once
// In-memory platform for tests: a clock that a test sets, timers it fires by
// hand, and a message sink that records every text.

#include <string>
#include <vector>

#include "ui/platform/Platform.h"

namespace kestrano::fakes {

class FakeClock : public ui::Clock {
  public:
    FakeClock() = default;
    explicit FakeClock(DateTime t) : now_(t) {}
    DateTime Now() const override { return now_; }
    std::uint64_t TickMs() const override { return tick_; }

    void Set(DateTime t) { now_ = t; }
    void SetTime(int h, int m, int s, int ms = 0) {
        now_.hour = h;
        now_.minute = m;
        now_.second = s;
        now_.msec = ms;
    }
    // Moves the wall time and the tick forward; crosses midnight and months.
    void Advance(std::uint64_t ms);
    void SetTick(std::uint64_t t) { tick_ = t; }

  private:
    DateTime now_{2004, 3, 19, 10, 0, 0, 0};
    std::uint64_t tick_ = 1000;
};

class FakeTimer : public ui::Timer {
  public:
    void SetInterval(int ms) override { interval_ = ms; }
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override { enabled_ = on; }
    bool Enabled() const override { return enabled_; }
    // Ticks once if the timer would: enabled and with a period.
    bool Fire() {
        if (!enabled_ || interval_ <= 0 || !onTick)
            return false;
        onTick();
        return true;
    }

  private:
    int interval_ = 0;
    bool enabled_ = false;
};

class RecordingMessages : public ui::Messages {
  public:
    void ReportError(const std::string& text) override { errors.push_back(text); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> errors;
    std::vector<std::string> messages;
};

int DaysInMonth(int year, int month);

} // namespace kestrano::fakes

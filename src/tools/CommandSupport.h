#pragma once
// Pieces the history tools' command-line entries share: the wall clock, a
// message sink on a stream, the run-time values read from solvik.ini, and
// the device argument.

#include "settings/Settings.h"
#include "ui/platform/Platform.h"

#include <ostream>
#include <string>

namespace kestrano {

// Local wall time from the system.
class SystemClock : public ui::Clock {
  public:
    DateTime Now() const override;
    std::uint64_t TickMs() const override;
};

// User messages and error reports as lines on one stream, counted.
class StreamMessages : public ui::Messages {
  public:
    explicit StreamMessages(std::ostream& out) : out_(out) {}
    void ReportError(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    int count = 0;

  private:
    std::ostream& out_;
};

// appDir with a trailing '/', and the general settings of its solvik.ini
// (the StarGate password is not needed here and stays at its default).
RunTime LoadToolRunTime(const std::string& appDir);

// A single address character of a device; false for anything else.
bool ParseDeviceArg(const std::string& arg, char& address);

} // namespace kestrano

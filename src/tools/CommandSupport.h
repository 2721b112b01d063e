#pragma once
// Pieces the history tools' command-line entries share: the wall clock, a
// message sink on a stream, the run-time values read from solvik.ini, and
// the device argument.

#include "platform/Platform.h"
#include "settings/Settings.h"

#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

// Local wall time from the system.
class SystemClock : public platform::Clock {
  public:
    text::DateTime Now() const override;
    std::uint64_t TickMs() const override;
};

// User messages and error reports as lines on one stream, counted.
class StreamMessages : public platform::Messages {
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
settings::RunTime LoadToolRunTime(const std::string& appDir);

// A single address character of a device; anything else is named on `err`
// and gives false.
bool ParseDeviceArg(const std::string& arg, char& address, std::ostream& err);

// The arguments of a command that takes a device and nothing else; false
// after `usage` or the error went to `err`.
bool ParseDeviceOnlyArgs(const std::vector<std::string>& args, const char* usage, char& address,
                         std::ostream& err);

// A command's work: its result, or 1 with the message of an exception it
// throws written on `err`.
template <typename Body> int RunReporting(std::ostream& err, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

} // namespace kestrano::tools

/*
 * Gives the command-line tools their clock, message output, settings and device argument check.
 * Messages are counted as they are written, so a command can tell after a call whether something
 * was reported through them.
 */
#include "tools/CommandSupport.h"

#include "history/LogReplay.h"
#include "settings/IniFile.h"

#include <chrono>
#include <ctime>

namespace kestrano::tools {

text::DateTime SystemClock::Now() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Comes from the same reading as the seconds, so the two agree: 1700000000123 leaves 123.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

std::uint64_t SystemClock::TickMs() const {
    using namespace std::chrono;
    // The steady clock does not jump when the wall clock is set, so differences between ticks stay
    // usable; a single value is no time of day.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void StreamMessages::ReportError(const std::string& text) {
    out_ << text << '\n';
    ++count;
}

void StreamMessages::ShowMessage(const std::string& text) {
    out_ << text << '\n';
    ++count;
}

settings::RunTime LoadToolRunTime(const std::string& appDir) {
    settings::RunTime rt;
    // An empty directory stays empty, because adding the slash would turn it into the root.
    rt.appDir = appDir.empty() || appDir.back() == '/' ? appDir : appDir + "/";
    const settings::IniFile ini(rt.SettingsPath());
    settings::LoadGeneral(ini, rt.settings, nullptr);
    return rt;
}

bool ParseDeviceArg(const std::string& arg, char& address, std::ostream& err) {
    // The length test comes first so that arg[0] exists; address is left untouched on failure.
    if (arg.size() != 1 || !acquisition::IsDeviceAddress(arg[0])) {
        err << "'" << arg << "' is no device address (0 to 9, :, A to V or a to j)\n";
        return false;
    }
    address = arg[0];
    return true;
}

bool ParseDeviceOnlyArgs(const std::vector<std::string>& args, const char* usage, char& address,
                         std::ostream& err) {
    if (args.size() != 1) {
        err << usage << '\n';
        return false;
    }
    return ParseDeviceArg(args[0], address, err);
}

} // namespace kestrano::tools

#include "text/LocalZone.h"

#include <ctime>

namespace kestrano::text {

text::DateTime LocalWallTime(std::int64_t utcMs) {
    // Floor division, so instants before the epoch keep a positive msec.
    std::int64_t secs = utcMs / 1000;
    std::int64_t msec = utcMs % 1000;
    if (msec < 0) {
        msec += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // localtime_r, unlike localtime, does not reload the zone.
    if (localtime_r(&t, &tm) == nullptr)
        return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1,         tm.tm_mday, tm.tm_hour, tm.tm_min,
            tm.tm_sec,         static_cast<int>(msec)};
}

text::DateTime LocalZone::ToLocal(std::int64_t utcMs, std::int64_t monotonicMs) {
    if (!loaded_.load(std::memory_order_relaxed) ||
        monotonicMs - loadedAtMs_.load(std::memory_order_relaxed) >= recheckMs_) {
        // Re-reads TZ; without TZ, stats /etc/localtime and reloads it when it changed.
        tzset();
        loadedAtMs_.store(monotonicMs, std::memory_order_relaxed);
        loaded_.store(true, std::memory_order_relaxed);
    }
    return LocalWallTime(utcMs);
}

} // namespace kestrano::text

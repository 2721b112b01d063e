#pragma once
// Local wall time without a file-system call per reading. The C library
// stats the zone file (/etc/localtime) on every tzset(), which Qt's local
// time conversions call each time; the clock is read several times a record,
// so the zone is loaded once and checked again only at a bounded rate.

#include "text/Text.h"

#include <atomic>
#include <cstdint>

namespace kestrano::text {

// The local wall time of `utcMs` (milliseconds since the epoch) by the rules
// of the zone the C library last loaded: each instant gets the offset its own
// date has, so daylight-saving changes are followed.
text::DateTime LocalWallTime(std::int64_t utcMs);

// Loads the zone (TZ, else /etc/localtime) on first use and again when
// `recheckMs` of the monotonic clock have passed since the last load, so a
// changed TZ or zone file is followed within that bound.
class LocalZone {
  public:
    static constexpr std::int64_t kRecheckMs = 60 * 1000;
    explicit LocalZone(std::int64_t recheckMs = kRecheckMs) : recheckMs_(recheckMs) {}
    // `monotonicMs`: any clock that never goes back, in milliseconds.
    text::DateTime ToLocal(std::int64_t utcMs, std::int64_t monotonicMs);

  private:
    std::int64_t recheckMs_;
    std::atomic<std::int64_t> loadedAtMs_{0};
    std::atomic<bool> loaded_{false};
};

} // namespace kestrano::text

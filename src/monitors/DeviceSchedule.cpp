/*
 * Works out which steps a record makes due and leaves making them to the caller. Take compares the
 * record's date with the running day and keeps two flags, so that the last flush and the close are
 * each reported once per day. TakeLogged and AtArrival change no state.
 */
#include "monitors/DeviceSchedule.h"

namespace kestrano::monitors {

namespace {

// A later date gives a larger number: 7 March 2024 becomes 20240307.
int DateKey(const text::DateTime& t) {
    return (t.year * 100 + t.month) * 100 + t.day;
}

} // namespace

DeviceSchedule::RecordSteps DeviceSchedule::Take(const text::DateTime& stamp,
                                                 const text::DateTime& running) {
    RecordSteps s;
    const int runningKey = DateKey(running);
    const int stamped = DateKey(stamp);
    const bool minute2359 = stamp.hour == 23 && stamp.minute == 59;
    if (stamped == runningKey && !minute2359)
        StartDay();
    // Both flags are read before StartDay clears them; afterwards they would report steps already
    // made.
    if (stamped > runningKey) {
        // Into the old day's file, before the new day renames the log.
        s.flushRunningDay = !lastFlushDone_;
        s.closeRunningDay = !dayClosed_;
        s.newDay = true;
        StartDay();
    }

    const bool lastMinute = stamped >= runningKey && minute2359;
    s.flush = stamp.minute % 10 == 0 && stamp.second == LogSecond();
    // At or after, not equal: with log second 20, a record at 23:59:23 still flushes.
    if (lastMinute && stamp.second >= LogSecond() && !lastFlushDone_) {
        lastFlushDone_ = true;
        s.flush = true;
    }
    s.save = stamp.minute % 10 == 5 && stamp.second == SaveSecond();
    if (lastMinute && stamp.second >= SaveSecond() && !dayClosed_) {
        dayClosed_ = true;
        s.close = true;
    }
    return s;
}

DeviceSchedule::RecordSteps DeviceSchedule::TakeLogged(const text::DateTime& stamp) const {
    RecordSteps s;
    s.newDay = stamp.hour == 0 && stamp.minute == 0 && stamp.second == 0;
    return s;
}

DeviceSchedule::ArrivalSteps DeviceSchedule::AtArrival(const text::DateTime& now) const {
    ArrivalSteps s;
    s.logLine = now.second == LogSecond();
    s.publish = now.second == PublishSecond();
    s.monthAverage =
        now.day == 1 && now.hour == 0 && now.minute == 0 && now.second == kAverageSecond + offset_;
    return s;
}

} // namespace kestrano::monitors

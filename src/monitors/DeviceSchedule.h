#pragma once
// When one device's steps fall due. From the date and time a record is
// stamped with: the flushes of the day log, the saves of the statistics, the
// day's close and the start of the next day. From the clock's reading when a
// record arrives: the log line, the publishing second and the month's
// average. Each device's seconds are shifted by its offset, so that the
// devices of one line do not all write in the same second.

#include "text/Text.h"

namespace kestrano::monitors {

class DeviceSchedule {
  public:
    // The steps a record makes due, in the order they are to be made.
    struct RecordSteps {
        // A record of a later date than the running day: the running day's
        // last flush and its close, those that did not happen, then the new
        // day.
        bool flushRunningDay = false;
        bool closeRunningDay = false;
        bool newDay = false;
        bool flush = false; // every ten minutes, and the day's last
        bool save = false;  // minute 5 of every ten
        bool close = false; // the day's close, in minute 23:59
    };
    // What the arrival of a record makes due beside the monitor.
    struct ArrivalSteps {
        bool logLine = false; // the record goes into the day log
        bool publish = false; // the StarGate and MQTT second
        // The first minute of a month: the month that has just ended is
        // averaged.
        bool monthAverage = false;
    };

    // The second of the StarGate and MQTT publishing, before the offset.
    static constexpr int kPublishSecond = 30;
    // The second of the month's average on the 1st at 00:00, before the offset.
    static constexpr int kAverageSecond = 15;

    DeviceSchedule(int logSecond, int statsSecond)
        : logSecond_(logSecond), statsSecond_(statsSecond) {}

    void SetOffset(int offset) { offset_ = offset; }
    int Offset() const { return offset_; }
    int LogSecond() const { return logSecond_ + offset_; }
    int SaveSecond() const { return statsSecond_ + offset_; }
    int PublishSecond() const { return kPublishSecond + offset_; }

    // The steps of a record stamped `stamp` while the running day is
    // `running`, noting what they do: the day follows the record's date, not
    // one exact second, since the MATE misses seconds, a zone may skip local
    // midnight and a clock may be stepped. A record of an earlier date (the
    // clock stepped back) counts in the running day and never reopens a day
    // that was closed. The 23:59 flush and close happen at the first record
    // at or after their second. A record of the running date before minute
    // 23:59 after the close (a zone that repeats the hour before midnight, a
    // clock stepped back within the day) counts in that day: the close is
    // made again at the next 23:59, or at the new date.
    RecordSteps Take(const text::DateTime& stamp, const text::DateTime& running);
    // The steps of a line taken from a log (a replay, the data-file mode),
    // stamped with its logged minute, second 0, on the day it is taken in:
    // a line logged at 00:00 starts that day, as the midnight reset of the
    // day it was logged on did. Second 0 is no flush or save second.
    RecordSteps TakeLogged(const text::DateTime& stamp) const;
    ArrivalSteps AtArrival(const text::DateTime& now) const;

    // The running day's close was made (on schedule, at exit, or before a
    // restart as the running month shows).
    void MarkClosed() { dayClosed_ = true; }
    bool Closed() const { return dayClosed_; }
    // A new running day: nothing of it is flushed or closed yet.
    void StartDay() {
        dayClosed_ = false;
        lastFlushDone_ = false;
    }

  private:
    int logSecond_;
    int statsSecond_;
    int offset_ = 0;
    bool dayClosed_ = false;
    bool lastFlushDone_ = false;
};

} // namespace kestrano::monitors

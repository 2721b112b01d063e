#pragma once
// The device window base: chart, value grid and status labels shared by the
// FX and MX monitors, the day log, the clock-driven schedule every record
// runs through (log flushes, statistics saves, the midnight reset), the
// clip-and-smooth filter and the window's saved position.

#include "model/Components.h"
#include "monitors/DayLog.h"
#include "monitors/DeviceReadings.h"
#include "monitors/DeviceSchedule.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::monitors {

class DeviceMonitor {
  public:
    // Builds the window for `address`: today's date from `clock`, the
    // divisor and filter factors copied from `rt` as they are now, and the
    // day log pointed at today's file.
    DeviceMonitor(settings::RunTime& rt, const platform::Clock& clock, char address);
    // Does no file work: the owner calls FormDestroy first.
    virtual ~DeviceMonitor() = default;

    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Components.
    model::Form form;
    model::Chart chart;
    model::TextGrid valueGrid;
    model::Label lblTitle;
    // The five status lines below the value grid, top to bottom; each kind
    // names what its lines show (FxMonitor::StatusLine, ...), and its chart
    // series the same way (FxMonitor::Plot, ...).
    std::array<model::Label, 5> statusLabels;
    DayLog theLog;

    // The divisor that turns watts × records into kWh, and the clip and
    // smooth factors of the filter.
    struct FilterFactors {
        double divisor = 0.0;
        double clipping = 0.0;
        double smoothing = 0.0;
    };

    char Address() const { return address_; }
    // The second each minute's steps of this device are shifted by, so that
    // the devices of one line do not all save in the same second.
    int Offset() const { return schedule_.Offset(); }
    void SetOffset(int offset) { schedule_.SetOffset(offset); }
    // When this device's steps fall due.
    const DeviceSchedule& Schedule() const { return schedule_; }
    // Whether the schedule's saves go into the statistics.
    bool KeepsStats() const { return keepsStats_; }
    void SetKeepsStats(bool keep) { keepsStats_ = keep; }
    // Set once the window took today's log back in after a restart.
    bool Replayed() const { return replayed_; }
    void MarkReplayed() { replayed_ = true; }
    FilterFactors Factors() const { return factors_; }
    void SetFactors(const FilterFactors& f) { factors_ = f; }
    // The hours the chart plots, both included.
    int StartHour() const { return startHour_; }
    int EndHour() const { return endHour_; }
    void SetChartHours(int start, int end) {
        startHour_ = start;
        endHour_ = end;
    }
    // The running day (a month's replay: day 0).
    int Year() const { return year_; }
    int Month() const { return month_; }
    int Day() const { return day_; }
    // Points the window at another day, a replay's; the log stays where it is.
    void SetDay(int year, int month, int day) {
        year_ = year;
        month_ = month;
        day_ = day;
    }
    // The filter's state: the last clipped value and the smoothed one.
    double LastValue() const { return lastValue_; }
    double SmoothValue() const { return smoothValue_; }
    // The time the last record that was not blank was stamped with.
    const std::optional<RecordTime>& LastRecord() const { return lastRecord_; }

    // What the monitor knows, as values (see DeviceReadings.h). The base
    // knows the kind by the address, and no record fields.
    virtual DeviceReadings Readings() const;

    // Reads the geometry from the section named form.name.
    void LoadPosition();
    // Where a record's stamp comes from: the clock as the record arrived, or
    // a log (a replay, the data-file mode): its logged minute, second 0, on
    // the day it is taken in.
    enum class RecordOrigin { Clock, Log };
    // TakeRecord at the clock's current time.
    void TakeRecord(const std::string& body);
    // The steps the schedule makes due at `stamp` first (one of a later date
    // than the running day starts a new day, closing the old one first if
    // its 23:59 close did not happen), then the monitor's decode. A blank
    // body runs no step and stores no time.
    void TakeRecord(const std::string& body, const text::DateTime& stamp,
                    RecordOrigin origin = RecordOrigin::Clock);
    // A line of a log replayed into the window, at its logged minute:
    // taken in today, as the clock says.
    void TakeLogged(const std::string& body, int hour, int minute);
    // The running day's save into the statistics, as of the last record.
    void SaveToday() { WriteToday(InLastMinute()); }
    // The day's entry and month; the base writes nothing.
    virtual void SaveDay() {}
    // Points the log at today's file, append mode, enabled as the logging
    // setting says.
    void OpenLog();
    // Starts the running day `date`: the log at that day's file, the
    // chart, the kWh cell and the monitor's totals reset.
    void NewDay(const text::DateTime& date);
    // After a restart: what the statistics hold for the running day is the
    // floor the day goes on from. The base holds no totals.
    virtual void RestoreSavedDay() {}
    // Whether the running day is one of a clock that is plainly unset (before
    // RunTime::clockFloor): such a day is logged, and never counted into the
    // statistics.
    bool ClockUnset() const;
    // What the monitor has to tell the user that no exception carried (a
    // log flush that failed while the records went on); handed over once.
    std::vector<std::string> TakeReports();
    void AddReport(std::string text) { reports_.push_back(std::move(text)); }

    double Filter(double x);
    // Adds `y` at the record's time to chart series `series`.
    void AddPoint(std::size_t series, double y);
    // "hh:mm," + line as one log entry, if the log is enabled.
    void WriteLogLine(const std::string& line);

    // Close handler: flush, save, hide. The window goes on receiving records.
    void FormClose();
    // Destroy handler: flush, save, write the geometry. Every step is tried;
    // the first error is rethrown afterwards.
    void FormDestroy();

  protected:
    // The decode of a record's body, after the schedule's steps, at the time
    // it was stamped with; the base decodes nothing.
    virtual void Decode(const std::string& body, int hour, int minute, int second);
    // The running day's save: `closing` in minute 23:59, the day's close.
    // The base writes nothing.
    virtual void WriteToday(bool closing) { (void)closing; }
    // The reset of a new day: the base's log, chart and kWh cell; a monitor
    // adds its totals.
    virtual void ResetDay();

    // Where a monitor's chart ends and the labels and value grid beside it
    // stand; a grid of more than five rows puts the labels lower.
    struct PanelLayout {
        int chartWidth = 0;
        int labelsLeft = 0;
        int gridLeft = 0;
        int gridWidth = 0;
        int gridColumns = 0;
        int gridRows = 5;
        int labelsTop = 84;
    };
    // Also shows the five labels.
    void LayOutPanel(const PanelLayout& p);

    // The steps the schedule made due, in their order.
    void RunSteps(const DeviceSchedule::RecordSteps& due, const text::DateTime& stamp);
    // The day's close: day record, day entry and month.
    void CloseDay();
    // A save on schedule waits in the settings cache for the other devices'
    // saves of the same minute; the cache's owner writes them in one go.
    void GatherSaves();
    // The statistics save of the close and destroy handlers.
    void SaveAtExit();
    // Whether this window's saves go into the statistics: kept, and of a
    // day with a set clock.
    bool SavesStats() const { return keepsStats_ && !ClockUnset(); }
    // The schedule's flush: a failure keeps the entries for their file and
    // is reported once per file and cause; the records go on counting.
    void FlushLog();
    // The last record was of minute 23:59, the day's close.
    bool InLastMinute() const {
        return lastRecord_ && lastRecord_->hour == 23 && lastRecord_->minute == 59;
    }
    // A restart learns from the running month that the day's close was made.
    void MarkDayClosed() { schedule_.MarkClosed(); }

    settings::RunTime& rt_;
    const platform::Clock& clock_;

  private:
    char address_ = 0;
    DeviceSchedule schedule_;
    bool keepsStats_ = false;
    bool replayed_ = false;
    FilterFactors factors_;
    int startHour_ = 0;
    int endHour_ = 0;
    int year_ = 0;
    int month_ = 0;
    int day_ = 0;
    double lastValue_ = 0.0;
    double smoothValue_ = 0.0;
    std::optional<RecordTime> lastRecord_;
    // The last record came from the clock, not a log.
    bool lastLive_ = false;
    std::vector<std::string> reports_;
    std::set<std::pair<std::string, int>> reportedFlushes_;
};

} // namespace kestrano::monitors

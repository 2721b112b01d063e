#pragma once
// The device window base: chart, value grid and status labels shared by the
// FX and MX monitors, the day log, the clock-driven schedule every record
// runs through (log flushes, statistics saves, the midnight reset), the
// clip-and-smooth filter and the window's saved position.

#include "model/Components.h"
#include "monitors/DayLog.h"
#include "monitors/DeviceReadings.h"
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
    int Offset() const { return offset_; }
    void SetOffset(int offset) { offset_ = offset; }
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
    // ProcessRecord at the clock's current time. Such a record carries the
    // clock's date too: one of a later date than the running day starts a
    // new day, closing the old one first if its 23:59 close did not happen.
    void TakeRecord(const std::string& body);
    // The same at `now`, the caller's reading of the clock.
    void TakeRecord(const std::string& body, const text::DateTime& now);
    // The base part runs the schedule; the monitors decode after it. A
    // record handed over without a date (replays, the data-file mode)
    // starts a new day only when it is stamped 00:00:00.
    virtual void ProcessRecord(const std::string& body, int hour, int minute, int second);
    // Hooks of the statistics store; the base writes nothing.
    virtual void SaveToday() {}
    virtual void SaveDay() {}
    // Points the log at today's file, append mode, enabled as the logging
    // setting says.
    void OpenLog();
    // Midnight reset of the running day, log, chart and kWh cell.
    virtual void NewDay();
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

    // The schedule of a record that carries its date.
    void RunDatedSchedule(const text::DateTime& stamp);
    // The 23:59 save: day record, day entry and month, as of now.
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
    // The record being processed is of minute 23:59, the day's close.
    bool InLastMinute() const { return rec_.hour == 23 && rec_.minute == 59; }

    // Set once the running day's close was made; a restart learns it from
    // the running month.
    bool dayClosed_ = false;

    settings::RunTime& rt_;
    const platform::Clock& clock_;

  private:
    char address_ = 0;
    int offset_ = 0;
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
    // The time of the record being processed.
    RecordTime rec_;
    // The date of the record TakeRecord is handing over, while it does.
    std::optional<text::DateTime> stamp_;
    bool lastFlushDone_ = false;
    bool lastDated_ = false;
    std::vector<std::string> reports_;
    std::set<std::pair<std::string, int>> reportedFlushes_;
};

} // namespace kestrano::monitors

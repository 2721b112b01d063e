/*
 * Runs what the device windows have in common: layout, day log, scheduled steps, statistics saves,
 * filter and shutdown. A record enters through TakeRecord, which notes its time, lets RunSteps do
 * the flushes, saves or day change that are due, and then hands the body to the virtual Decode.
 * year_, month_ and day_ name the running day; the log's file name and the clock check for the
 * statistics depend on them. Derived windows add their part through Decode, WriteToday, SaveDay
 * and ResetDay.
 */
#include "monitors/DeviceMonitor.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "files/Files.h"
#include "settings/IniFile.h"
#include "settings/LogNames.h"
#include "text/Text.h"

#include <exception>
#include <utility>

namespace kestrano::monitors {

namespace {

struct SeriesLook {
    std::uint32_t colour;
    int penWidth;
};
constexpr SeriesLook kSeriesLook[5] = {
    {0xFF0000, 2}, // red
    {0x0000FF, 1}, // blue
    {0xFF00FF, 2}, // fuchsia
    {0x008000, 1}, // green
    {0xFFFF00, 1}, // yellow
};

// Makes dates comparable as plain numbers: 2024, 3, 7 gives 20240307. RunTime::clockFloor is
// compared in the same form.
int DateKey(int year, int month, int day) {
    return (year * 100 + month) * 100 + day;
}

} // namespace

DeviceMonitor::DeviceMonitor(settings::RunTime& rt, const platform::Clock& clock, char addr)
    : theLog(clock), rt_(rt), clock_(clock), schedule_(rt.logSecond, rt.statsSecond) {
    form.caption = "Kestrano";
    form.bounds = {0, 0, 632, 186};

    chart.bounds = {0, 0, 489, 157};
    chart.legend = true;
    chart.panHorizontal = true;
    chart.bottomAxis.labelFormat = "hh:mm";
    chart.leftAxis.increment = 10;
    chart.leftAxis.minorTicks = 1;
    chart.series.resize(5);
    for (std::size_t i = 0; i < 5; ++i) {
        chart.series[i].title = ".";
        chart.series[i].colour = kSeriesLook[i].colour;
        chart.series[i].penWidth = kSeriesLook[i].penWidth;
    }

    valueGrid.Resize(3, 5);
    valueGrid.bounds = {492, 0, 129, 85};
    valueGrid.fixedCols = 1;
    valueGrid.fixedRows = 1;
    valueGrid.defaultColWidth = 41;
    valueGrid.defaultRowHeight = 15;

    lblTitle.left = 496;
    lblTitle.top = 0;
    lblTitle.centred = true;
    lblTitle.colour = 0x0000FF;
    lblTitle.fontPixels = 13;
    int top = 84;
    for (model::Label& l : statusLabels) {
        l.left = 492;
        l.top = top;
        top += 14;
        l.text = l.placeholder = "lbl5";
    }

    // Date and address have to be set before OpenLog below, since the log's file name is built
    // from them.
    const text::DateTime now = clock_.Now();
    year_ = now.year;
    month_ = now.month;
    day_ = now.day;
    address_ = addr;

    factors_ = {rt_.energyDivisor, rt_.settings.clipping, rt_.settings.smoothing};

    chart.doubleBuffered = true;

    valueGrid.SetCell(0, 1, "volts:");
    valueGrid.SetCell(0, 2, "amps:");
    valueGrid.SetCell(0, 3, "watts:");
    valueGrid.SetCell(0, 4, "kWh:");

    OpenLog();
}

void DeviceMonitor::LayOutPanel(const PanelLayout& p) {
    chart.bounds.width = p.chartWidth;
    lblTitle.left = 496;
    int top = p.labelsTop;
    for (model::Label& l : statusLabels) {
        l.left = p.labelsLeft;
        l.top = top;
        top += 14;
        l.visible = true;
    }
    valueGrid.bounds.left = p.gridLeft;
    valueGrid.bounds.width = p.gridWidth;
    // Grows from the present height: 6 rows give 85 + 1 * 15 = 100. A second call would add to
    // that again, so a window lays out its panel once.
    valueGrid.bounds.height += (p.gridRows - 5) * valueGrid.defaultRowHeight;
    valueGrid.Resize(p.gridColumns, p.gridRows);
}

DeviceReadings DeviceMonitor::Readings() const {
    DeviceReadings r;
    // An address that matches none of the three tests counts as MX.
    r.kind = acquisition::IsFxAddress(address_)       ? DeviceKind::FX
             : acquisition::IsDcAddress(address_)     ? DeviceKind::DC
             : acquisition::IsRadianAddress(address_) ? DeviceKind::Radian
                                                      : DeviceKind::MX;
    r.address = address_;
    r.lastRecord = lastRecord_;
    return r;
}

void DeviceMonitor::LoadPosition() {
    const settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    // form.name selects the section, and the constructor sets only the caption, so the name has to
    // be given before this call.
    const settings::Geometry g =
        settings::ReadGeometry(ini, form.name, {148, 0, form.bounds.width, 186});
    form.bounds = {g.left, g.top, g.width, g.height};
}

void DeviceMonitor::TakeRecord(const std::string& body) {
    TakeRecord(body, clock_.Now());
}

void DeviceMonitor::TakeRecord(const std::string& body, const text::DateTime& stamp,
                               RecordOrigin origin) {
    if (!acquisition::IsBlankText(body)) {
        // Noted ahead of Decode because AddPoint places a record's points by lastRecord_. The
        // steps also come before Decode, so that the first record of a new day is counted after
        // NewDay has cleared the totals, not into the day before.
        lastRecord_ = RecordTime{stamp.hour, stamp.minute, stamp.second};
        lastLive_ = origin == RecordOrigin::Clock;
        RunSteps(origin == RecordOrigin::Clock ? schedule_.Take(stamp, {year_, month_, day_})
                                               : schedule_.TakeLogged(stamp),
                 stamp);
    }
    Decode(body, stamp.hour, stamp.minute, stamp.second);
}

void DeviceMonitor::TakeLogged(const std::string& body, int hour, int minute) {
    const text::DateTime today = clock_.Now();
    TakeRecord(body, {today.year, today.month, today.day, hour, minute, 0, 0}, RecordOrigin::Log);
}

// The order carries the day change: the running day is flushed and closed while date, log name and
// totals are still its own, then NewDay replaces them. The flush and saves after that belong to
// whichever day is running by then.
void DeviceMonitor::RunSteps(const DeviceSchedule::RecordSteps& due, const text::DateTime& stamp) {
    if (due.flushRunningDay)
        FlushLog();
    if (due.closeRunningDay)
        CloseDay();
    if (due.newDay)
        NewDay(stamp);
    if (due.flush)
        FlushLog();
    if (due.save && SavesStats()) {
        GatherSaves();
        WriteToday(false);
    }
    if (due.close) {
        GatherSaves();
        CloseDay();
    }
}

void DeviceMonitor::Decode(const std::string&, int, int, int) {}

void DeviceMonitor::GatherSaves() {
    if (rt_.settingsCache != nullptr)
        rt_.settingsCache->Defer();
}

void DeviceMonitor::CloseDay() {
    if (SavesStats()) {
        WriteToday(true);
        SaveDay();
    }
    // Marked even when no statistics are kept. If a save throws, the mark is not reached, so
    // SaveAtExit can still try the day again.
    schedule_.MarkClosed();
}

// After the close the day's statistics are final: a later save would give the
// day entry more than the running month holds. A shutdown in minute 23:59
// before the close makes the close, so the day entry never comes without its
// month. (Replays and data files keep the plain save.)
void DeviceMonitor::SaveAtExit() {
    if (!SavesStats() || schedule_.Closed())
        return;
    // SaveToday also writes a closing record in minute 23:59, but without SaveDay and the closed
    // mark; a day whose last record came from a log takes that path.
    if (lastLive_ && InLastMinute())
        CloseDay();
    else
        SaveToday();
}

bool DeviceMonitor::ClockUnset() const {
    // A floor of 0 switches the check off. With a floor of 20240101, a clock standing at 1 January
    // 2000 gives 20000101 and counts as unset.
    return rt_.clockFloor > 0 && DateKey(year_, month_, day_) < rt_.clockFloor;
}

std::vector<std::string> DeviceMonitor::TakeReports() {
    return std::exchange(reports_, {});
}

void DeviceMonitor::FlushLog() {
    if (!theLog.Enabled())
        return;
    // Retried at every flush; said again only for another file or cause.
    for (const files::FileError& e : theLog.Flush())
        if (reportedFlushes_.emplace(e.file(), e.error()).second)
            reports_.emplace_back(e.what());
}

void DeviceMonitor::OpenLog() {
    theLog.SetFileName(settings::DayLogName(rt_.appDir, address_, year_, month_, day_));
    theLog.SetAppend(true);
    theLog.SetEnabled(rt_.settings.loggingEnabled);
}

void DeviceMonitor::NewDay(const text::DateTime& date) {
    // The date goes first: ResetDay opens the log under the name made from it.
    day_ = date.day;
    month_ = date.month;
    year_ = date.year;
    schedule_.StartDay();
    ResetDay();
}

void DeviceMonitor::ResetDay() {
    OpenLog();
    // Set once more, as the original did: a log switched on gets a second
    // "Logging Enabled" marker here.
    theLog.SetEnabled(rt_.settings.loggingEnabled);
    for (auto& s : chart.series)
        s.Clear();
    valueGrid.SetCell(1, 4, "0.0");
}

// Limits the jump from one value to the next, then smooths. With clipping 10 and both stored
// values at 100, an input of 150 is cut to 110; smoothing 0.2 then returns 0.8 * 100 + 0.2 * 110 =
// 102. A stored 0.0 stands for no value yet, so that stage takes its next input whole.
double DeviceMonitor::Filter(double x) {
    const double p = factors_.clipping / 100.0;
    if (lastValue_ == 0.0) {
        lastValue_ = x;
    } else {
        const double hi = (1.0 + p) * lastValue_;
        const double lo = (1.0 - p) * lastValue_;
        if (x >= hi)
            lastValue_ = hi;
        else if (x <= lo)
            lastValue_ = lo;
        else
            lastValue_ = x;
    }
    if (smoothValue_ == 0.0)
        smoothValue_ = lastValue_;
    else
        smoothValue_ = (1.0 - factors_.smoothing) * smoothValue_ + factors_.smoothing * lastValue_;
    return smoothValue_;
}

void DeviceMonitor::AddPoint(std::size_t series, double y) {
    const RecordTime at = lastRecord_.value_or(RecordTime{});
    chart.series[series].AddXY(text::TimeOfDay(at.hour, at.minute, at.second, 0), y);
}

void DeviceMonitor::WriteLogLine(const std::string& line) {
    // Stamped with the clock's time, while AddPoint goes by the record's own stamp.
    if (theLog.Enabled())
        theLog.AddText(text::ClockText(clock_.Now()) + "," + line);
}

void DeviceMonitor::FormClose() {
    if (theLog.Enabled())
        theLog.FlushBuffer();
    SaveAtExit();
    form.visible = false;
}

void DeviceMonitor::FormDestroy() {
    // The program is ending: a failing step must not keep the others from
    // running, so the first error is held back until all three were tried.
    std::exception_ptr first;
    try {
        if (theLog.Enabled())
            theLog.FlushBuffer();
    } catch (...) {
        first = std::current_exception();
    }
    try {
        SaveAtExit();
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    try {
        settings::IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
        settings::WriteGeometry(
            ini, form.name,
            {form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height},
            settings::GeometryOrder::LeftTopWidthHeight);
        ini.Save();
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    // The caller gets one exception at most; errors after the first were caught above and dropped.
    if (first)
        std::rethrow_exception(first);
}

} // namespace kestrano::monitors

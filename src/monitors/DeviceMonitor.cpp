#include "monitors/DeviceMonitor.h"

#include "settings/IniFile.h"
#include "text/Text.h"

#include <exception>

namespace kestrano {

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

bool IsTenMinute(int minute) {
    return minute % 10 == 0;
}
bool IsFiveOfTen(int minute) {
    return minute % 10 == 5;
}

} // namespace

TfrmOb::TfrmOb(RunTime& rt, const ui::Clock& clock, char addr)
    : theLog(clock), rt_(rt), clock_(clock) {
    form.caption = "Kestrano";
    form.bounds = {0, 0, 632, 186};

    aChart.bounds = {0, 0, 489, 157};
    aChart.legend = true;
    aChart.panHorizontal = true;
    aChart.bottomAxis.labelFormat = "hh:mm";
    aChart.leftAxis.increment = 10;
    aChart.leftAxis.minorTicks = 1;
    aChart.series.resize(5);
    for (std::size_t i = 0; i < 5; ++i) {
        aChart.series[i].title = ".";
        aChart.series[i].colour = kSeriesLook[i].colour;
        aChart.series[i].penWidth = kSeriesLook[i].penWidth;
    }

    StrGrid.Resize(3, 5);
    StrGrid.bounds = {492, 0, 129, 85};
    StrGrid.fixedCols = 1;
    StrGrid.fixedRows = 1;
    StrGrid.defaultColWidth = 41;
    StrGrid.defaultRowHeight = 15;

    lblTitle.left = 496;
    lblTitle.top = 0;
    lblTitle.centred = true;
    lblTitle.colour = 0x0000FF;
    lblTitle.fontPixels = 13;
    ui::Label* labels[5] = {&lbl1, &lbl2, &lbl3, &lbl4, &lbl5};
    for (int i = 0; i < 5; ++i) {
        labels[i]->left = 492;
        labels[i]->top = 84 + 14 * i;
        labels[i]->text = "lbl5";
    }

    const DateTime now = clock_.Now();
    year = now.year;
    month = now.month;
    day = now.day;
    address = addr;
    replayed = false;

    divisor = rt_.energyDivisor;
    smoothing = rt_.settings.smoothing;
    clipping = rt_.settings.clipping;

    aChart.doubleBuffered = true;

    StrGrid.SetCell(0, 1, "volts:");
    StrGrid.SetCell(0, 2, "amps:");
    StrGrid.SetCell(0, 3, "watts:");
    StrGrid.SetCell(0, 4, "kWh:");

    OpenLog();
}

void TfrmOb::LayOutPanel(const PanelLayout& p) {
    aChart.bounds.width = p.chartWidth;
    lblTitle.left = 496;
    for (ui::Label* l : {&lbl1, &lbl2, &lbl3, &lbl4, &lbl5}) {
        l->left = p.labelsLeft;
        l->visible = true;
    }
    StrGrid.bounds.left = p.gridLeft;
    StrGrid.bounds.width = p.gridWidth;
    StrGrid.Resize(p.gridColumns, 5);
}

void TfrmOb::LoadPosition() {
    const IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
    const Geometry g = ReadGeometry(ini, form.name, {148, 0, form.bounds.width, 186});
    form.bounds = {g.left, g.top, g.width, g.height};
}

void TfrmOb::TakeRecord(const std::string& body) {
    const DateTime now = clock_.Now();
    ProcessRecord(body, now.hour, now.minute, now.second);
}

void TfrmOb::ProcessRecord(const std::string& body, int hour, int minute, int second) {
    if (Trim(body).empty())
        return;
    recHour = hour;
    recMinute = minute;
    recSecond = second;

    const int logAt = rt_.logSecond + devOffset;
    const int statsAt = rt_.statsSecond + devOffset;
    const bool lastMinute = hour == 23 && minute == 59;

    if (IsTenMinute(minute) && second == logAt && theLog.Enabled())
        theLog.FlushBuffer();
    if (lastMinute && second == logAt && theLog.Enabled())
        theLog.FlushBuffer();
    if (IsFiveOfTen(minute) && second == statsAt && saveStats)
        SaveToday();
    if (lastMinute && second == statsAt) {
        if (saveStats)
            SaveToday();
        if (saveStats)
            SaveDay();
    }
    if (hour == 0 && minute == 0 && second == 0)
        NewDay();
}

void TfrmOb::OpenLog() {
    theLog.SetFileName(rt_.LogsDir() + address + DateStamp(clock_.Now()) + ".log");
    theLog.SetAppend(true);
    theLog.SetEnabled(rt_.settings.loggingEnabled);
}

void TfrmOb::NewDay() {
    const DateTime now = clock_.Now();
    day = now.day;
    month = now.month;
    year = now.year;
    OpenLog();
    // Set once more, as the original did: a log switched on gets a second
    // "Logging Enabled" marker here.
    theLog.SetEnabled(rt_.settings.loggingEnabled);
    for (auto& s : aChart.series)
        s.Clear();
    StrGrid.SetCell(1, 4, "0.0");
}

double TfrmOb::Filter(double x) {
    const double p = clipping / 100.0;
    if (lastValue == 0.0) {
        lastValue = x;
    } else {
        const double hi = (1.0 + p) * lastValue;
        const double lo = (1.0 - p) * lastValue;
        if (x >= hi)
            lastValue = hi;
        else if (x <= lo)
            lastValue = lo;
        else
            lastValue = x;
    }
    if (smoothValue == 0.0)
        smoothValue = lastValue;
    else
        smoothValue = (1.0 - smoothing) * smoothValue + smoothing * lastValue;
    return smoothValue;
}

void TfrmOb::AddPoint(std::size_t series, double y) {
    aChart.series[series].AddXY(TimeOfDay(recHour, recMinute, recSecond, recMsec), y);
}

void TfrmOb::WriteLogLine(const std::string& line) {
    if (theLog.Enabled())
        theLog.AddText(ClockText(clock_.Now()) + "," + line);
}

void TfrmOb::FormClose() {
    if (theLog.Enabled())
        theLog.FlushBuffer();
    if (saveStats)
        SaveToday();
    form.visible = false;
}

void TfrmOb::FormDestroy() {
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
        if (saveStats)
            SaveToday();
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    try {
        IniFile ini(rt_.SettingsPath(), rt_.settingsCache);
        WriteGeometry(ini, form.name,
                      {form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height},
                      GeometryOrder::LeftTopWidthHeight);
        ini.Save();
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace kestrano

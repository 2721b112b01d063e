/*
 * Shows a past day of a device by feeding its day log into a freshly made viewer window, from a
 * dialog or from the replay command. calendarDblClick does the work: it finds the address, checks
 * that the log exists, replaces the window in chartWindow, sets it up for the chosen date and
 * calls ReplayLog last. RunReplayCommand reuses that handler by building the dialog without
 * showing it, filling in device and date, and printing the contents of the resulting window.
 */
#include "tools/TdlgViewPrior.h"

#include "monitors/TfrmFX.h"
#include "monitors/TfrmMX.h"
#include "settings/IniFile.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/LogReplay.h"
#include "tools/ToolDates.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

namespace kestrano {

namespace {

constexpr std::uint32_t kRed = 0xFF0000;
constexpr int kStepFont = 19;

// The error_code overload turns a failed lookup into false instead of an exception, and a
// directory of that name gives false too.
bool FileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

} // namespace

TdlgViewPrior::TdlgViewPrior(RunTime& rt, const ui::Clock& clock, ui::Messages& messages)
    : rt_(rt), clock_(clock), messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgViewPrior";
    form.caption = "View a prior day's chart";
    form.bounds = {0, 0, 250, 330};

    Label3.text = "Select a device from the list";
    Label3.left = 16;
    Label3.top = 40;
    Label1.text = "Step 1";
    Label1.left = 16;
    Label1.top = 8;
    Label1.colour = kRed;
    Label1.fontPixels = kStepFont;
    Label2.text = "Step 2";
    Label2.left = 16;
    Label2.top = 96;
    Label2.colour = kRed;
    Label2.fontPixels = kStepFont;
    Label4.text = "Double-click a date below";
    Label4.left = 16;
    Label4.top = 128;
    btnDone.caption = "Done";
    btnDone.isDefault = true;
    btnDone.modalResult = ui::ModalResult::Ok;

    const ui::CalendarDate yesterday = PreviousDay(DateOf(clock_.Now()));
    calendar.date = yesterday;
    calendar.maxDate = yesterday;
}

TdlgViewPrior::~TdlgViewPrior() {
    // A destructor is noexcept by default, so an exception leaving it would end the program
    // through std::terminate.
    try {
        DisposeViewer(chartWindow);
    } catch (...) {
        // The program is ending; there is nobody left to tell.
    }
}

void TdlgViewPrior::FormActivate() {
    const ui::CalendarDate yesterday = PreviousDay(DateOf(clock_.Now()));
    calendar.date = yesterday;
    calendar.maxDate = yesterday;
    const IniFile ini(appDir_ + "solvik.ini");
    const Geometry g = ReadGeometry(ini, form.name, {0, 0, form.bounds.width, form.bounds.height});
    form.bounds = {g.left, g.top, g.width, g.height};
}

void TdlgViewPrior::FormDeactivate() {
    IniFile ini(appDir_ + "solvik.ini");
    WriteGeometry(ini, form.name,
                  {form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height},
                  GeometryOrder::LeftWidthTopHeight);
    ini.Save();
    DisposeViewer(chartWindow);
}

void TdlgViewPrior::calendarDblClick() {
    // Covers a negative index as well as one past the end, such as one left over from a longer
    // list, so the lookup below stays in range.
    if (cmboBox.itemIndex < 0 || cmboBox.itemIndex >= static_cast<int>(cmboBox.items.size())) {
        messages_.ShowMessage("You must first select a device.");
        return;
    }
    const char address = DeviceAddress(cmboBox.items[static_cast<std::size_t>(cmboBox.itemIndex)]);
    const ui::CalendarDate date = calendar.date;

    // The log is checked before the old window is disposed of, so picking a day without a log
    // leaves the present chart in place.
    const std::string logName = DayLogName(appDir_, address, date.year, date.month, date.day);
    if (!FileExists(logName)) {
        messages_.ShowMessage("No Log exists for " + ShortDateText(date) + ".");
        return;
    }

    // At most one chart window: the one before goes first.
    DisposeViewer(chartWindow);
    std::unique_ptr<TfrmOb> w = CreateViewer(rt_, clock_, address);
    // Address 'A' gives the name priorChartA. It is set before LoadPosition, so that call already
    // finds the viewer under this name and not under the one it had from CreateViewer.
    w->form.name = std::string("priorChart") + address;
    w->LoadPosition();
    w->form.caption += " for " + CaptionDateText(date);

    w->saveStats = rt_.settings.priorDayStats;
    w->theLog.SetEnabled(rt_.settings.priorDayLogs);
    // One replayed record stands for one minute: watts / 60000 give kWh.
    w->divisor = 60000.0;
    w->startHour = 0;
    w->endHour = 23;
    w->clipping = 10.0;
    w->smoothing = 0.02;
    w->day = date.day;
    w->month = date.month;
    w->year = date.year;
    w->form.visible = true;
    // Ownership moves before the replay starts: if ReplayLog throws, the window stays in
    // chartWindow with whatever it has taken in so far. w is null from here on, hence *chartWindow
    // below.
    chartWindow = std::move(w);

    ReplayLog(*chartWindow, logName);
}

namespace {

constexpr const char* kReplayUsage = "usage: kestrano replay DEVICE YYYY-MM-DD [--csv]";

bool ParseDay(const std::string& s, ui::CalendarDate& d) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    // The length and dash checks alone would let 20a4-01-02 through; after this loop StrToInt is
    // given digits only.
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    d.year = StrToInt(s.substr(0, 4));
    d.month = StrToInt(s.substr(5, 2));
    d.day = StrToInt(s.substr(8, 2));
    return IsValidDate(d.year, d.month, d.day);
}

// x is a fraction of a day: 0.25 gives 21600 seconds and so 06:00:00. Rounding comes before the
// split, so 59.7 seconds carry into the next minute instead of showing as 60.
std::string PointTime(double x) {
    const long long secs = std::llround(x * 86400.0);
    return TwoDigits(secs / 3600) + ":" + TwoDigits(secs / 60 % 60) + ":" + TwoDigits(secs % 60);
}

// Needs two passes over the cells: the first finds the widest one of each column, the second pads
// to it. Widths count bytes, not displayed characters.
void PrintGrid(const ui::TextGrid& g, std::ostream& out) {
    std::vector<std::size_t> widths(static_cast<std::size_t>(g.ColCount()), 0);
    for (int c = 0; c < g.ColCount(); ++c)
        for (int r = 0; r < g.RowCount(); ++r)
            widths[static_cast<std::size_t>(c)] =
                std::max(widths[static_cast<std::size_t>(c)], g.Cell(c, r).size());
    for (int r = 0; r < g.RowCount(); ++r) {
        std::string line;
        for (int c = 0; c < g.ColCount(); ++c) {
            std::string cell = g.Cell(c, r);
            // The width is at least this cell's size, so resize adds blanks and cannot cut text.
            // In a column whose widest cell has 5 characters, a cell of 3 grows to 7.
            cell.resize(widths[static_cast<std::size_t>(c)] + 2, ' ');
            line += cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}

void PrintTotals(const TfrmOb& w, std::ostream& out) {
    if (const auto* fx = dynamic_cast<const TfrmFX*>(&w)) {
        out << "chrgrKwh: " << FloatText(fx->chrgrKwh) << '\n'
            << "lineKwh: " << FloatText(fx->lineKwh) << '\n'
            << "loadKwh: " << FloatText(fx->loadKwh) << '\n'
            << "chrgrImax: " << FloatText(fx->chrgrImax) << '\n'
            << "lineImax: " << FloatText(fx->lineImax) << '\n'
            << "loadImax: " << FloatText(fx->loadImax) << '\n';
    } else if (const auto* mx = dynamic_cast<const TfrmMX*>(&w)) {
        out << "pvKwh: " << FloatText(mx->pvKwh) << '\n'
            << "ccKwh: " << FloatText(mx->ccKwh) << '\n'
            << "pvVmax: " << FloatText(mx->pvVmax) << '\n'
            << "pvImax: " << IntText(mx->pvImax) << '\n'
            << "ccImax: " << IntText(mx->ccImax) << '\n'
            << "battLow: " << FloatText(mx->battLow) << '\n'
            << "battHigh: " << FloatText(mx->battHigh) << '\n';
    }
}

} // namespace

int RunReplayCommand(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    bool csv = false;
    std::vector<std::string> plain;
    for (const std::string& a : args) {
        if (a == "--csv")
            csv = true;
        else
            plain.push_back(a);
    }
    char address = 0;
    ui::CalendarDate date;
    if (plain.size() != 2) {
        err << kReplayUsage << '\n';
        return 2;
    }
    if (!ParseDeviceArg(plain[0], address)) {
        err << "'" << plain[0] << "' is no device address (0 to 9, : or A to K)\n";
        return 2;
    }
    if (!ParseDay(plain[1], date)) {
        err << "'" << plain[1] << "' is not a valid date (YYYY-MM-DD)\n";
        return 2;
    }

    try {
        RunTime rt = LoadToolRunTime(appDir);
        SystemClock clock;
        StreamMessages messages(err);
        TdlgViewPrior dlg(rt, clock, messages);
        dlg.SetAppDir(rt.appDir);
        dlg.cmboBox.items = {DeviceItem(address)};
        dlg.cmboBox.itemIndex = 0;
        // Written straight into the calendar. FormActivate is not called, because it would put the
        // date back to yesterday, and calendarDblClick does not look at maxDate.
        dlg.calendar.date = date;
        // A command only looks: the window is let go without the destroy
        // handler, so it writes neither geometry nor statistics nor log.
        struct Release {
            TdlgViewPrior& d;
            // release is declared after dlg and so destroyed before it, on each return and on an
            // exception. The dialog's destructor then finds chartWindow empty.
            ~Release() { d.chartWindow.reset(); }
        } release{dlg};
        try {
            dlg.calendarDblClick();
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return 1;
        }
        // calendarDblClick returns normally when the day has no log, having only shown a message,
        // so this test is what turns that case into exit code 1.
        if (messages.count > 0 || !dlg.chartWindow)
            return 1;

        const TfrmOb& w = *dlg.chartWindow;
        if (csv) {
            out << "time,series,value\n";
            for (const ui::Series& s : w.aChart.series)
                for (const ui::ChartPoint& p : s.Points())
                    out << PointTime(p.x) << ',' << s.title << ',' << FloatText(p.y) << '\n';
        } else {
            out << w.form.caption << '\n';
            PrintGrid(w.StrGrid, out);
            for (const ui::Label* l : {&w.lbl1, &w.lbl2, &w.lbl3, &w.lbl4, &w.lbl5})
                out << l->text << '\n';
            PrintTotals(w, out);
        }
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

} // namespace kestrano

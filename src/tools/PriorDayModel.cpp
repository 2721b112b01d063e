/*
 * Replays a past day's log of one device into a monitor window, for a dialog and for a command.
 * Both call history::ReplayPriorDay, which fills an owning window pointer and speaks through the
 * callbacks of a HistoryReport. The dialog holds the window in chartWindow until deactivation or
 * destruction disposes of it. The command prints the window's contents, as text or as chart
 * points, and then lets it go.
 */
#include "tools/PriorDayModel.h"

#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Dates.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

namespace kestrano::tools {

PriorDayModel::PriorDayModel(settings::RunTime& rt, const platform::Clock& clock,
                             platform::Messages& messages)
    : rt_(rt), clock_(clock), messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgViewPrior";
    form.caption = "View a prior day's chart";
    form.bounds = {0, 0, 250, 330};

    LayOutDaySteps(step1Label, deviceHintLabel, step2Label, dateHintLabel,
                   "Double-click a date below");
    btnDone.caption = "Done";
    btnDone.isDefault = true;
    btnDone.modalResult = model::ModalResult::Ok;

    // Yesterday is both the preset and the latest date on offer: with the clock on 1 March 2023
    // each becomes 28 February 2023.
    const text::CalendarDate yesterday = text::PreviousDay(text::DateOf(clock_.Now()));
    calendar.date = yesterday;
    calendar.maxDate = yesterday;
}

PriorDayModel::~PriorDayModel() {
    // An exception that leaves a destructor ends the program, hence the exit variant here and not
    // the DisposeViewer that FormDeactivate calls.
    history::DisposeViewerAtExit(chartWindow);
}

// Works out yesterday again on each activation, because the dialog can live past midnight. A date
// picked before is replaced by the new yesterday.
void PriorDayModel::FormActivate() {
    const text::CalendarDate yesterday = text::PreviousDay(text::DateOf(clock_.Now()));
    calendar.date = yesterday;
    calendar.maxDate = yesterday;
    dialogs::ReadDialogGeometry(form, appDir_);
}

void PriorDayModel::FormDeactivate() {
    // The geometry is written first, so an error while disposing of the window cannot keep it from
    // being saved.
    dialogs::WriteDialogGeometry(form, appDir_);
    history::DisposeViewer(chartWindow);
}

void PriorDayModel::calendarDblClick() {
    char address = 0;
    if (!SelectedDevice(deviceBox, messages_, address))
        return;
    history::HistoryReport report;
    report.message = [this](const std::string& text) { messages_.ShowMessage(text); };
    // The window comes back through chartWindow, which owns it after the call.
    history::ReplayPriorDay(rt_, clock_, address, calendar.date, chartWindow, report);
}

namespace {

constexpr const char* kReplayUsage = "usage: kestrano replay DEVICE YYYY-MM-DD [--csv]";

// Wants exactly ten characters, with dashes at 4 and 7 and digits elsewhere, so 2024-3-05 fails on
// its length and StrToInt is given digits alone. IsValidDate then turns down dates such as
// 2023-02-30; by that time d has been overwritten, so its value counts only when the result is
// true.
bool ParseDay(const std::string& s, text::CalendarDate& d) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    d.year = text::StrToInt(s.substr(0, 4));
    d.month = text::StrToInt(s.substr(5, 2));
    d.day = text::StrToInt(s.substr(8, 2));
    return text::IsValidDate(d.year, d.month, d.day);
}

// Takes x as a fraction of a day: 0.5 is 43200 seconds and gives 12:00:00. Rounding to whole
// seconds before splitting matters, since 0.52083333 comes to about 44999.9997 seconds and would
// read 12:29:59 if cut off, where 12:30:00 is meant.
std::string PointTime(double x) {
    const long long secs = std::llround(x * 86400.0);
    return text::TwoDigits(secs / 3600) + ":" + text::TwoDigits(secs / 60 % 60) + ":" +
           text::TwoDigits(secs % 60);
}

// Measures each column over all rows first, then pads each cell to that width plus two blanks.
// Columns 4 and 6 characters wide thus put the second column at offset 6 and the third at 14. The
// padding after the last filled cell is cut off again.
void PrintGrid(const model::TextGrid& g, std::ostream& out) {
    std::vector<std::size_t> widths(static_cast<std::size_t>(g.ColCount()), 0);
    for (int c = 0; c < g.ColCount(); ++c)
        for (int r = 0; r < g.RowCount(); ++r)
            widths[static_cast<std::size_t>(c)] =
                std::max(widths[static_cast<std::size_t>(c)], g.Cell(c, r).size());
    for (int r = 0; r < g.RowCount(); ++r) {
        std::string line;
        for (int c = 0; c < g.ColCount(); ++c) {
            std::string cell = g.Cell(c, r);
            cell.resize(widths[static_cast<std::size_t>(c)] + 2, ' ');
            line += cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}

// Finds the window's concrete kind by dynamic_cast, because the totals differ per kind and are
// read from the derived classes. A window of none of the three kinds prints no totals.
void PrintTotals(const monitors::DeviceMonitor& w, std::ostream& out) {
    if (const auto* fx = dynamic_cast<const monitors::FxMonitor*>(&w)) {
        out << "chrgrKwh: " << text::FloatText(fx->Values().chargerKwh) << '\n'
            << "lineKwh: " << text::FloatText(fx->Values().lineKwh) << '\n'
            << "loadKwh: " << text::FloatText(fx->Values().inverterKwh) << '\n'
            << "chrgrImax: " << text::FloatText(fx->Values().chargerAmpsMax) << '\n'
            << "lineImax: " << text::FloatText(fx->Values().lineAmpsMax) << '\n'
            << "loadImax: " << text::FloatText(fx->Values().inverterAmpsMax) << '\n';
    } else if (const auto* mx = dynamic_cast<const monitors::MxMonitor*>(&w)) {
        out << "pvKwh: " << text::FloatText(mx->Values().controllerKwh) << '\n'
            << "ccKwh: " << text::FloatText(mx->Values().chargerKwh) << '\n'
            << "pvVmax: " << text::FloatText(mx->Values().pvVoltsMax) << '\n'
            << "pvImax: " << text::IntText(mx->Values().pvAmpsMax) << '\n'
            << "ccImax: " << text::FloatText(mx->Values().chargerAmpsMax) << '\n'
            << "battLow: " << text::FloatText(mx->Values().batteryLow) << '\n'
            << "battHigh: " << text::FloatText(mx->Values().batteryHigh) << '\n';
    } else if (const auto* dc = dynamic_cast<const monitors::DcMonitor*>(&w)) {
        const monitors::DcReadings& r = dc->Values();
        // socLow and socHigh are optional; one that was not set prints as 0.
        out << "inKwh: " << text::FloatText(r.chargeKwh) << '\n'
            << "outKwh: " << text::FloatText(r.dischargeKwh) << '\n'
            << "socMin: " << text::IntText(r.socLow.value_or(0)) << '\n'
            << "socMax: " << text::IntText(r.socHigh.value_or(0)) << '\n';
    }
}

} // namespace

int RunReplayCommand(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    bool csv = false;
    std::vector<std::string> plain;
    // The option may stand anywhere and may repeat. Whatever else is given counts as a plain
    // argument, so a device, a date and an unknown option make three and lead to the usage text.
    for (const std::string& a : args) {
        if (a == "--csv")
            csv = true;
        else
            plain.push_back(a);
    }
    char address = 0;
    text::CalendarDate date;
    if (plain.size() != 2) {
        err << kReplayUsage << '\n';
        return 2;
    }
    if (!ParseDeviceArg(plain[0], address, err))
        return 2;
    if (!ParseDay(plain[1], date)) {
        err << "'" << plain[1] << "' is not a valid date (YYYY-MM-DD)\n";
        return 2;
    }

    return RunReporting(err, [&] {
        settings::RunTime rt = LoadToolRunTime(appDir);
        SystemClock clock;
        StreamMessages messages(err);
        history::HistoryReport report;
        // messages is declared before report and so outlives it, which keeps the reference in this
        // callback valid.
        report.message = [&messages](const std::string& text) { messages.ShowMessage(text); };
        // Said, and the command goes on: the result stands.
        report.warning = [&err](const std::string& text) { err << text << '\n'; };
        // A command only looks: the window is let go without the destroy
        // handler, so it writes neither geometry nor statistics nor log.
        std::unique_ptr<monitors::DeviceMonitor> window;
        try {
            history::ReplayPriorDay(rt, clock, address, date, window, report);
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return 1;
        }
        // A message means failure even when a window was made, while a warning goes straight to
        // err and leaves the count alone. Returning here, before the first write to out, means a
        // failed replay prints no partial result.
        if (messages.count > 0 || !window)
            return 1;

        const monitors::DeviceMonitor& w = *window;
        if (csv) {
            out << "time,series,value\n";
            // Points are listed series by series, not merged by time, so the time column can jump
            // back where a new title begins.
            for (const model::Series& s : w.chart.series)
                for (const model::ChartPoint& p : s.Points())
                    out << PointTime(p.x) << ',' << s.title << ',' << text::FloatText(p.y) << '\n';
        } else {
            out << w.form.caption << '\n';
            PrintGrid(w.valueGrid, out);
            for (const model::Label& l : w.statusLabels)
                out << l.text << '\n';
            PrintTotals(w, out);
        }
        return 0;
    });
}

} // namespace kestrano::tools

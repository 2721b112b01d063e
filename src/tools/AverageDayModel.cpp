/*
 * Produces the average day of one device and month, either for a dialog that charts it or for a
 * command that only writes and reports it. In the dialog, a click turns the selection into
 * avgYear, avgMonth and the file paths, has history::AverageMonth compute the file where needed,
 * and replays that file into a new chart window. The steps share their state through members, so
 * year and month must be set before SetMonthFile, and the paths before the chart is shown. The
 * command calls AverageMonth directly and creates no model.
 */
#include "tools/AverageDayModel.h"

#include "acquisition/CodeTables.h"
#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "history/LogReplay.h"
#include "monitors/MonitorFactory.h"
#include "settings/LogNames.h"
#include "text/Dates.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"

#include <filesystem>
#include <memory>

namespace kestrano::tools {

namespace {

// The error_code form returns false where the other would throw, so an unreadable path counts as
// absent, and so does a directory.
bool FileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

} // namespace

AverageDayModel::AverageDayModel(settings::RunTime& rt, const platform::Clock& clock,
                                 platform::Messages& messages)
    : rt_(rt), clock_(clock), messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgAvgDay";
    form.caption = "Show Average Day";
    form.bounds = {0, 0, 250, 360};

    LayOutDaySteps(step1Label, deviceHintLabel, step2Label, dateHintLabel, "Select a month below");
    btnShow.caption = "Show";
    OKBtn.caption = "Done";
    OKBtn.isDefault = true;
    OKBtn.modalResult = model::ModalResult::Ok;

    const text::CalendarDate today = text::DateOf(clock_.Now());
    calendar.date = today;
    calendar.maxDate = today;
}

AverageDayModel::~AverageDayModel() {
    history::DisposeViewerAtExit(chartWindow);
}

void AverageDayModel::FormActivate() {
    // Taken again at each activation, because the date set in the constructor goes stale once the
    // program runs past midnight.
    const text::CalendarDate today = text::DateOf(clock_.Now());
    calendar.date = today;
    calendar.maxDate = today;
    daysList.clear();
    dialogs::ReadDialogGeometry(form, appDir_);
}

void AverageDayModel::FormDeactivate() {
    dialogs::WriteDialogGeometry(form, appDir_);
    daysList.clear();
    // clear alone keeps the capacity; this asks for the memory back while the dialog is closed.
    daysList.shrink_to_fit();
    history::DisposeViewer(chartWindow);
}

// Reads avgYear and avgMonth, so both must be assigned before the call.
void AverageDayModel::SetMonthFile(char address) {
    logsDir = settings::LogsDir(appDir_);
    // The name the average is written under (a FLEXnet DC's is "DC" + port).
    monthFile = settings::MonthFileName(appDir_, address, avgYear, avgMonth);
    // Cutting by length relies on monthFile starting with exactly logsDir.
    monthFileName = monthFile.substr(logsDir.size());
}

void AverageDayModel::btnShowClick() {
    char address = 0;
    if (!SelectedDevice(deviceBox, messages_, address))
        return;
    // As the command says: the average day is of an FX's or MX's fields.
    if (acquisition::IsRadianAddress(address)) {
        messages_.ShowMessage(std::string("'") + address +
                              "' is a Radian, which has no average day");
        return;
    }
    // Assigned only after both refusals above, so a refused click leaves the previous month's
    // state intact.
    avgMonth = calendar.date.month;
    avgYear = calendar.date.year;
    SetMonthFile(address);

    const text::DateTime now = clock_.Now();
    // With today in March 2024, March is recomputed on every click, while February is computed
    // only if its file is absent. When a stored file is reused, avgTable, daysList and
    // daysAveraged still describe the last computation.
    const bool currentMonth = avgYear == now.year && avgMonth == now.month;
    // A past month's stored file is shown as it is; the current month is
    // still growing and is computed afresh.
    if (!(FileExists(monthFile) && !currentMonth))
        ComputeMonth(address);
    ShowMonthChart(address);
}

void AverageDayModel::RunMonthAverage(char address, int year, int month) {
    avgYear = year;
    avgMonth = month;
    SetMonthFile(address);
    keepDaysList_ = true;
    // The destructor clears the flag even when ComputeMonth throws; a flag left set would stop
    // later clicks from updating daysList.
    struct Restore {
        AverageDayModel& d;
        ~Restore() { d.keepDaysList_ = false; }
    } restore{*this};
    ComputeMonth(address);
}

void AverageDayModel::ComputeMonth(char address) {
    // Members are assigned only after this returns, so an exception leaves the previous table,
    // count and day list in place.
    history::MonthAverage done =
        history::AverageMonth(appDir_, address, avgYear, avgMonth, rt_.settingsCache);
    for (const std::string& text : done.skipped)
        messages_.ShowMessage(text);
    avgTable = *done.table;
    daysAveraged = done.daysAveraged;
    if (!keepDaysList_)
        daysList = std::move(done.daysList);
}

void AverageDayModel::ShowMonthChart(char address) {
    // The old window goes first, since chartWindow holds just one. The new one is named by address
    // and titled without padding, for example "avgChartA" and "2024/3".
    history::DisposeViewer(chartWindow);
    // A month's window runs on day 0 of its month.
    chartWindow = monitors::CreateReplayMonitor(
        rt_, clock_, address,
        {.name = std::string("avgChart") + address,
         .when = text::IntText(avgYear) + "/" + text::IntText(avgMonth),
         .year = avgYear,
         .month = avgMonth,
         .day = 0,
         .keepsStats = rt_.settings.avgDayStats,
         .keepsLog = rt_.settings.avgDayLogs});

    // Reads the file at monthFile, so it must have been stored or computed before this point.
    history::ReplayLog(*chartWindow, monthFile);
    for (const std::string& text : chartWindow->TakeReports())
        messages_.ShowMessage(text);
}

namespace {

constexpr const char* kAverageUsage = "usage: kestrano average DEVICE YYYY-MM";

// Digits are checked one by one because StrToInt also accepts blanks and a sign, which would let
// "+024-03" through. "2024-03" gives 2024 and 3; "2024-3" fails on length, "2024-13" on the month
// and "0000-05" on the year.
bool ParseMonth(const std::string& s, int& year, int& month) {
    if (s.size() != 7 || s[4] != '-')
        return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    year = text::StrToInt(s.substr(0, 4));
    month = text::StrToInt(s.substr(5, 2));
    return year >= 1 && month >= 1 && month <= 12;
}

} // namespace

// Returns 2 for bad arguments, found before any settings are read, 1 when the work throws, and 0
// otherwise.
int RunAverageCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << kAverageUsage << '\n';
        return 2;
    }
    char address = 0;
    int year = 0;
    int month = 0;
    if (!ParseDeviceArg(args[0], address, err))
        return 2;
    // The average day is of an FX's or MX's record fields.
    if (acquisition::IsRadianAddress(address)) {
        err << "'" << args[0] << "' is a Radian, which has no average day\n";
        return 2;
    }
    if (!ParseMonth(args[1], year, month)) {
        err << "'" << args[1] << "' is not a valid month (YYYY-MM)\n";
        return 2;
    }
    return RunReporting(err, [&] {
        settings::RunTime rt = LoadToolRunTime(appDir);
        const history::MonthAverage done =
            history::AverageMonth(rt.appDir, address, year, month, rt.settingsCache);
        // Skipped texts go to err and do not change the result, so out carries just the path and
        // the day count.
        for (const std::string& text : done.skipped)
            err << text << '\n';
        out << done.monthFile << '\n' << done.daysAveraged << " days averaged\n";
        return 0;
    });
}

} // namespace kestrano::tools

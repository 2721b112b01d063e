#include "tools/AverageDayModel.h"

#include "dialogs/DialogGeometry.h"
#include "files/Files.h"
#include "monitors/Statistics.h"
#include "settings/IniFile.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"
#include "tools/LogFieldScanner.h"
#include "tools/LogReplay.h"
#include "tools/ToolDates.h"

#include <charconv>
#include <filesystem>
#include <memory>

namespace kestrano {

namespace {

bool FileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

void AppendInt(std::string& s, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

} // namespace

std::int64_t RoundedAverage(std::int64_t sum, std::int64_t count) {
    // Floor division, then the remainder decides; exact for any sum.
    std::int64_t q = sum / count;
    std::int64_t r = sum % count;
    if (r < 0) {
        --q;
        r += count;
    }
    const std::int64_t twice = 2 * r;
    if (twice > count || (twice == count && q % 2 != 0))
        ++q;
    return q;
}

AverageDayModel::AverageDayModel(RunTime& rt, const ui::Clock& clock, ui::Messages& messages)
    : rt_(rt), clock_(clock), messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgAvgDay";
    form.caption = "Show Average Day";
    form.bounds = {0, 0, 250, 360};

    LayOutDaySteps(step1Label, deviceHintLabel, step2Label, dateHintLabel, "Select a month below");
    btnShow.caption = "Show";
    OKBtn.caption = "Done";
    OKBtn.isDefault = true;
    OKBtn.modalResult = ui::ModalResult::Ok;

    const ui::CalendarDate today = DateOf(clock_.Now());
    calendar.date = today;
    calendar.maxDate = today;
}

AverageDayModel::~AverageDayModel() {
    DisposeViewerAtExit(chartWindow);
}

void AverageDayModel::FormActivate() {
    const ui::CalendarDate today = DateOf(clock_.Now());
    calendar.date = today;
    calendar.maxDate = today;
    daysList.clear();
    ReadDialogGeometry(form, appDir_);
}

void AverageDayModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir_);
    daysList.clear();
    daysList.shrink_to_fit();
    DisposeViewer(chartWindow);
}

void AverageDayModel::SetMonthFile(char address) {
    logsDir = appDir_ + "logs/";
    monthFileName = address + IntText(avgYear) + TwoDigits(avgMonth) + ".log";
    monthFile = logsDir + monthFileName;
}

void AverageDayModel::btnShowClick() {
    char address = 0;
    if (!SelectedDevice(deviceBox, messages_, address))
        return;
    avgMonth = calendar.date.month;
    avgYear = calendar.date.year;
    SetMonthFile(address);

    const DateTime now = clock_.Now();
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
    std::vector<std::string> ownList;
    days_ = &ownList;
    struct Restore {
        AverageDayModel& d;
        ~Restore() { d.days_ = &d.daysList; }
    } restore{*this};
    ComputeMonth(address);
}

void AverageDayModel::ComputeMonth(char address) {
    avgTable.fill(MinuteSlot{});
    daysAveraged = 0;
    *days_ = IniFile(appDir_ + "solvik.ini", rt_.settingsCache)
                 .ReadSectionValues(StatsSection(address, "-Days"));
    AccumulateDays(address);
    WriteMonthFile(address);
}

void AverageDayModel::AccumulateDays(char address) {
    const std::string monthPart = logsDir + address + IntText(avgYear) + TwoDigits(avgMonth);
    std::string logName;
    for (int d = 1; d <= 31; ++d) {
        const std::string dd = TwoDigits(d);
        const std::string* entry = nullptr;
        for (const std::string& line : *days_) {
            if (line.size() > dd.size() && line.compare(0, dd.size(), dd) == 0 &&
                line[dd.size()] == '=') {
                entry = &line;
                break;
            }
        }
        if (entry == nullptr)
            continue;
        std::string value = entry->substr(dd.size() + 1);
        const double x = StrToFloat(NextToken(value, ","));

        logName = monthPart;
        logName += dd;
        logName += ".log";
        if (!(x > 1.0) || !FileExists(logName))
            continue;

        scanner_.Open(logName);
        while (scanner_.Next()) {
            const long long index = static_cast<long long>(scanner_.hour) * 60 + scanner_.minute;
            if (index < 0 || index >= kSlots)
                throw RangeError("Log time " + IntText(scanner_.hour) + ":" +
                                 IntText(scanner_.minute) + " of " + logName +
                                 " is outside 0:00 to 24:00");
            MinuteSlot& slot = avgTable[static_cast<std::size_t>(index)];
            slot.slotAddress = address;
            slot.slotHour = scanner_.hour;
            slot.slotMinute = scanner_.minute;
            for (std::size_t k = 1; k <= 12; ++k)
                slot.slotSums[k] += scanner_.fields[k];
            ++slot.slotCount;
        }
        ++daysAveraged;
    }
}

void AverageDayModel::WriteMonthFile(char /*address*/) {
    std::string text;
    text.reserve(static_cast<std::size_t>(kSlots) * 64);
    for (int i = 0; i < kSlots; ++i) {
        MinuteSlot& slot = avgTable[static_cast<std::size_t>(i)];
        text += "0.0 : ";
        AppendInt(text, i / 60);
        text += ':';
        AppendInt(text, i % 60);
        text += ',';
        text += slot.slotAddress;
        for (std::size_t k = 1; k <= 12; ++k) {
            if (slot.slotCount != 0)
                slot.slotSums[k] = RoundedAverage(slot.slotSums[k], slot.slotCount);
            text += ',';
            AppendInt(text, slot.slotSums[k]);
        }
        text += " \r\n";
    }
    const WriteOutcome done = WriteWholeFile(monthFile, text);
    if (done.failed == WriteStep::create)
        throw FileError("Cannot create file " + monthFile, monthFile, done.error);
    if (!done)
        throw FileError("Cannot write file " + monthFile, monthFile, done.error);
}

void AverageDayModel::ShowMonthChart(char address) {
    DisposeViewer(chartWindow);
    std::unique_ptr<DeviceMonitor> w =
        CreateReplayViewer(rt_, clock_, address, std::string("avgChart") + address,
                           IntText(avgYear) + "/" + IntText(avgMonth), rt_.settings.avgDayStats,
                           rt_.settings.avgDayLogs);
    w->year = avgYear;
    w->month = avgMonth;
    w->day = 0;
    chartWindow = std::move(w);

    ReplayLog(*chartWindow, monthFile);
}

namespace {

constexpr const char* kAverageUsage = "usage: kestrano average DEVICE YYYY-MM";

bool ParseMonth(const std::string& s, int& year, int& month) {
    if (s.size() != 7 || s[4] != '-')
        return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    year = StrToInt(s.substr(0, 4));
    month = StrToInt(s.substr(5, 2));
    return year >= 1 && month >= 1 && month <= 12;
}

} // namespace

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
    if (!ParseMonth(args[1], year, month)) {
        err << "'" << args[1] << "' is not a valid month (YYYY-MM)\n";
        return 2;
    }
    return RunReporting(err, [&] {
        RunTime rt = LoadToolRunTime(appDir);
        SystemClock clock;
        StreamMessages messages(err);
        AverageDayModel dlg(rt, clock, messages);
        dlg.SetAppDir(rt.appDir);
        dlg.RunMonthAverage(address, year, month);
        out << dlg.monthFile << '\n' << dlg.daysAveraged << " days averaged\n";
        return 0;
    });
}

} // namespace kestrano

#pragma once
// The average day of a month: every minute of the day averaged over the
// month's qualifying day logs of one device, written as a month file in the
// device-log line form and replayed into a chart window like a logged day.

#include "model/Components.h"
#include "model/Controls.h"
#include "monitors/DeviceMonitor.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tools/LogFieldScanner.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrano {

// One minute of the average day. The sums are kept in 64 bits so that no
// log, however odd its numbers, can overflow them; the averages written
// from them are 32-bit values again.
struct MinuteSlot {
    std::int32_t slotHour = 0;
    std::int32_t slotMinute = 0;
    char slotAddress = ' ';
    std::array<std::int64_t, 13> slotSums{}; // 1..12 used
    std::int32_t slotCount = 0;
};

class AverageDayModel {
  public:
    // Index = hour * 60 + minute; 1440 (24:00) is one beyond the day.
    static constexpr int kSlots = 1441;

    AverageDayModel(RunTime& rt, const ui::Clock& clock, ui::Messages& messages);
    // Disposes of a chart window still open; errors are dropped, the
    // program is going away.
    ~AverageDayModel();

    AverageDayModel(const AverageDayModel&) = delete;
    AverageDayModel& operator=(const AverageDayModel&) = delete;

    // Components.
    ui::Form form;
    ui::Label deviceHintLabel;
    ui::ComboBox deviceBox; // filled by the main window
    ui::Label step1Label;
    ui::Label dateHintLabel;
    ui::Calendar calendar;
    ui::Label step2Label;
    ui::Button btnShow;
    ui::Button OKBtn;

    // State of the last computation, shown or automatic.
    std::array<MinuteSlot, kSlots> avgTable{};
    int avgYear = 0;
    int avgMonth = 0;
    std::string logsDir;
    std::string monthFileName;
    std::string monthFile;             // logsDir + monthFileName
    std::vector<std::string> daysList; // "name=value" lines of the "-Days" section
    int daysAveraged = 0;              // days that took part in the last computation

    // The replay window opened last; the desktop draws it.
    std::unique_ptr<DeviceMonitor> chartWindow;

    // The main window hands over its AppDir (ending in '/') before every
    // showing and before every automatic run.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }
    const std::string& AppDir() const { return appDir_; }

    void FormActivate();
    void FormDeactivate();
    void btnShowClick();

    // The automatic run of the 1st of a month: writes the month file of
    // (year, month) for the address, with no window and no message.
    void RunMonthAverage(char address, int year, int month);

    void ComputeMonth(char address);
    // Throws RangeError for a log time outside 0:00 to 24:00 and the
    // conversion errors of the text helpers, before anything is written.
    void AccumulateDays(char address);
    // Replaces the sums by their averages. Throws FileError when the file
    // cannot be created.
    void WriteMonthFile(char address);
    void ShowMonthChart(char address);

  private:
    void SetMonthFile(char address);

    RunTime& rt_;
    const ui::Clock& clock_;
    ui::Messages& messages_;
    std::string appDir_;
    // The day list in use: daysList, or the automatic run's own.
    std::vector<std::string>* days_ = &daysList;
    // Reads the day logs; its buffer serves every day of every run.
    LogFieldScanner scanner_;
};

// sum / count to the nearest integer, a half going to the even neighbour.
std::int64_t RoundedAverage(std::int64_t sum, std::int64_t count);

// kestrano average DEVICE YYYY-MM: writes the month file, prints its path
// and the number of days averaged.
int RunAverageCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err);

} // namespace kestrano

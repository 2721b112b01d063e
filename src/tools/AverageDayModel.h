#pragma once
// The average day of a month: every minute of the day averaged over the
// month's qualifying day logs of one device, written as a month file in the
// device-log line form and replayed into a chart window like a logged day.

#include "history/History.h"
#include "model/Components.h"
#include "model/Controls.h"
#include "monitors/DeviceMonitor.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

class AverageDayModel {
  public:
    // Index = hour * 60 + minute; 1440 (24:00) is one beyond the day.
    static constexpr int kSlots = history::kMinuteSlots;

    AverageDayModel(settings::RunTime& rt, const platform::Clock& clock,
                    platform::Messages& messages);
    // Disposes of a chart window still open; errors are dropped, the
    // program is going away.
    ~AverageDayModel();

    AverageDayModel(const AverageDayModel&) = delete;
    AverageDayModel& operator=(const AverageDayModel&) = delete;

    // Components.
    model::Form form;
    model::Label deviceHintLabel;
    model::ComboBox deviceBox; // filled by the main window
    model::Label step1Label;
    model::Label dateHintLabel;
    model::Calendar calendar;
    model::Label step2Label;
    model::Button btnShow;
    model::Button OKBtn;

    // State of the last computation, shown or automatic.
    history::MinuteTable avgTable{};
    int avgYear = 0;
    int avgMonth = 0;
    std::string logsDir;
    std::string monthFileName;
    std::string monthFile;             // logsDir + monthFileName
    std::vector<std::string> daysList; // "name=value" lines of the "-Days" section
    int daysAveraged = 0;              // days that took part in the last computation

    // The replay window opened last; the desktop draws it.
    std::unique_ptr<monitors::DeviceMonitor> chartWindow;

    // The main window hands over its AppDir (ending in '/') before every
    // showing and before every automatic run.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }

    void FormActivate();
    void FormDeactivate();
    void btnShowClick();

    // The automatic run of the 1st of a month: writes the month file of
    // (year, month) for the address, with no window and no message.
    void RunMonthAverage(char address, int year, int month);

    // Averages the month into the month file; the day list and the table
    // are kept. Throws as AverageMonth does.
    void ComputeMonth(char address);
    void ShowMonthChart(char address);

  private:
    void SetMonthFile(char address);

    settings::RunTime& rt_;
    const platform::Clock& clock_;
    platform::Messages& messages_;
    std::string appDir_;
    // The automatic run keeps the shown day list as it is.
    bool keepDaysList_ = false;
};

// kestrano average DEVICE YYYY-MM: writes the month file, prints its path
// and the number of days averaged.
int RunAverageCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err);

} // namespace kestrano::tools

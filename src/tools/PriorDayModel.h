#pragma once
// The prior-day dialog: pick a monitored device and a past date, and that
// day's log is replayed into a new chart window of the device's kind.

#include "model/Components.h"
#include "model/Controls.h"
#include "monitors/DeviceMonitor.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

class PriorDayModel {
  public:
    PriorDayModel(settings::RunTime& rt, const platform::Clock& clock,
                  platform::Messages& messages);
    // Disposes of a chart window still open, as the program's end would;
    // errors are dropped, the program is going away.
    ~PriorDayModel();

    PriorDayModel(const PriorDayModel&) = delete;
    PriorDayModel& operator=(const PriorDayModel&) = delete;

    // Components.
    model::Form form;
    model::Label deviceHintLabel;
    model::ComboBox deviceBox; // filled by the main window
    model::Label step1Label;
    model::Label dateHintLabel;
    model::Calendar calendar;
    model::Label step2Label;
    model::Button btnDone;

    // The replay window opened last; the desktop draws it.
    std::unique_ptr<monitors::DeviceMonitor> chartWindow;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }

    // The host raises these whenever the dialog becomes or stops being the
    // program's active window.
    void FormActivate();
    void FormDeactivate();

    // Replays the log of the selected device and the calendar's date.
    void calendarDblClick();

  private:
    settings::RunTime& rt_;
    const platform::Clock& clock_;
    platform::Messages& messages_;
    std::string appDir_;
};

// kestrano replay DEVICE YYYY-MM-DD [--csv]: the day's replay, as the grid,
// labels and totals of the window, or with --csv as the chart's points.
// Writes nothing: no geometry, statistics or log.
int RunReplayCommand(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err);

} // namespace kestrano::tools

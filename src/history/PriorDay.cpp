#include "history/History.h"
#include "monitors/MonitorFactory.h"
#include "settings/LogNames.h"
#include "text/Dates.h"

#include <filesystem>

namespace kestrano {

bool ReplayPriorDay(RunTime& rt, const ui::Clock& clock, char address, const CalendarDate& date,
                    std::unique_ptr<DeviceMonitor>& window, const HistoryReport& report) {
    const std::string logName = DayLogName(rt.appDir, address, date.year, date.month, date.day);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(logName, ec)) {
        report.Message("No Log exists for " + ShortDateText(date) + ".");
        return false;
    }

    // At most one chart window: the one before goes first.
    DisposeViewer(window);
    window = CreateReplayMonitor(rt, clock, address,
                                 {.name = std::string("priorChart") + address,
                                  .when = CaptionDateText(date),
                                  .year = date.year,
                                  .month = date.month,
                                  .day = date.day,
                                  .keepsStats = rt.settings.priorDayStats,
                                  .keepsLog = rt.settings.priorDayLogs});

    struct Warn {
        DeviceMonitor& w;
        const HistoryReport& report;
        ~Warn() {
            for (const std::string& text : w.TakeReports())
                report.Warning(text);
        }
    } warn{*window, report};
    ReplayLog(*window, logName);
    return true;
}

} // namespace kestrano

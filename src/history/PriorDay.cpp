#include "history/History.h"
#include "monitors/MonitorFactory.h"
#include "settings/LogNames.h"
#include "text/Dates.h"

#include <filesystem>

namespace kestrano::history {

bool ReplayPriorDay(settings::RunTime& rt, const platform::Clock& clock, char address,
                    const text::CalendarDate& date,
                    std::unique_ptr<monitors::DeviceMonitor>& window, const HistoryReport& report) {
    const std::string logName =
        settings::DayLogName(rt.appDir, address, date.year, date.month, date.day);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(logName, ec)) {
        report.Message("No Log exists for " + text::ShortDateText(date) + ".");
        return false;
    }

    // At most one chart window: the one before goes first.
    DisposeViewer(window);
    window = monitors::CreateReplayMonitor(rt, clock, address,
                                           {.name = std::string("priorChart") + address,
                                            .when = text::CaptionDateText(date),
                                            .year = date.year,
                                            .month = date.month,
                                            .day = date.day,
                                            .keepsStats = rt.settings.priorDayStats,
                                            .keepsLog = rt.settings.priorDayLogs});

    struct Warn {
        monitors::DeviceMonitor& w;
        const HistoryReport& report;
        ~Warn() {
            for (const std::string& text : w.TakeReports())
                report.Warning(text);
        }
    } warn{*window, report};
    ReplayLog(*window, logName);
    return true;
}

} // namespace kestrano::history

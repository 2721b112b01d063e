#pragma once
// The recover dialog: rebuilds one device's day statistics (the day record,
// the day table and a month section per month) from its day logs.

#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

class RecoverModel {
  public:
    RecoverModel(RunTime& rt, ui::Messages& messages);

    RecoverModel(const RecoverModel&) = delete;
    RecoverModel& operator=(const RecoverModel&) = delete;

    // Components.
    ui::Form form;
    ui::Label deviceHintLabel;
    ui::ComboBox deviceBox; // filled by the main window
    ui::Button processBtn;
    ui::Button CancelBtn;
    ui::StatusLine statBar;

    // Day log names of the run, in processing order.
    std::vector<std::string> fileList;

    // Date and address texts of the file being processed.
    std::string yearText, monthText, dayText, addressText;
    // Minute of the day of the current and the previous line, and the step.
    int minuteOfDay = 0;
    int prevMinute = 0;
    int step = 0;

    // Day totals (kWh) and maxima of the file being processed.
    double chrgrKwh = 0.0, lineKwh = 0.0, loadKwh = 0.0;
    int chrgrImax = 0, lineImax = 0, loadImax = 0;
    double pvKwh = 0.0, ccKwh = 0.0;
    int pvVmax = 0, pvImax = 0, ccImax = 0;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }
    const std::string& AppDir() const { return appDir_; }

    void FormCreate();
    void FormActivate();
    void FormDeactivate();
    void FormDestroy();

    // The whole recovery of the selected device.
    void processBtnClick();

    // Day logs of the address in the log folder: first character the
    // address, 13 characters long, ascending (date order).
    void ScanLogs(const std::string& address);
    void TakeTime(std::string_view text);
    void RebuildFX(const std::string& name);
    void RebuildMX(const std::string& name);
    // Write the rebuilt day into `ini`; the caller saves it.
    void WriteFXStats(IniFile& ini);
    void WriteMXStats(IniFile& ini);

  private:
    // Takes the date and address texts from the name and reads the file
    // into buf_.
    void OpenDayLog(const std::string& name);
    void ResetDay();
    bool IsDayBeforesLastLine() const;
    // Opens the day log `name` and calls `f` with the fields after the
    // address of every record that counts for the day: the time is taken
    // before, and the step's end becomes the previous minute after. The
    // address of the last one counted becomes addressText.
    template <typename F> void ForEachDayRecord(const std::string& name, F&& f);
    // Starting values of a month section: zero for the first file of that
    // month in this run, otherwise what this run wrote there before.
    bool MonthStarted(const std::string& section);
    // "year", "month" and "day" of the file being processed.
    void WriteDate(IniFile& ini, const std::string& section) const;
    // The day record ("-today": the date, then `values` under `keys`) and
    // the day table's "today" and day rows (the values as one list).
    void WriteDay(IniFile& ini, const std::string& base, std::span<const char* const> keys,
                  std::span<const std::string> values) const;

    ui::Messages& messages_;
    std::string appDir_;
    std::string buf_; // the file being processed, reused from file to file
    std::set<std::string> monthsStarted_;
};

// kestrano recover DEVICE: rebuilds the device's statistics from its logs,
// printing the status texts.
int RunRecoverCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err);

} // namespace kestrano

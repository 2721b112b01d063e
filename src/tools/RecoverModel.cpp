/*
 * Rebuilds a device's day statistics from its logs through history::RecoverStatistics, for the
 * device picked in a dialog or named to a command. The two differ in where the report's texts go:
 * to the status line and message display, or to the output streams. The dialog also keeps the
 * run's file names and last day's totals, and ScanLogs can list and count the logs without a
 * recovery.
 */
#include "tools/RecoverModel.h"

#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"

#include <algorithm>
#include <utility>

namespace kestrano::tools {

RecoverModel::RecoverModel(settings::RunTime& rt, platform::Messages& messages)
    : messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgRecover";
    form.caption = "Recover from Logs";
    form.bounds = {0, 0, 204, 101};

    deviceHintLabel.text = "Select a device from the list";
    deviceHintLabel.left = 6;
    deviceHintLabel.top = 4;
    processBtn.caption = "Process";
    processBtn.isDefault = true;
    processBtn.modalResult = model::ModalResult::Ok;
    CancelBtn.caption = "Done";
    CancelBtn.isCancel = true;
    CancelBtn.modalResult = model::ModalResult::Cancel;
}

void RecoverModel::FormActivate() {
    dialogs::ReadDialogGeometry(form, appDir_);
    // Only the names are dropped; lastDay and the status text stay as the last run left them.
    fileList.clear();
}

void RecoverModel::FormDeactivate() {
    dialogs::WriteDialogGeometry(form, appDir_);
}

void RecoverModel::processBtnClick() {
    const std::string* item = SelectedItem(deviceBox, messages_);
    if (!item)
        return;
    // The character after " - " goes on unchecked: the recovery names each
    // log it cannot take.
    std::string rest = *item;
    // Cuts off everything through the separator, so "MX60 Controller - A" leaves "A". An item with
    // nothing after it gives '\0' as the address.
    text::NextToken(rest, " - ");
    const char address = rest.empty() ? '\0' : rest[0];

    // Emptied before the run, so that an exception leaves no names of an earlier device behind.
    // lastDay is assigned only after success and keeps its old value in that case.
    fileList.clear();
    history::HistoryReport report;
    report.status = [this](const std::string& text) { statBar.Set(text); };
    report.message = [this](const std::string& text) { messages_.ShowMessage(text); };
    history::RecoverResult result = history::RecoverStatistics(appDir_, address, report);
    fileList = std::move(result.files);
    lastDay = result.lastDay;
}

// Only the first character of address counts. An empty string skips the search and reports a count
// of 0.
void RecoverModel::ScanLogs(const std::string& address) {
    fileList = address.empty() ? std::vector<std::string>()
                               : history::RecoverableLogs(appDir_, address[0]);
    statBar.Set(history::RecoverCountText(fileList.size()));
}

int RunRecoverCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err) {
    char address = 0;
    if (!ParseDeviceOnlyArgs(args, "usage: kestrano recover DEVICE", address, err))
        return 2;
    return RunReporting(err, [&] {
        settings::RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        history::HistoryReport report;
        report.status = [&out](const std::string& text) { out << text << '\n'; };
        report.message = [&messages](const std::string& text) { messages.ShowMessage(text); };
        // Said, and the command goes on: the result stands.
        report.warning = [&err](const std::string& text) { err << text << '\n'; };
        history::RecoverStatistics(rt.appDir, address, report);
        // A single message is enough for exit code 1, whatever the recovery got done; warnings are
        // printed but do not change the code.
        return messages.count > 0 ? 1 : 0;
    });
}

} // namespace kestrano::tools

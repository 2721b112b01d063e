#include "tools/RecoverModel.h"

#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"

#include <algorithm>
#include <utility>

namespace kestrano {

RecoverModel::RecoverModel(RunTime& rt, ui::Messages& messages)
    : messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgRecover";
    form.caption = "Recover from Logs";
    form.bounds = {0, 0, 204, 101};

    deviceHintLabel.text = "Select a device from the list";
    deviceHintLabel.left = 6;
    deviceHintLabel.top = 4;
    processBtn.caption = "Process";
    processBtn.isDefault = true;
    processBtn.modalResult = ui::ModalResult::Ok;
    CancelBtn.caption = "Done";
    CancelBtn.isCancel = true;
    CancelBtn.modalResult = ui::ModalResult::Cancel;
}

void RecoverModel::FormActivate() {
    ReadDialogGeometry(form, appDir_);
    fileList.clear();
}

void RecoverModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir_);
}

void RecoverModel::processBtnClick() {
    const std::string* item = SelectedItem(deviceBox, messages_);
    if (!item)
        return;
    // The character after " - " goes on unchecked: the recovery names each
    // log it cannot take.
    std::string rest = *item;
    NextToken(rest, " - ");
    const char address = rest.empty() ? '\0' : rest[0];

    fileList.clear();
    HistoryReport report;
    report.status = [this](const std::string& text) { statBar.Set(text); };
    report.message = [this](const std::string& text) { messages_.ShowMessage(text); };
    RecoverResult result = RecoverStatistics(appDir_, address, report);
    fileList = std::move(result.files);
    lastDay = result.lastDay;
}

void RecoverModel::ScanLogs(const std::string& address) {
    fileList = address.empty() ? std::vector<std::string>() : RecoverableLogs(appDir_, address[0]);
    statBar.Set(RecoverCountText(fileList.size()));
}

int RunRecoverCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err) {
    char address = 0;
    if (!ParseDeviceOnlyArgs(args, "usage: kestrano recover DEVICE", address, err))
        return 2;
    return RunReporting(err, [&] {
        RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        HistoryReport report;
        report.status = [&out](const std::string& text) { out << text << '\n'; };
        report.message = [&messages](const std::string& text) { messages.ShowMessage(text); };
        // Said, and the command goes on: the result stands.
        report.warning = [&err](const std::string& text) { err << text << '\n'; };
        RecoverStatistics(rt.appDir, address, report);
        return messages.count > 0 ? 1 : 0;
    });
}

} // namespace kestrano

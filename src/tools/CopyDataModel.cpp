/*
 * Copies one device code's data to another through history::CopyDeviceData, driven by a dialog or
 * by a command. Both build a CopyRequest from two codes, a factor and a delete flag, and hand over
 * callbacks through which the copy reports while it runs. The dialog collects file names and
 * passes messages on to its message sink; the command turns the count of messages into its exit
 * code.
 */
#include "tools/CopyDataModel.h"

#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"

#include <algorithm>

namespace kestrano::tools {

CopyDataModel::CopyDataModel(settings::RunTime& rt, platform::Messages& messages)
    : messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgCopyData";
    form.caption = "Copy Device Data";
    form.bounds = {0, 0, 330, 190};
    leftFrame = {8, 8, 220, 170};

    fromLabel.text = "Copy Data from Device";
    fromLabel.left = 16;
    fromLabel.top = 16;
    toLabel.text = "To:";
    toLabel.left = 120;
    toLabel.top = 40;
    chkBoxDelData.caption = "Delete old data source?";
    chkBoxDelData.checked = false;
    adjustFactorLabel.text = "Adjust MX volts/amps by:";
    adjustFactorLabel.left = 16;
    adjustFactorLabel.top = 104;
    edAdjFactor.text = std::string(1, '1');
    btnCopy.caption = "Copy";
    btnDone.caption = "Done";
    btnDone.isDefault = true;
    btnDone.modalResult = model::ModalResult::Ok;
    btnDone.enabled = false;
    btnCancel.caption = "Cancel";
    btnCancel.isCancel = true;
    btnCancel.modalResult = model::ModalResult::Cancel;

    fromDeviceBox.items = kDeviceCodes;
    toDeviceBox.items = kDeviceCodes;
}

void CopyDataModel::FormActivate() {
    dialogs::ReadDialogGeometry(form, appDir_);
    // Done is locked again at each showing, until a click on Copy gets through to the end of its
    // handler.
    btnDone.enabled = false;
}

void CopyDataModel::FormDeactivate() {
    dialogs::WriteDialogGeometry(form, appDir_);
}

void CopyDataModel::btnCopyClick() {
    // Converted before anything else, so a text that is no number throws here with adjFactor, the
    // codes and filesCopied unchanged.
    adjFactor = text::StrToFloat(edAdjFactor.text);
    // Covers no selection (a negative index), an index past the list and an empty item; taking the
    // first character below depends on all three.
    const auto selected = [](const model::ComboBox& b) {
        return b.itemIndex >= 0 && b.itemIndex < static_cast<int>(b.items.size()) &&
               !b.items[static_cast<std::size_t>(b.itemIndex)].empty();
    };
    if (adjFactor == 0.0) {
        messages_.ShowMessage(history::kZeroFactorMessage);
    } else if (!selected(fromDeviceBox)) {
        messages_.ShowMessage("You must select a \"From\" device code.");
    } else if (!selected(toDeviceBox)) {
        messages_.ShowMessage("You must select a \"To\" device code.");
    } else {
        fromCode = fromDeviceBox.items[static_cast<std::size_t>(fromDeviceBox.itemIndex)][0];
        toCode = toDeviceBox.items[static_cast<std::size_t>(toDeviceBox.itemIndex)][0];
        // Emptied for each copy, since the status callback only appends.
        filesCopied.clear();
        history::HistoryReport report;
        report.status = [this](const std::string& name) { filesCopied.push_back(name); };
        report.message = [this](const std::string& text) { messages_.ShowMessage(text); };
        const history::CopyResult done = history::CopyDeviceData(
            appDir_, history::CopyRequest{fromCode, toCode, adjFactor, chkBoxDelData.checked},
            report);
        // A copy that would change nothing leaves the dialog as it was.
        if (!done.done)
            return;
    }
    btnDone.enabled = true;
}

// Options may stand anywhere among the codes, and a repeated --factor takes the last value. An
// argument that is no known option counts as a code, so "A B --mov" yields three codes and ends
// with the usage text.
int RunCopyCommand(const std::vector<std::string>& args, const std::string& appDir,
                   std::ostream& out, std::ostream& err) {
    constexpr const char* kUsage = "usage: kestrano copy FROM TO [--factor F] [--move]";
    std::vector<std::string> codes;
    std::string factor = "1";
    bool move = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--move") {
            move = true;
        } else if (args[i] == "--factor") {
            if (i + 1 >= args.size()) {
                err << kUsage << '\n';
                return 2;
            }
            // Steps over the value so the loop does not take it for a code. The text is not
            // examined here: "--factor --move" makes "--move" the factor, which later fails to
            // convert.
            factor = args[++i];
        } else {
            codes.push_back(args[i]);
        }
    }
    if (codes.size() != 2) {
        err << kUsage << '\n';
        return 2;
    }
    return RunReporting(err, [&] {
        settings::RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        history::HistoryReport report;
        report.message = [&messages](const std::string& text) { messages.ShowMessage(text); };
        // Said, and the command goes on: the result stands.
        report.warning = [&err](const std::string& text) { err << text << '\n'; };
        // Whole strings are compared, so "AB" or an empty argument is refused before the first
        // characters are taken below.
        for (const std::string& code : codes) {
            if (std::find(CopyDataModel::kDeviceCodes.begin(), CopyDataModel::kDeviceCodes.end(),
                          code) == CopyDataModel::kDeviceCodes.end()) {
                err << "'" << code << "' is no device code (A to J or 0 to 9)\n";
                return 2;
            }
        }
        // The factor is converted inside RunReporting, so a bad number becomes a line on err and
        // the result 1.
        const history::CopyRequest request{codes[0][0], codes[1][0], text::StrToFloat(factor),
                                           move};
        const history::CopyResult done = history::CopyDeviceData(rt.appDir, request, report);
        // A message means the copy was refused or failed, and gives 1 without a summary. Warnings
        // are written straight to err, bypassing the count, and so leave the result at 0.
        if (messages.count > 0)
            return 1;
        for (const std::string& name : done.filesCopied)
            out << name << '\n';
        out << (move ? "Moved " : "Copied ") << codes[0] << " to " << codes[1] << ": "
            << done.filesCopied.size() << " log files\n";
        return 0;
    });
}

} // namespace kestrano::tools

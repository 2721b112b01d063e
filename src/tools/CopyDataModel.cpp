#include "tools/CopyDataModel.h"

#include "dialogs/DialogGeometry.h"
#include "files/Files.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/LogReplay.h"
#include "tools/RecordLines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace kestrano {

namespace {

std::string ReadAll(const std::string& name) {
    std::string data;
    if (!TryReadWholeFile(name, data))
        throw FileError("Cannot open file " + name, name, errno);
    return data;
}

void WriteAll(const std::string& name, const std::string& data) {
    const WriteOutcome done = WriteWholeFile(name, data);
    if (done.failed == WriteStep::create)
        throw FileError("Cannot create file " + name, name, done.error);
    if (!done)
        throw FileError(std::string("I/O error: ") + std::strerror(done.error), name, done.error);
}

// A rescaled field: the number divided or multiplied by the factor, to the
// nearest integer (halves to even), as a plain integer.
std::string Scaled(std::string_view field, double factor, bool divide) {
    const double v = StrToFloat(field);
    return IntText(RoundToInt(divide ? v / factor : v * factor));
}

// The rewritten log line: field 2 the new address, field 4 (charger amps)
// divided and field 12 (battery volts) multiplied by the factor.
std::string CopyLine(std::string_view line, char toCode, double factor) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    const std::string address(1, toCode);
    const std::string amps =
        Scaled(fields.size() > 3 ? fields[3] : std::string_view(), factor, true);
    const std::string volts =
        Scaled(fields.size() > 11 ? fields[11] : std::string_view(), factor, false);
    fields[1] = address;
    fields[3] = amps;
    fields[11] = volts;
    std::string out;
    out.reserve(line.size() + 4);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += fields[i];
    }
    return out;
}

} // namespace

CopyDataModel::CopyDataModel(RunTime& rt, ui::Messages& messages)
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
    btnDone.modalResult = ui::ModalResult::Ok;
    btnDone.enabled = false;
    btnCancel.caption = "Cancel";
    btnCancel.isCancel = true;
    btnCancel.modalResult = ui::ModalResult::Cancel;

    const std::vector<std::string> codes = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                            "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    fromDeviceBox.items = codes;
    toDeviceBox.items = codes;
}

void CopyDataModel::FormActivate() {
    keyList.clear();
    ReadDialogGeometry(form, appDir_);
    btnDone.enabled = false;
}

void CopyDataModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir_);
    keyList.clear();
}

void CopyDataModel::btnCopyClick() {
    adjFactor = StrToFloat(edAdjFactor.text);
    const auto selected = [](const ui::ComboBox& b) {
        return b.itemIndex >= 0 && b.itemIndex < static_cast<int>(b.items.size()) &&
               !b.items[static_cast<std::size_t>(b.itemIndex)].empty();
    };
    if (adjFactor == 0.0) {
        messages_.ShowMessage("Adjustment Factor may NOT be zero.");
    } else if (!selected(fromDeviceBox)) {
        messages_.ShowMessage("You must select a \"From\" device code.");
    } else if (!selected(toDeviceBox)) {
        messages_.ShowMessage("You must select a \"To\" device code.");
    } else {
        fromCode = fromDeviceBox.items[static_cast<std::size_t>(fromDeviceBox.itemIndex)][0];
        toCode = toDeviceBox.items[static_cast<std::size_t>(toDeviceBox.itemIndex)][0];
        if (fromCode == toCode && adjFactor == 1.0) {
            messages_.ShowMessage("Nothing changes, You cant do this at this time.");
            return;
        }
        filesCopied.clear();
        {
            IniFile ini(appDir_ + "solvik.ini");
            const std::string before = std::string("MX") + fromCode;
            const std::string after = std::string("MX") + toCode;
            bool touched = false;
            for (const char* suffix : {"-Days", "-today", "-thisMonth"}) {
                touched = touched || ini.SectionExists(before + suffix);
                CopySection(ini, before + suffix, after + suffix);
            }
            // A code without sections leaves the file as it was.
            if (touched)
                ini.Save();
        }
        for (const std::string& name : DeviceLogNames(appDir_ + "logs", fromCode))
            CopyLogFile(name);
    }
    btnDone.enabled = true;
}

void CopyDataModel::CopySection(IniFile& ini, const std::string& source,
                                const std::string& target) {
    keyList = ini.ReadSection(source);
    for (const std::string& key : keyList) {
        std::string value = ini.ReadString(source, key, "n/a");
        if (key == "ccImax")
            value = Scaled(value, adjFactor, true);
        ini.WriteString(target, key, value);
    }
    keyList.clear();
    // Rescaling in place: the source is the section just written.
    if (chkBoxDelData.checked && !SameText(source, target))
        ini.EraseSection(source);
}

void CopyDataModel::CopyLogFile(const std::string& name) {
    const std::string dir = appDir_ + "logs/";
    const std::string source = dir + name;
    std::string targetName = name;
    targetName[0] = toCode;
    const std::string target = dir + targetName;
    const bool inPlace = targetName == name;

    const std::string data = ReadAll(source);
    std::string copy;
    copy.reserve(data.size());
    ForEachRecordLine(data, [&](std::string_view line) {
        copy += CopyLine(line, toCode, adjFactor);
        copy += "\r\n";
    });

    // Written beside the target first: an error leaves the old target (and,
    // in place, the source) as it was, and nothing is ever read and written
    // under one name at the same time.
    const std::string temp = target + ".copying";
    try {
        WriteAll(temp, copy);
        std::error_code ec;
        std::filesystem::rename(temp, target, ec);
        if (ec)
            throw FileError("Cannot create file " + target);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw;
    }
    filesCopied.push_back(targetName);

    // In place the source is the file just written.
    if (chkBoxDelData.checked && !inPlace) {
        std::error_code ec;
        if (!std::filesystem::remove(source, ec) && ec)
            throw FileError("Cannot delete file " + source);
    }
}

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
        RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        CopyDataModel dlg(rt, messages);
        ui::ComboBox* boxes[2] = {&dlg.fromDeviceBox, &dlg.toDeviceBox};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& items = boxes[k]->items;
            const auto it = std::find(items.begin(), items.end(), codes[k]);
            if (it == items.end()) {
                err << "'" << codes[k] << "' is no device code (A to J or 0 to 9)\n";
                return 2;
            }
            boxes[k]->itemIndex = static_cast<int>(it - items.begin());
        }
        dlg.edAdjFactor.text = factor;
        dlg.chkBoxDelData.checked = move;
        dlg.btnCopyClick();
        if (messages.count > 0)
            return 1;
        for (const std::string& name : dlg.filesCopied)
            out << name << '\n';
        out << (move ? "Moved " : "Copied ") << codes[0] << " to " << codes[1] << ": "
            << dlg.filesCopied.size() << " log files\n";
        return 0;
    });
}

} // namespace kestrano

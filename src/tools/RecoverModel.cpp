#include "tools/RecoverModel.h"

#include "acquisition/WholeFile.h"
#include "dialogs/DialogGeometry.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"
#include "tools/LogReplay.h"
#include "tools/RecordLines.h"

#include <algorithm>
#include <utility>

namespace kestrano {

namespace {

constexpr std::size_t kMaxRest = 255;

// NextToken on views, for the inner loop over years of logs: the same cut
// and the same limit on what is left, without copying the line.
std::string_view Cut(std::string_view& text, std::string_view delim) {
    const std::size_t p = text.find(delim);
    if (p == std::string_view::npos) {
        const std::string_view token = text;
        text = {};
        return token;
    }
    const std::string_view token = text.substr(0, p);
    text.remove_prefix(p + delim.size());
    if (text.size() > kMaxRest)
        text = text.substr(0, kMaxRest);
    return token;
}

// Cut at one character, as Cut does: the fields are a few characters long,
// so a plain loop beats a library search call per field.
std::string_view CutAt(std::string_view& text, char delim) {
    const char* const b = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && b[i] != delim)
        ++i;
    if (i == n) {
        const std::string_view token = text;
        text = {};
        return token;
    }
    text = std::string_view(b + i + 1, std::min(n - i - 1, kMaxRest));
    return {b, i};
}

// Logged numbers are plain digits: those are read here directly; anything
// else (sign, blanks, a fraction, an error) goes through the general
// conversion, with the same result.
bool PlainDigits(std::string_view f, std::size_t maxLen, long long& v) {
    if (f.empty() || f.size() > maxLen)
        return false;
    v = 0;
    for (const char c : f) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

std::string_view CutField(std::string_view& text) {
    return CutAt(text, ',');
}

int IntField(std::string_view& text) {
    const std::string_view f = CutField(text);
    long long v = 0;
    return PlainDigits(f, 9, v) ? static_cast<int>(v) : StrToInt(f);
}

double RealField(std::string_view& text) {
    const std::string_view f = CutField(text);
    long long v = 0;
    return PlainDigits(f, 15, v) ? static_cast<double>(v) : StrToFloat(f);
}

// Energy of one step by the trapezoid rule, kWh from watts.
double Trapezoid(int step, double p, double pPrev) {
    return (step / 60.0) * ((p + pPrev) / 2.0) / 1000.0;
}

std::string UpperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

} // namespace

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

    FormCreate();
}

void RecoverModel::FormCreate() {
    fileList.clear();
}

void RecoverModel::FormActivate() {
    ReadDialogGeometry(form, appDir_);
    fileList.clear();
}

void RecoverModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir_);
}

void RecoverModel::FormDestroy() {
    fileList.clear();
    fileList.shrink_to_fit();
}

void RecoverModel::processBtnClick() {
    if (deviceBox.itemIndex < 0 ||
        deviceBox.itemIndex >= static_cast<int>(deviceBox.items.size())) {
        messages_.ShowMessage("You must first select a device.");
        return;
    }
    std::string rest = deviceBox.items[static_cast<std::size_t>(deviceBox.itemIndex)];
    NextToken(rest, " - ");
    const std::string address = rest.substr(0, 1);

    ScanLogs(address);

    // One group of writes for the whole run, saved once; an error saves the
    // days finished before it and passes on.
    IniFile ini(appDir_ + "solvik.ini");
    monthsStarted_.clear();
    bool written = false;
    try {
        for (const std::string& name : fileList) {
            statBar.Set("Processing " + name);
            const char a = address[0];
            if (IsFxAddress(a)) {
                RebuildFX(name);
                WriteFXStats(ini);
                written = true;
            } else if (IsMxAddress(a)) {
                RebuildMX(name);
                WriteMXStats(ini);
                written = true;
            } else {
                messages_.ShowMessage("Got invalid address <" + address + "> - skipping file.");
            }
        }
    } catch (...) {
        if (written)
            ini.Save();
        throw;
    }
    if (written)
        ini.Save();
    statBar.Set("Done!!!");
}

void RecoverModel::ScanLogs(const std::string& address) {
    fileList.clear();
    // In name order, which is date order; the month sections rely on it.
    if (!address.empty())
        for (std::string& n : DeviceLogNames(appDir_ + "logs", address[0]))
            if (n.size() == 13)
                fileList.push_back(std::move(n));
    statBar.Set("There are " + IntText(static_cast<long long>(fileList.size())) +
                " logs to process.");
}

void RecoverModel::OpenDayLog(const std::string& name) {
    addressText = name.substr(0, 1);
    yearText = name.substr(1, 4);
    monthText = name.substr(5, 2);
    dayText = name.substr(7, 2);
    ReadWholeFile(appDir_ + "logs/" + name, buf_);
}

void RecoverModel::TakeTime(std::string_view text) {
    const std::string_view h = CutAt(text, ':');
    long long hv = 0, mv = 0;
    const int hours = PlainDigits(h, 9, hv) ? static_cast<int>(hv) : StrToInt(h);
    const int minutes = PlainDigits(text, 9, mv) ? static_cast<int>(mv) : StrToInt(text);
    minuteOfDay = hours * 60 + minutes;
    step = std::max(0, minuteOfDay - prevMinute);
}

// A day log normally opens with the day before's 23:59 lines (added after
// that day's last flush; a device can send twice in its log second). Counted
// from midnight they would add nearly a whole day of energy that belongs to
// no day, so every 23:59 line at the head of a file is left out: the day
// before's statistics already hold them.
bool RecoverModel::IsDayBeforesLastLine() const {
    return minuteOfDay == 23 * 60 + 59;
}

void RecoverModel::ResetDay() {
    chrgrKwh = lineKwh = loadKwh = 0.0;
    chrgrImax = lineImax = loadImax = 0;
    pvKwh = ccKwh = 0.0;
    pvVmax = pvImax = ccImax = 0;
    minuteOfDay = prevMinute = step = 0;
}

template <typename F> void RecoverModel::ForEachDayRecord(const std::string& name, F&& f) {
    ResetDay();
    OpenDayLog(name);
    std::string_view lastAddress;
    bool counted = false;
    bool atHead = true;
    ForEachRecordLine(buf_, [&](std::string_view line) {
        Cut(line, " : ");
        TakeTime(CutField(line));
        if (atHead && IsDayBeforesLastLine())
            return;
        atHead = false;
        lastAddress = CutField(line);
        f(line);
        prevMinute = minuteOfDay;
        counted = true;
    });
    if (counted)
        addressText = std::string(lastAddress);
}

void RecoverModel::RebuildFX(const std::string& name) {
    double prevLine = 0.0, prevLoad = 0.0, prevChrgr = 0.0;
    ForEachDayRecord(name, [&](std::string_view line) {
        // Fields 6 to 11 are not used.
        const int invAmps = IntField(line);
        const int chrgrAmps = IntField(line);
        const int buyAmps = IntField(line);
        const int acInVolts = IntField(line);
        const int acOutVolts = IntField(line);
        loadImax = std::max(loadImax, invAmps);
        chrgrImax = std::max(chrgrImax, chrgrAmps);
        lineImax = std::max(lineImax, buyAmps);
        const double linePower = static_cast<double>(acInVolts) * buyAmps;
        const double loadPower = static_cast<double>(acOutVolts) * invAmps;
        const double chrgrPower = static_cast<double>(acInVolts) * chrgrAmps;
        lineKwh += Trapezoid(step, linePower, prevLine);
        loadKwh += Trapezoid(step, loadPower, prevLoad);
        chrgrKwh += Trapezoid(step, chrgrPower, prevChrgr);
        prevLine = linePower;
        prevLoad = loadPower;
        prevChrgr = chrgrPower;
    });
}

void RecoverModel::RebuildMX(const std::string& name) {
    double prevChrgr = 0.0;
    ForEachDayRecord(name, [&](std::string_view line) {
        // Fields 1 and 6 to 9 are not used.
        CutField(line);
        const int chrgrAmps = IntField(line);
        const int pvAmps = IntField(line);
        const int pvVolts = IntField(line);
        const double dayKwh = RealField(line);
        for (int skip = 6; skip <= 9; ++skip)
            CutField(line);
        const double battVolts = RealField(line);
        ccImax = std::max(ccImax, chrgrAmps);
        pvImax = std::max(pvImax, pvAmps);
        pvVmax = std::max(pvVmax, pvVolts);
        // The controller counts its own day energy; the last line holds it.
        pvKwh = dayKwh / 10.0;
        const double chrgrPower = chrgrAmps * (battVolts / 10.0);
        ccKwh += Trapezoid(step, chrgrPower, prevChrgr);
        prevChrgr = chrgrPower;
    });
}

bool RecoverModel::MonthStarted(const std::string& section) {
    return !monthsStarted_.insert(UpperCase(section)).second;
}

void RecoverModel::WriteDate(IniFile& ini, const std::string& section) const {
    ini.WriteString(section, "year", yearText);
    ini.WriteString(section, "month", monthText);
    ini.WriteString(section, "day", dayText);
}

void RecoverModel::WriteDay(IniFile& ini, const std::string& base,
                            std::span<const char* const> keys,
                            std::span<const std::string> values) const {
    const std::string today = base + "-today";
    WriteDate(ini, today);
    std::string list;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ini.WriteString(today, keys[i], values[i]);
        if (i > 0)
            list += ',';
        list += values[i];
    }
    ini.WriteString(base + "-Days", "today", list);
    ini.WriteString(base + "-Days", dayText, list);
}

void RecoverModel::WriteFXStats(IniFile& ini) {
    const std::string base = "MX" + addressText;
    const std::string values[6] = {FloatText(RoundTenth(chrgrKwh)),
                                   FloatText(RoundTenth(lineKwh)),
                                   FloatText(RoundTenth(loadKwh)),
                                   IntText(chrgrImax),
                                   IntText(lineImax),
                                   IntText(loadImax)};
    static const char* const kKeys[6] = {"chrgrKwh",  "lineKwh",  "loadKwh",
                                         "chrgrImax", "lineImax", "loadImax"};
    WriteDay(ini, base, kKeys, values);

    // The month restarts at its first file of this run: a month whose "01"
    // log is missing, or a second run over the same logs, would otherwise
    // add its days on top of what an earlier run left.
    const std::string month = base + "-" + yearText + "-" + monthText;
    const bool carry = MonthStarted(month);
    const double kwh[3] = {chrgrKwh, lineKwh, loadKwh};
    const int imax[3] = {chrgrImax, lineImax, loadImax};
    double kwhSum[3];
    int imaxMax[3];
    for (int i = 0; i < 3; ++i) {
        kwhSum[i] = (carry ? ini.ReadFloat(month, kKeys[i], 0.0) : 0.0) + kwh[i];
        imaxMax[i] = std::max(carry ? ini.ReadInteger(month, kKeys[i + 3], 0) : 0, imax[i]);
    }
    WriteDate(ini, month);
    for (int i = 0; i < 3; ++i)
        ini.WriteString(month, kKeys[i], FloatText(RoundTenth(kwhSum[i])));
    for (int i = 0; i < 3; ++i)
        ini.WriteString(month, kKeys[i + 3], IntText(imaxMax[i]));
}

void RecoverModel::WriteMXStats(IniFile& ini) {
    const std::string base = "MX" + addressText;
    const std::string values[5] = {FloatText(pvKwh), FloatText(RoundTenth(ccKwh)), IntText(pvVmax),
                                   IntText(pvImax), IntText(ccImax)};
    static const char* const kKeys[5] = {"pvKwh", "ccKwh", "pvVmax", "pvImax", "ccImax"};
    WriteDay(ini, base, kKeys, values);

    // See WriteFXStats: each month starts from zero once per run.
    const std::string month = base + "-" + yearText + "-" + monthText;
    const bool carry = MonthStarted(month);
    const double pvSum = (carry ? ini.ReadFloat(month, "pvKwh", 0.0) : 0.0) + pvKwh;
    const double ccSum = (carry ? ini.ReadFloat(month, "ccKwh", 0.0) : 0.0) + ccKwh;
    const int maxima[3] = {pvVmax, pvImax, ccImax};
    WriteDate(ini, month);
    ini.WriteString(month, "pvKwh", FloatText(pvSum));
    ini.WriteString(month, "ccKwh", FloatText(RoundTenth(ccSum)));
    for (int i = 0; i < 3; ++i) {
        const int stored = carry ? ini.ReadInteger(month, kKeys[i + 2], 0) : 0;
        ini.WriteString(month, kKeys[i + 2], IntText(std::max(stored, maxima[i])));
    }
}

int RunRecoverCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err) {
    char address = 0;
    if (!ParseDeviceOnlyArgs(args, "usage: kestrano recover DEVICE", address, err))
        return 2;
    return RunReporting(err, [&] {
        RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        RecoverModel dlg(rt, messages);
        dlg.statBar.onSet = [&out](const std::string& text) { out << text << '\n'; };
        SelectOnlyDevice(dlg.deviceBox, address);
        dlg.processBtnClick();
        return messages.count > 0 ? 1 : 0;
    });
}

} // namespace kestrano

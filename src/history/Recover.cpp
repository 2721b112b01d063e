#include "files/Files.h"
#include "history/History.h"
#include "history/RecordLines.h"
#include "monitors/Statistics.h"
#include "settings/LogNames.h"
#include "text/Dates.h"
#include "text/Text.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace kestrano::history {

namespace {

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
    return text::NextToken(text, ",");
}

int IntOf(std::string_view f) {
    long long v = 0;
    return PlainDigits(f, 9, v) ? static_cast<int>(v) : text::StrToInt(f);
}

int IntField(std::string_view& text) {
    return IntOf(CutField(text));
}

double RealField(std::string_view& text) {
    const std::string_view f = CutField(text);
    long long v = 0;
    return PlainDigits(f, 15, v) ? static_cast<double>(v) : text::StrToFloat(f);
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

// One run of the recovery: the file being processed, its day, and the
// months this run has started.
class Recovery {
  public:
    explicit Recovery(std::string appDir) : appDir_(std::move(appDir)) {}

    void RebuildFX(const std::string& name);
    void RebuildMX(const std::string& name);
    // Write the rebuilt day into `ini`; the caller saves it.
    void WriteFXStats(settings::IniFile& ini);
    void WriteMXStats(settings::IniFile& ini);
    const DayTotals& Day() const { return t_; }
    // The torn lines passed over since the last look.
    std::vector<std::string> skipped;

  private:
    void OpenDayLog(const std::string& name);
    void TakeTime(std::string_view text);
    bool IsDayBeforesLastLine() const;
    template <typename F> void ForEachDayRecord(const std::string& name, F&& f);
    bool MonthStarted(const std::string& section);
    void WriteDate(settings::IniFile& ini, const std::string& section) const;
    void WriteDay(settings::IniFile& ini, const std::string& base,
                  std::span<const char* const> keys, std::span<const std::string> values) const;

    std::string appDir_;
    std::string buf_; // the file being processed, reused from file to file
    std::set<std::string> monthsStarted_;
    // Date and address texts of the file being processed.
    std::string yearText, monthText, dayText, addressText;
    // Minute of the day of the current and the previous line, and the step.
    int minuteOfDay = 0;
    int prevMinute = 0;
    int step = 0;
    DayTotals t_;
};

void Recovery::OpenDayLog(const std::string& name) {
    addressText = name.substr(0, 1);
    yearText = name.substr(1, 4);
    monthText = name.substr(5, 2);
    dayText = name.substr(7, 2);
    files::ReadWholeFile(settings::LogsDir(appDir_) + name, buf_);
}

void Recovery::TakeTime(std::string_view text) {
    const int hours = IntOf(text::NextToken(text, ":"));
    const int minutes = IntOf(text);
    minuteOfDay = hours * 60 + minutes;
    step = std::max(0, minuteOfDay - prevMinute);
}

// A day log normally opens with the day before's 23:59 lines (added after
// that day's last flush; a device can send twice in its log second). Counted
// from midnight they would add nearly a whole day of energy that belongs to
// no day, so every 23:59 line at the head of a file is left out: the day
// before's statistics already hold them.
bool Recovery::IsDayBeforesLastLine() const {
    return minuteOfDay == 23 * 60 + 59;
}

template <typename F> void Recovery::ForEachDayRecord(const std::string& name, F&& f) {
    t_ = DayTotals{};
    minuteOfDay = prevMinute = step = 0;
    OpenDayLog(name);
    std::string_view lastAddress;
    bool counted = false;
    bool atHead = true;
    ForEachRecordLine(
        buf_,
        [&](std::string_view line) {
            text::NextToken(line, " : ");
            TakeTime(CutField(line));
            if (atHead && IsDayBeforesLastLine())
                return;
            atHead = false;
            lastAddress = CutField(line);
            f(line);
            prevMinute = minuteOfDay;
            counted = true;
        },
        [&](std::size_t number, std::string_view text) {
            skipped.push_back(TornLineText(settings::LogsDir(appDir_) + name, number, text));
        });
    if (counted)
        addressText = std::string(lastAddress);
}

// The sell current of an FX line: a field that is no number sells nothing,
// as the line energy and every other figure read as before.
int SellAmpsField(std::string_view& text) {
    const std::string_view f = CutField(text);
    long long v = 0;
    if (PlainDigits(f, 9, v))
        return static_cast<int>(v);
    int n = 0;
    return text::TryStrToInt(f, n) ? n : 0;
}

void Recovery::RebuildFX(const std::string& name) {
    double prevLine = 0.0, prevLoad = 0.0, prevChrgr = 0.0, prevSell = 0.0;
    ForEachDayRecord(name, [&](std::string_view line) {
        // Fields 7 to 11 are not used.
        const int invAmps = IntField(line);
        const int chrgrAmps = IntField(line);
        const int buyAmps = IntField(line);
        const int acInVolts = IntField(line);
        const int acOutVolts = IntField(line);
        const int sellAmps = SellAmpsField(line);
        t_.loadImax = std::max(t_.loadImax, invAmps);
        t_.chrgrImax = std::max(t_.chrgrImax, chrgrAmps);
        t_.lineImax = std::max(t_.lineImax, buyAmps);
        const double linePower = static_cast<double>(acInVolts) * buyAmps;
        const double loadPower = static_cast<double>(acOutVolts) * invAmps;
        const double chrgrPower = static_cast<double>(acInVolts) * chrgrAmps;
        t_.lineKwh += Trapezoid(step, linePower, prevLine);
        t_.loadKwh += Trapezoid(step, loadPower, prevLoad);
        t_.chrgrKwh += Trapezoid(step, chrgrPower, prevChrgr);
        const double sellPower = static_cast<double>(acInVolts) * sellAmps;
        t_.sellKwh += Trapezoid(step, sellPower, prevSell);
        prevSell = sellPower;
        prevLine = linePower;
        prevLoad = loadPower;
        prevChrgr = chrgrPower;
    });
}

void Recovery::RebuildMX(const std::string& name) {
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
        t_.ccImax = std::max(t_.ccImax, chrgrAmps);
        t_.pvImax = std::max(t_.pvImax, pvAmps);
        t_.pvVmax = std::max(t_.pvVmax, pvVolts);
        // The controller counts its own day energy; the last line holds it.
        t_.pvKwh = dayKwh / 10.0;
        const double chrgrPower = chrgrAmps * (battVolts / 10.0);
        t_.ccKwh += Trapezoid(step, chrgrPower, prevChrgr);
        prevChrgr = chrgrPower;
    });
}

bool Recovery::MonthStarted(const std::string& section) {
    return !monthsStarted_.insert(UpperCase(section)).second;
}

void Recovery::WriteDate(settings::IniFile& ini, const std::string& section) const {
    ini.WriteString(section, "year", yearText);
    ini.WriteString(section, "month", monthText);
    ini.WriteString(section, "day", dayText);
}

void Recovery::WriteDay(settings::IniFile& ini, const std::string& base,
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

void Recovery::WriteFXStats(settings::IniFile& ini) {
    const std::string base = "MX" + addressText;
    const std::string values[6] = {text::FloatText(text::RoundTenth(t_.chrgrKwh)),
                                   text::FloatText(text::RoundTenth(t_.lineKwh)),
                                   text::FloatText(text::RoundTenth(t_.loadKwh)),
                                   text::IntText(t_.chrgrImax),
                                   text::IntText(t_.lineImax),
                                   text::IntText(t_.loadImax)};
    static const char* const kKeys[6] = {"chrgrKwh",  "lineKwh",  "loadKwh",
                                         "chrgrImax", "lineImax", "loadImax"};
    WriteDay(ini, base, kKeys, values);
    // What was bought (the line energy above) and sold, as the running day
    // keeps them: a restart on this day then goes on from these, and the
    // grid's day entry follows.
    ini.WriteString(base + "-today", "buyKwh", values[1]);
    ini.WriteString(base + "-today", "sellKwh", text::FloatText(text::RoundTenth(t_.sellKwh)));
    monitors::WriteGridDay(ini, addressText[0], true);

    // The month restarts at its first file of this run: a month whose "01"
    // log is missing, or a second run over the same logs, would otherwise
    // add its days on top of what an earlier run left.
    const std::string month = base + "-" + yearText + "-" + monthText;
    const bool carry = MonthStarted(month);
    const double kwh[3] = {t_.chrgrKwh, t_.lineKwh, t_.loadKwh};
    const int imax[3] = {t_.chrgrImax, t_.lineImax, t_.loadImax};
    double kwhSum[3];
    int imaxMax[3];
    for (int i = 0; i < 3; ++i) {
        kwhSum[i] = (carry ? ini.ReadFloat(month, kKeys[i], 0.0) : 0.0) + kwh[i];
        imaxMax[i] = std::max(carry ? ini.ReadInteger(month, kKeys[i + 3], 0) : 0, imax[i]);
    }
    WriteDate(ini, month);
    for (int i = 0; i < 3; ++i)
        ini.WriteString(month, kKeys[i], text::FloatText(text::RoundTenth(kwhSum[i])));
    for (int i = 0; i < 3; ++i)
        ini.WriteString(month, kKeys[i + 3], text::IntText(imaxMax[i]));
    const double sold = (carry ? ini.ReadFloat(month, "sellKwh", 0.0) : 0.0) + t_.sellKwh;
    ini.WriteString(month, "buyKwh", text::FloatText(text::RoundTenth(kwhSum[1])));
    ini.WriteString(month, "sellKwh", text::FloatText(text::RoundTenth(sold)));
}

void Recovery::WriteMXStats(settings::IniFile& ini) {
    const std::string base = "MX" + addressText;
    const std::string values[5] = {
        text::FloatText(t_.pvKwh), text::FloatText(text::RoundTenth(t_.ccKwh)),
        text::IntText(t_.pvVmax), text::IntText(t_.pvImax), text::IntText(t_.ccImax)};
    static const char* const kKeys[5] = {"pvKwh", "ccKwh", "pvVmax", "pvImax", "ccImax"};
    WriteDay(ini, base, kKeys, values);

    // See WriteFXStats: each month starts from zero once per run.
    const std::string month = base + "-" + yearText + "-" + monthText;
    const bool carry = MonthStarted(month);
    const double pvSum = (carry ? ini.ReadFloat(month, "pvKwh", 0.0) : 0.0) + t_.pvKwh;
    const double ccSum = (carry ? ini.ReadFloat(month, "ccKwh", 0.0) : 0.0) + t_.ccKwh;
    const int maxima[3] = {t_.pvVmax, t_.pvImax, t_.ccImax};
    WriteDate(ini, month);
    ini.WriteString(month, "pvKwh", text::FloatText(pvSum));
    ini.WriteString(month, "ccKwh", text::FloatText(text::RoundTenth(ccSum)));
    for (int i = 0; i < 3; ++i) {
        const int stored = carry ? ini.ReadInteger(month, kKeys[i + 2], 0) : 0;
        ini.WriteString(month, kKeys[i + 2], text::IntText(std::max(stored, maxima[i])));
    }
}

// "Xyyyymmdd.log" with a date of the calendar.
bool IsDatedLogName(const std::string& n) {
    for (std::size_t i = 1; i <= 8; ++i)
        if (n[i] < '0' || n[i] > '9')
            return false;
    return text::IsValidDate(text::StrToInt(n.substr(1, 4)), text::StrToInt(n.substr(5, 2)),
                             text::StrToInt(n.substr(7, 2)));
}

} // namespace

std::vector<std::string> RecoverableLogs(const std::string& appDir, char address) {
    std::vector<std::string> files;
    // In name order, which is date order; the month sections rely on it.
    // Only names that carry a real date: anything else would become a day
    // key ("32", "xx") and a month section of its own.
    for (std::string& n : settings::DeviceLogNames(settings::LogsDir(appDir), address))
        if (n.size() == 13 && IsDatedLogName(n))
            files.push_back(std::move(n));
    return files;
}

std::string RecoverCountText(std::size_t logs) {
    return "There are " + text::IntText(static_cast<long long>(logs)) + " logs to process.";
}

RecoverResult RecoverStatistics(const std::string& appDir, char address,
                                const HistoryReport& report) {
    RecoverResult result;
    result.files = RecoverableLogs(appDir, address);
    report.Status(RecoverCountText(result.files.size()));

    // One group of writes for the whole run, saved once; an error saves the
    // days finished before it and passes on.
    settings::IniFile ini(settings::SettingsFileName(appDir));
    Recovery run(appDir);
    bool written = false;
    try {
        for (const std::string& name : result.files) {
            report.Status("Processing " + name);
            const auto warn = [&] {
                for (const std::string& text : std::exchange(run.skipped, {}))
                    report.Warning(text);
            };
            if (acquisition::IsFxAddress(address)) {
                run.RebuildFX(name);
                warn();
                run.WriteFXStats(ini);
                written = true;
            } else if (acquisition::IsMxAddress(address)) {
                run.RebuildMX(name);
                warn();
                run.WriteMXStats(ini);
                written = true;
            } else {
                report.Message("Got invalid address <" + std::string(1, address) +
                               "> - skipping file.");
            }
        }
    } catch (...) {
        if (written)
            ini.Save();
        throw;
    }
    if (written)
        ini.Save();
    result.lastDay = run.Day();
    report.Status("Done!!!");
    return result;
}

} // namespace kestrano::history

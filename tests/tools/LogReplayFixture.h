#pragma once
// A program folder of its own per test (solvik.ini, logs/), the run-time
// values, a fake clock at 19 March 2004 10:00 and recorded messages, with
// writers for day logs and "-Days" entries in the formats the program reads.

#include "Fakes.h"
#include "TempDir.h"
#include "acquisition/Sources.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::testing {

// One logged minute: "hh:mm" as the log writes it and the record without
// its checksum (added by the writer).
struct LogLine {
    std::string time;
    std::string record;
};

class LogReplayFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "logs");
        rt.appDir = dir_.string() + "/";
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
    }

    std::string LogPath(const std::string& name) const { return rt.appDir + "logs/" + name; }

    // A day log as the device window writes it: a marker line with its empty
    // line first, then one stamped line per record.
    void WriteLog(const std::string& name, const std::vector<LogLine>& lines) const {
        std::string text = "0000.002 : **** Logging Enabled\r\n\r\n";
        int ms = 100;
        for (const LogLine& l : lines) {
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%04d.%03d", ms / 1000, ms % 1000);
            text += std::string(stamp) + " : " + l.time + "," + l.record +
                    acquisition::RecordSource::Checksum(l.record) + "\r\n";
            ms += 60000;
        }
        WriteText(LogPath(name), text);
    }

    // "-Days" entries of a device: day number "dd" -> its list value.
    void WriteDays(char address, const std::vector<std::pair<std::string, std::string>>& days) {
        settings::IniFile ini(rt.SettingsPath());
        for (const auto& [dd, value] : days)
            ini.WriteString(std::string("MX") + address + "-Days", dd, value);
        ini.Save();
    }

    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> FileLines(const std::string& path) {
        std::vector<std::string> lines;
        std::string text = FileText(path);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) {
                lines.push_back(text.substr(pos) + "<no CR LF>");
                break;
            }
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }

    TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
    fakes::RecordingMessages messages;
};

// MX record: address, field 1, chrgrAmps, pvAmps, pvVolts, dayKwh (tenths),
// field 6, auxMode, errorMode, chrgrMode, battery (tenths), fields 11, 12.
inline std::string MxRecord(char address, int chrgr, int pv, int pvVolts, int dayKwh, int batt,
                            int chrgrMode = 2, int f11 = 0, int f12 = 0) {
    return std::string(1, address) + ",00," + std::to_string(chrgr) + "," + std::to_string(pv) +
           "," + std::to_string(pvVolts) + "," + std::to_string(dayKwh) + ",00,00,000," +
           std::to_string(chrgrMode) + "," + std::to_string(batt) + "," + std::to_string(f11) +
           "," + std::to_string(f12) + ",";
}

// FX record: invAmps, chrgrAmps, buyAmps, acInVolts, acOutVolts, sellAmps,
// opMode, errorMode, acMode, battery, misc, warnMode.
inline std::string FxRecord(char address, int inv, int chrgr, int buy, int acIn, int acOut,
                            int acMode = 2, const std::string& sell = "00") {
    return std::string(1, address) + "," + std::to_string(inv) + "," + std::to_string(chrgr) + "," +
           std::to_string(buy) + "," + std::to_string(acIn) + "," + std::to_string(acOut) + "," +
           sell + ",02,000," + std::to_string(acMode) + ",540,000,000,";
}

} // namespace kestrano::testing

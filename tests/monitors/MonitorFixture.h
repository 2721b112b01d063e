#pragma once
// A temporary program folder with a logs/ folder, the run-time values and a
// fake clock, as the main window would hand them to a device window.

#include "Fakes.h"
#include "TempDir.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace kestrano::testing {

class MonitorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "logs");
        rt.appDir = dir_.string() + "/";
        rt.energyDivisor = 1000.0;
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
    }

    std::string SettingsText() const { return FileText(rt.SettingsPath()); }
    settings::IniFile Settings() const { return settings::IniFile(rt.SettingsPath()); }

    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::uintmax_t FileSize(const std::filesystem::path& p) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(p, ec);
        return ec ? 0 : n;
    }

    TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
};

} // namespace kestrano::testing

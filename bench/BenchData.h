#pragma once
// Data the benchmarks make for themselves: MATE records of a plausible solar
// day, day logs in the program's own line form, and settings files the size
// of a long-running installation. Everything lives in a temporary folder
// that is removed again.

#include <string>
#include <vector>

namespace kestrano::bench {

// A folder under `parent` (TMPDIR or /tmp when empty) with a logs/ folder
// inside, removed with everything in it when the object goes.
class TempFolder {
  public:
    explicit TempFolder(const std::string& parent = "");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; } // without a trailing '/'
    std::string Logs() const { return path_ + "/logs/"; }

  private:
    std::string path_;
};

// The 22 addresses: 11 FX inverters '0'..':' and 11 MX controllers 'A'..'K'.
std::vector<char> AllDevices();

// A full record line (address, fields, checksum) for the address at that
// second of the day. Values follow the sun, with a little per-device spread,
// so that texts and filters see changing numbers. With `darkNights` an MX
// controller sends nothing at night, as a real one does (no amps, its kWh
// counter still); the inverters' loads go on.
std::string RecordLine(char address, int secondOfDay, bool darkNights = false);

// A day log as the program writes it: the "Logging Enabled" marker, then one
// "stamp : hh:mm,record" line for each minute of the day (1440 lines).
std::string DayLogText(char address);

// A settings file with the general sections, the statistics sections of all
// 22 devices (today, a full "-Days" table, the running month) and `years`
// years of month archives for each MX controller.
std::string SettingsText(int years, int startYear = 1995);

void WriteFile(const std::string& path, const std::string& text);

// "General" settings of a headless serial installation, logging on.
std::string StreamGeneral();

} // namespace kestrano::bench

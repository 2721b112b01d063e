/*
 * Builds the input the benchmarks run on. RecordLine turns an address and a second of the day into
 * a checksummed record, DayLogText strings 1440 of them into a log, and SettingsText makes a
 * settings text for the same devices. These texts depend on the arguments alone, with no clock or
 * random numbers, so repeated runs work on the same bytes. TempFolder and WriteFile put them on
 * disk.
 */
#include "BenchData.h"

#include "acquisition/Sources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kestrano::bench {

namespace {

// 0 at night, 1 at noon: a plain sine between 06:00 and 18:00.
double Sun(int secondOfDay) {
    const double h = secondOfDay / 3600.0;
    if (h < 6.0 || h > 18.0)
        return 0.0;
    // At 09:00 this is sin(pi/4), about 0.71. The constant is a shade below pi, so 18:00:00 still
    // gives a tiny value above 0.
    return std::sin((h - 6.0) / 12.0 * 3.14159265358979);
}

// The width is a minimum: a larger value makes the field longer and is not cut.
std::string Pad(long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", width, v);
    return buf;
}

std::string WithChecksum(const std::string& text) {
    // The comma before the checksum is part of the summed text.
    return text + "," + acquisition::RecordSource::Checksum(text + ",");
}

} // namespace

TempFolder::TempFolder(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* t = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        base = t != nullptr && *t != '\0' ? t : "/tmp";
    }
    std::string tmpl = base + "/kestrano-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the real name can be read from tmpl only after this
    // call.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a folder in " + base);
    path_ = tmpl;
    std::filesystem::create_directory(path_ + "/logs");
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failure in ec instead of throwing, as an exception must
    // not leave a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<char> AllDevices() {
    std::vector<char> out;
    // ':' follows '9' in ASCII, which makes the eleventh inverter address.
    for (char c = '0'; c <= ':'; ++c)
        out.push_back(c);
    for (char c = 'A'; c <= 'K'; ++c)
        out.push_back(c);
    return out;
}

std::string RecordLine(char address, int secondOfDay, bool darkNights) {
    const double sun = Sun(secondOfDay);
    // The spread is 0 to 4. As 60 is a multiple of 5, records taken at the same second of each
    // minute keep one spread per device all day.
    const int spread =
        darkNights && sun <= 0.0 && address >= 'A' ? 0 : (address * 7 + secondOfDay) % 5;
    std::string t(1, address);
    if (address >= '0' && address <= ':') {
        // inverter, charger, buy amps; AC in, AC out volts; sell amps; modes;
        // battery; misc; warnings
        const long inv = 4 + spread;
        const long chrg = static_cast<long>(20 * sun) + spread % 2;
        const long buy = sun > 0.0 ? 0 : 6 + spread;
        const long sell = static_cast<long>(12 * sun);
        t += "," + Pad(inv, 2) + "," + Pad(chrg, 2) + "," + Pad(buy, 2) + "," +
             Pad(118 + spread, 3) + "," + Pad(120, 3) + "," + Pad(sell, 2) + ",03,000,02," +
             Pad(520 + static_cast<long>(40 * sun), 3) + ",024,000";
    } else {
        // unused, charger amps, PV amps, PV volts, kWh tenths, unused, aux,
        // error, charger mode, battery tenths, two unused
        const long cc = static_cast<long>(45 * sun) + spread;
        const long pv = static_cast<long>(20 * sun) + spread % 3;
        const long pvv = 40 + static_cast<long>(60 * sun) + spread;
        // With dark nights the counter stands at 0 until 06:00, climbs to 43200 / 600 = 72 at
        // 18:00 and stays there; otherwise it climbs through the night to 143.
        const int counted =
            darkNights ? std::clamp(secondOfDay, 6 * 3600, 18 * 3600) - 6 * 3600 : secondOfDay;
        const long kwh = static_cast<long>(counted / 600);
        // For 'C' at noon the sun is 1 and the spread (67 * 7 + 43200) % 5 = 4, which gives 49
        // charger amps, 21 PV amps, 104 PV volts, 072 for 7.2 kWh and 144 for 14.4 V.
        t += ",00," + Pad(cc, 2) + "," + Pad(pv, 2) + "," + Pad(pvv, 2) + "," + Pad(kwh, 3) +
             ",00,00,000,01," + Pad(124 + static_cast<long>(20 * sun), 3) + ",000,000";
    }
    return WithChecksum(t);
}

std::string DayLogText(char address) {
    std::string out = "0000.000 : **** Logging Enabled\r\n\r\n";
    for (int m = 0; m < 1440; ++m) {
        const int second = m * 60 + 15;
        char stamp[32];
        // Four digits are a minimum here too: the first stamp is 0015.000, the last 86355.000.
        std::snprintf(stamp, sizeof stamp, "%04d.%03d : %02d:%02d,", second, 0, m / 60, m % 60);
        out += stamp;
        out += RecordLine(address, second);
        out += "\r\n";
    }
    return out;
}

std::string SettingsText(int years, int startYear) {
    // Other benchmarks search this text for "[Logging]\r\nEnabled=1" and "[Stargate]\r\nEnabled=0"
    // and replace the match, so each Enabled line must directly follow its header. Ten years give
    // 6 general sections, 22 * 4 device sections and 11 * 120 archives, 1414 in all.
    std::string s = "[General]\r\n" + StreamGeneral() +
                    "[Charts]\r\nsmoothing=0.005\r\nclipping=0.05\r\n"
                    "[Logging]\r\nEnabled=1\r\nInterval=60\r\n"
                    "[Mate]\r\nInterval=20\r\nPort=1\r\nDevice=/dev/null\r\n"
                    "[Stargate]\r\nEnabled=0\r\nhost=192.168.1.20\r\nport=23\r\n"
                    "[frmMain]\r\nleft=0\r\nwidth=224\r\ntop=0\r\nheight=181\r\n";
    for (char a : AllDevices()) {
        const std::string name = std::string("MX") + a;
        s += "[chart" + std::string(1, a) +
             "]\r\nleft=148\r\ntop=" + std::to_string(20 * (a % 22)) +
             "\r\nwidth=632\r\nheight=186\r\n";
        s += "[" + name +
             "-today]\r\nmonth=3\r\nyear=2004\r\nday=18\r\npvKwh=4.5\r\n"
             "ccKwh=3.9\r\npvVmax=98\r\npvImax=21\r\nccImax=48\r\n";
        s += "[" + name + "-Days]\r\n";
        for (int d = 1; d <= 31; ++d)
            s += Pad(d, 2) + "=" + std::to_string(2 + d % 7) + ".4,3.1,97,20,47\r\n";
        s += "today=4.5,3.9,98,21,48\r\n";
        s += "[" + name +
             "-thisMonth]\r\nday=18\r\nmonth=3\r\nyear=2004\r\npvKwh=81.2\r\n"
             "ccKwh=70.4\r\npvVmax=99\r\npvImax=22\r\nccImax=49\r\n";
    }
    for (char a = 'A'; a <= 'K'; ++a)
        for (int y = startYear; y < startYear + years; ++y)
            for (int m = 1; m <= 12; ++m)
                s += "[MX" + std::string(1, a) + "-" + std::to_string(y) + "-" + std::to_string(m) +
                     "]\r\nday=" + std::to_string(28 + m % 3) + "\r\nmonth=" + std::to_string(m) +
                     "\r\nyear=" + std::to_string(y) +
                     "\r\npvKwh=131.7\r\nccKwh=118.2\r\npvVmax=101\r\npvImax=23\r\nccImax=51\r\n";
    return s;
}

void WriteFile(const std::string& path, const std::string& text) {
    // Replaces an existing file. A failed open also leaves the stream in a failed state, so the
    // check below covers it.
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string StreamGeneral() {
    return "SingleLine=0\r\nFile=0\r\nStream=1\r\n";
}

} // namespace kestrano::bench

#pragma once
// A small solar installation as a MATE reports it, one simulated second at a
// time: a 12 V bank, MX charge controllers on PV arrays and FX inverter-chargers
// on an AC line that fails for a while in the afternoon. Everything follows
// from the date and the second of the day, so a given date and start time
// always give the same records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrano::sim {

// Days since 1970-01-01 of a civil date.
long DaysFromCivil(int year, int month, int day);

// Clear-sky sun of the second of the day, 0 at night, 1 at noon.
double SunFactor(int secondOfDay);

// Charger modes as the MX reports them.
enum class MxMode { Silent = 0, Float = 1, Bulk = 2, Absorb = 3 };

// The devices on the simulated MATE, by kind.
struct Devices {
    std::vector<char> fx;    // 120 V FX inverters
    std::vector<char> fx230; // 230 V FX inverters: half the volts, double the amps, misc bit 1
    std::vector<char> mx;    // MX60 charge controllers: whole amps, no day's Ah
    std::vector<char> fm;    // FLEXmax 80: amps with tenths, the day's Ah (MATE 4.01 tail)
    std::vector<char> dc;    // FLEXnet DC battery monitors, 'a'..'j'
};

// Operating modes of the FX used here.
enum class FxMode { InvOff = 0, Search = 1, InvOn = 2, Charge = 3, Silent = 4, Float = 5 };

// The MATE's ear: it listens for a short while after the first byte it sends
// in a second, and takes a command letter sent twice within that window, one
// command a window. Times are milliseconds on any steady clock.
class ListenWindow {
  public:
    static constexpr int kDefaultMs = 250;
    explicit ListenWindow(int windowMs = kDefaultMs) : windowMs_(windowMs) {}
    // The MATE sent the first byte of a second.
    void Opened(long long ms);
    struct Heard {
        char letter = 0;
        bool taken = false;
        long long afterMs = 0; // since the window opened (-1: none opened yet)
    };
    // A byte from the PC; says so when it completes a pair of one letter.
    std::optional<Heard> Feed(char byte, long long ms);

  private:
    int windowMs_;
    bool opened_ = false;
    long long openedMs_ = 0;
    bool used_ = false;
    char last_ = 0;
    bool lastInside_ = false;
};

class MateDay {
  public:
    // Starts at `secondOfDay` of day `day` (days since 1970-01-01). The state
    // is played up from midnight of the day before, so the records of a given
    // moment do not depend on where the run started.
    MateDay(std::vector<char> fxAddrs, std::vector<char> mxAddrs, long day, int secondOfDay);
    MateDay(const Devices& devices, long day, int secondOfDay);

    long Day() const { return day_; }
    int SecondOfDay() const { return second_; }

    // The records of the current second, FX devices first, then the charge
    // controllers and the battery monitors, each from its address to the
    // comma before the checksum.
    std::vector<std::string> Records() const;

    // Moves to the next second.
    void Step();

    // A command the MATE took ('O', 'S', 'F', 'U', 'D', 'Z', 'X'): it goes to
    // the master FX and the stack follows, so every FX here shows it from
    // the next second's records. False for any other letter or without FX.
    bool Command(char letter);

  private:
    struct Mx {
        char addr = 'A';
        double arrayScale = 1.0;
        MxMode mode = MxMode::Silent;
        bool floatedToday = false;
        bool wokeToday = false;
        double absorbSeconds = 0;
        double dayWh = 0;
        // A FLEXmax: tenths, 80 A, the day's Ah, both counters reset at midnight.
        bool fm = false;
        double maxAmps = 60.0;
        double dayAh = 0;
        int chrgrTenths = 0;
        // Published values of the second.
        int chrgrAmps = 0;
        int pvAmps = 0;
        int pvVolts = 0;
    };
    struct Fx {
        char addr = '0';
        int invAmps = 0;
        int chrgrAmps = 0;
        int buyAmps = 0;
        int acInVolts = 0;
        int acOutVolts = 0;
        FxMode mode = FxMode::Silent;
        int acMode = 2;
        bool v230 = false;
    };
    // What the commands set: the inverter on, searching or off, the AC
    // input used or dropped, the aux output.
    enum class Inverter { On, Search, Off };
    Inverter inverter_ = Inverter::On;
    bool acUse_ = true;
    bool aux_ = false;
    // What a FLEXnet DC measures on the bank: shunt A on the FX, B on the
    // charge controllers, C on the DC loads; Ah and Wh counters per shunt
    // since the start, and the day's.
    struct Dc {
        char addr = 'a';
    };
    struct Shunts {
        std::array<double, 3> amps{};
        std::array<double, 3> ah{};
        std::array<double, 3> wh{};
        double inAh = 0, outAh = 0, inWh = 0, outWh = 0, netAh = 0, netWh = 0;
        double minSoc = 100.0;
        double secondsSinceFull = 0;
        bool paramsMet = false;
    };

    std::string DcLine(const Dc& d) const;

    void Compute();
    double Noise(std::uint64_t channel, long knot) const;
    double Smooth(std::uint64_t channel, int period) const;
    bool AcPresent() const;

    std::vector<Fx> fx_;
    std::vector<Mx> mx_;
    std::vector<Dc> dc_;
    Shunts shunts_;
    long day_ = 0;
    int second_ = 0;

    double soc_ = 0.6;
    double battVolts_ = 12.4;
    // The FX charger runs from a low battery until it is well up again,
    // then floats for a while.
    bool fxCharging_ = false;
    double fxFloatSeconds_ = 0;
};

std::string Pad(int value, int width);

} // namespace kestrano::sim

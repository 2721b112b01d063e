/*
 * Simulates a battery bank with solar charge controllers, inverter-chargers and battery monitors,
 * and prints each device's status as a text record. The constructor plays the state forward second
 * by second; after that each Step advances the clock and calls Compute, which works out sun,
 * loads, charge stage and bank voltage in that order and stores the results in the device lists.
 * Records and DcLine only format what the last Compute left behind. Randomness comes from Noise, a
 * hash of a channel and a number, so no generator state is carried along. Command changes switches
 * that later seconds follow, and ListenWindow decides separately, from byte timing, which letters
 * count as commands.
 */
#include "sim/MateDay.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

namespace kestrano::sim {

namespace {

constexpr int kDay = 86400;
constexpr double kHour = 3600.0;

// The bank: 220 Ah at 12 V, flooded lead-acid set points.
constexpr double kCapacityAh = 220.0;
constexpr double kAbsorbVolts = 14.4;
constexpr double kFloatVolts = 13.4;
constexpr double kAbsorbSeconds = 1.5 * kHour;
// Ohms of the bank: 50 A of net discharge pulls the voltage 0.5 V below open circuit. Compute
// raises the value for charging as the bank fills.
constexpr double kResistance = 0.01;
constexpr double kChargeEfficiency = 0.92;

// Per-array short-circuit current at full sun and the MX output limit.
constexpr double kArrayAmps = 22.0;
constexpr double kMxMaxAmps = 60.0;
constexpr double kFmMaxAmps = 80.0;
// An MX60 behind a MATE of 4.01 or later would send 9999; ours sends the old tail.
constexpr int kFmAhLimit = 9998;

// The FX charger's DC current, shared among the inverters.
constexpr double kFxChargeAmps = 30.0;
// The gap between start and stop keeps the FX charger from toggling: it starts below 55 % and then
// runs until 70 %, or until the bank voltage is nearly at absorb.
constexpr double kFxStartSoc = 0.55;
constexpr double kFxStopSoc = 0.7;
constexpr double kFxFloatSeconds = kHour;

// Noise channels: each quantity draws from its own.
enum : std::uint64_t {
    chDayCloud = 1,
    chCloudSlow,
    chCloudFast,
    chLoad,
    chOutageStart,
    chOutageLength,
    chLine,
    chInverter,
    chPvVolts,
    chNightVolts,
    chBattery,
};

// Mixes all 64 bits so that neighbouring inputs give unrelated outputs. The arithmetic relies on
// unsigned wraparound.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A bump of height 1 at the mean that falls to about 0.61 one width away; Compute scales it into
// morning, noon and evening load peaks.
double Bell(double t, double mean, double width) {
    const double z = (t - mean) / width;
    return std::exp(-0.5 * z * z);
}

// Resting voltage for a charge of 0 to 1: 11.9 V empty, 12.75 V full, 12.41 V at 0.6.
double OpenCircuit(double ocvSoc) {
    return 11.9 + 0.85 * ocvSoc;
}

int Round(double x) {
    return static_cast<int>(std::lround(x));
}

} // namespace

// Counting the year from March puts the leap day last, so the month lengths follow one formula.
// For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and day of era
// 135080; 4 * 146097 + 135080 - 719468 gives 0.
long DaysFromCivil(int year, int month, int day) {
    // Proleptic Gregorian calendar, March-based year.
    const long y = static_cast<long>(year) - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted by 399 first to land in the
    // era below.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (month + 9) % 12;
    const long doy = (153 * mp + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

double SunFactor(int secondOfDay) {
    const double dawn = 6.0 * kHour;
    const double dusk = 18.0 * kHour;
    const double t = secondOfDay;
    // Outside these hours the sine is negative, and a negative base with the exponent 1.3 would
    // give NaN.
    if (t <= dawn || t >= dusk) {
        return 0.0;
    }
    // Half a sine wave from 6:00 to 18:00, sharpened by the exponent: 9:00 gives 0.707 to the
    // power 1.3, about 0.64.
    const double s = std::sin(std::numbers::pi * (t - dawn) / (dusk - dawn));
    return std::pow(s, 1.3);
}

// Negative values become 0, because the records carry signs in separate bits if at all. The width
// is a minimum: Pad(7, 3) is "007", but Pad(1234, 3) stays "1234".
std::string Pad(int value, int width) {
    std::string digits = std::to_string(std::max(value, 0));
    if (digits.size() < static_cast<std::size_t>(width)) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

MateDay::MateDay(std::vector<char> fxAddrs, std::vector<char> mxAddrs, long day, int secondOfDay)
    : MateDay(Devices{std::move(fxAddrs), {}, std::move(mxAddrs), {}, {}}, day, secondOfDay) {}

// The devices keep the order of their lists, with MX before FM. That order matters beyond the
// output, because Compute lets the first controller set the charge stage for the others.
MateDay::MateDay(const Devices& devices, long day, int secondOfDay) {
    for (const auto* list : {&devices.fx, &devices.fx230}) {
        for (char a : *list) {
            Fx f;
            f.addr = a;
            f.v230 = list == &devices.fx230;
            fx_.push_back(f);
        }
    }
    std::vector<std::pair<char, bool>> controllers;
    for (char a : devices.mx) {
        controllers.emplace_back(a, false);
    }
    for (char a : devices.fm) {
        controllers.emplace_back(a, true);
    }
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        Mx m;
        m.addr = controllers[i].first;
        m.fm = controllers[i].second;
        m.maxAmps = m.fm ? kFmMaxAmps : kMxMaxAmps;
        // Successive controllers get slightly smaller arrays so their records differ: 1.0, 0.92,
        // 0.84, 0.76, then round again, with 0.3 more for a FLEXmax.
        m.arrayScale = (m.fm ? 1.3 : 1.0) - 0.08 * static_cast<double>(i % 4);
        mx_.push_back(m);
    }
    for (char a : devices.dc) {
        dc_.push_back(Dc{a});
    }
    // Compute must run once for second 0 itself, since Step increments before computing. The
    // following 86400 steps reach midnight of the requested day, and the rest reach the requested
    // second.
    day_ = day - 1;
    second_ = 0;
    Compute();
    const long target = static_cast<long>(kDay) + std::clamp(secondOfDay, 0, kDay - 1);
    for (long i = 0; i < target; ++i) {
        Step();
    }
}

// A repeatable value from 0 up to but not including 1. The channel sits above bit 48, clear of the
// knot number, and the top 53 bits of the hash fill a double's precision exactly.
double MateDay::Noise(std::uint64_t channel, long knot) const {
    const std::uint64_t h =
        SplitMix((channel << 48) ^ static_cast<std::uint64_t>(knot) ^ 0x4B455354524E4Full);
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Glides between one random value per period along a cosine, so there are no jumps or kinks. With
// period 600 and position 900, k is 1 and the weight 0.5, giving the mean of knots 1 and 2. The
// position counts on over midnight, so the curve does too.
double MateDay::Smooth(std::uint64_t channel, int period) const {
    const long pos = day_ * kDay + second_;
    const long k = pos / period;
    const double f = static_cast<double>(pos % period) / period;
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * f);
    return Noise(channel, k) * (1.0 - w) + Noise(channel, k + 1) * w;
}

bool MateDay::AcPresent() const {
    // One outage each afternoon, starting between 15:00 and 16:00 and
    // lasting one to two hours.
    const int start = 15 * 3600 + static_cast<int>(Noise(chOutageStart, day_) * kHour);
    // The latest start is 15:59:59 and the longest outage 1:59:59, so it is over before 18:00 and
    // never has to be carried into the next day.
    const int length = 3600 + static_cast<int>(Noise(chOutageLength, day_) * kHour);
    return second_ < start || second_ >= start + length;
}

std::vector<std::string> MateDay::Records() const {
    std::vector<std::string> out;
    // Battery volts go out in tenths, 12.4 V as "124", and the FX and controller records of a
    // second share this one reading.
    const std::string batt = Pad(Round(battVolts_ * 10.0), 3);
    for (const Fx& f : fx_) {
        // A 230 V unit sends half its volts and double its amps, and says so
        // in bit 1 of the misc byte.
        auto amps = [&f](int a) { return f.v230 ? 2 * a : a; };
        // Undoes the scaling in Compute: 120 V on the line is stored as 230 for such a unit and
        // sent as 115.
        auto volts = [&f](int v) { return f.v230 ? Round(v / 2.0) : v; };
        std::string r(1, f.addr);
        r += "," + Pad(amps(f.invAmps), 2) + "," + Pad(amps(f.chrgrAmps), 2) + "," +
             Pad(amps(f.buyAmps), 2) + "," + Pad(volts(f.acInVolts), 3) + "," +
             Pad(volts(f.acOutVolts), 3) + ",00," + Pad(static_cast<int>(f.mode), 2) + ",000," +
             Pad(f.acMode, 2) + "," + batt + "," + Pad((f.v230 ? 1 : 0) + (aux_ ? 128 : 0), 3) +
             ",000,";
        out.push_back(std::move(r));
    }
    for (const Mx& m : mx_) {
        std::string r(1, m.addr);
        // The day's energy is sent in tenths of a kWh, so 3400 Wh becomes "034". Only a FLEXmax
        // fills the Ah field, held below 9999 by the limit.
        r += ",00," + Pad(m.chrgrAmps, 2) + "," + Pad(m.pvAmps, 2) + "," + Pad(m.pvVolts, 3) + "," +
             Pad(Round(m.dayWh / 100.0), 3) + ",0" + Pad(m.chrgrTenths, 1) + ",00,000," +
             Pad(static_cast<int>(m.mode), 2) + "," + batt +
             (m.fm ? "," + Pad(std::min(Round(m.dayAh), kFmAhLimit), 4) + ",00," : ",000,000,");
        out.push_back(std::move(r));
    }
    for (const Dc& d : dc_) {
        out.push_back(DcLine(d));
    }
    return out;
}

std::string MateDay::DcLine(const Dc& d) const {
    // Sends all three shunt currents every second, but only one of the 14 counters, so a reader
    // needs 14 seconds in a row to see the whole set.
    const Shunts& s = shunts_;
    // One extra item a second, ids 0..13 in turn, its sign in bit 64.
    const int id = static_cast<int>((day_ * kDay + second_) % 14);
    double extra = 0;
    switch (id) {
    case 0:
    case 2:
    case 4:
        // Even ids pick the Ah and odd ids the Wh of shunt id / 2, so 4 and 5 both belong to the
        // third shunt.
        extra = s.ah[static_cast<std::size_t>(id / 2)];
        break;
    case 1:
    case 3:
    case 5:
        extra = s.wh[static_cast<std::size_t>(id / 2)] / 10.0; // hundredths of a kWh
        break;
    case 6:
        extra = s.secondsSinceFull / 8640.0; // tenths of a day
        break;
    case 7:
        extra = s.minSoc;
        break;
    case 8:
        extra = s.inAh;
        break;
    case 9:
        extra = s.outAh;
        break;
    case 10:
        extra = s.inWh / 10.0;
        break;
    case 11:
        extra = s.outWh / 10.0;
        break;
    case 12:
        extra = s.netAh;
        break;
    default:
        extra = s.netWh / 10.0;
        break;
    }
    const int extraValue = std::min(Round(std::abs(extra)), 65535);
    int flags = (s.paramsMet ? 1 : 0) | 2; // relay in automatic
    std::string r(1, d.addr);
    for (std::size_t i = 0; i < 3; ++i) {
        const int tenths = std::min(Round(std::abs(s.amps[i]) * 10.0), 9999);
        r += "," + Pad(tenths, 4);
        // The magnitude is sent on its own and the sign as bit 8, 16 or 32. A current of -12.3 A
        // on the third shunt gives "0123" and flag 32, while -0.04 A rounds to 0 and gets no sign.
        if (s.amps[i] < 0 && tenths > 0) {
            flags |= 8 << i;
        }
    }
    // The last field drifts between 35 and 38 on the channel number just after chBattery, so a
    // channel added at the end of the enum would share its noise.
    r += "," + Pad(id + (extra < 0 && extraValue > 0 ? 64 : 0), 2) + "," + Pad(extraValue, 5) +
         "," + Pad(Round(battVolts_ * 10.0), 3) + "," + Pad(Round(soc_ * 100.0), 3) + ",000," +
         Pad(flags, 2) + "," + Pad(35 + Round(3.0 * Smooth(chBattery + 1, 3600)), 2) + ",";
    return r;
}

void MateDay::Step() {
    // The day has to change before Compute runs, because second 0 triggers the daily resets and
    // the noise of the new day is looked up by day_.
    if (++second_ >= kDay) {
        second_ = 0;
        ++day_;
    }
    Compute();
}

// Takes battVolts_ and soc_ from the previous second as input and replaces them near the end. That
// breaks the circle in which currents depend on the voltage and the voltage on the currents. It
// must run exactly once per second, since the counters add one second's worth each time.
void MateDay::Compute() {
    const double t = second_;
    if (second_ == 0) {
        for (Mx& m : mx_) {
            m.floatedToday = false;
            m.wokeToday = false;
            m.absorbSeconds = 0;
            if (m.fm) {
                // A FLEXmax on a MATE starts its day at midnight.
                m.dayWh = 0;
                m.dayAh = 0;
            }
        }
        // Only the day's totals restart. The counters per shunt and the net ones run on from the
        // start.
        shunts_.inAh = shunts_.outAh = shunts_.inWh = shunts_.outWh = 0;
        shunts_.minSoc = 100.0;
    }

    // Sun through the day's clouds.
    const double dayCloud = 0.1 + 0.4 * Noise(chDayCloud, day_);
    // At worst the two terms take 0.5 and 0.12 away, which leaves 0.38 of the clear sky.
    const double cloud = std::clamp(
        1.0 - dayCloud * Smooth(chCloudSlow, 1200) - 0.12 * Smooth(chCloudFast, 150), 0.05, 1.0);
    const double sun = SunFactor(second_) * cloud;

    // AC loads of the house (amps at 120 V) and DC loads on the bank.
    const double acLoad = 0.9 + 3.5 * Bell(t, 7.25 * kHour, 0.75 * kHour) +
                          1.5 * Bell(t, 12.5 * kHour, kHour) +
                          6.0 * Bell(t, 19.5 * kHour, 1.5 * kHour) +
                          ((second_ / 60) % 45 < 15 ? 1.2 : 0.0) + 0.8 * Smooth(chLoad, 300);
    const double dcLoad = 4.0 + 8.0 * Bell(t, 20.5 * kHour, 1.5 * kHour);

    const double ocv = OpenCircuit(soc_);
    const bool ac = AcPresent();
    const double n = fx_.empty() ? 1.0 : static_cast<double>(fx_.size());

    // FX: pass the line through and charge a low bank, or invert.
    double fxDraw = 0.0;
    double fxCharge = 0.0;
    if (!fx_.empty()) {
        if (!ac) {
            fxCharging_ = false;
            fxFloatSeconds_ = 0;
            // The bank supplies the AC power plus a tenth lost on the way: 3 A at 120 V is 360 W,
            // which at 12.5 V and 0.9 draws 32 A.
            fxDraw = acLoad * 120.0 / (battVolts_ * 0.9);
        } else if (fxCharging_) {
            if (soc_ >= kFxStopSoc || battVolts_ >= kAbsorbVolts - 0.1) {
                fxCharging_ = false;
                fxFloatSeconds_ = kFxFloatSeconds;
            }
        } else if (soc_ < kFxStartSoc) {
            fxCharging_ = true;
        }
        if (ac && fxCharging_) {
            fxCharge = kFxChargeAmps;
        }
        const int line = 118 + Round(4.0 * Smooth(chLine, 600));
        const int inverter = 119 + Round(2.0 * Smooth(chInverter, 400));
        // Line current behind the DC charge at 85 % efficiency: 30 A at 13.6 V is 408 W, or 4 A at
        // 120 V.
        const double chargeAc = fxCharge * battVolts_ / (120.0 * 0.85);
        for (Fx& f : fx_) {
            // A 230 V unit carries the same power at 230/120 the volts.
            const double k = f.v230 ? 230.0 / 120.0 : 1.0;
            f.acMode = ac ? 2 : 0;
            f.acInVolts = ac ? Round(line * k) : 0;
            f.acOutVolts = ac ? Round((line - 1) * k) : Round(inverter * k);
            f.invAmps = ac ? 0 : Round(acLoad / n / k);
            f.chrgrAmps = Round(chargeAc / n / k);
            f.buyAmps = ac ? Round((acLoad + chargeAc) / n / k) : 0;
            if (!acUse_) {
                // Dropped: the line is there but not taken; the FX inverts.
                f.acMode = ac ? 1 : 0;
                f.acOutVolts = Round(inverter * k);
                f.invAmps = Round(acLoad / n / k);
                f.chrgrAmps = 0;
                f.buyAmps = 0;
            }
            const bool using_ = ac && acUse_;
            // The inverter switch outranks the charger states in the reported mode, so Off or
            // Search shows even while the line is passed through.
            if (inverter_ != Inverter::On) {
                // Nothing inverted: an FX that is off or searching on a
                // light load shows no output of its own, and says which it
                // is whether or not it passes the line through.
                f.mode = inverter_ == Inverter::Off ? FxMode::InvOff : FxMode::Search;
                f.invAmps = 0;
                if (!using_)
                    f.acOutVolts = 0;
            } else if (!using_) {
                f.mode = FxMode::InvOn;
            } else if (fxCharging_) {
                f.mode = FxMode::Charge;
            } else if (fxFloatSeconds_ > 0) {
                f.mode = FxMode::Float;
            } else {
                f.mode = FxMode::Silent;
            }
        }
        // Counted down after the loop so that all units of the stack report the same mode within a
        // second.
        if (fxFloatSeconds_ > 0) {
            fxFloatSeconds_ -= 1;
        }
    }

    // MX: what the arrays can give, then the bank's charge stage decides how
    // much of it is taken.
    const double drain = dcLoad + fxDraw;
    // A full bank resists charging more: the factor is about 1.19 at 60 % and 5 at 100 %. This
    // lets a given current reach the absorb voltage late in the charge.
    const double rCharge = kResistance * (1.0 + 4.0 * std::pow(soc_, 6));
    auto volts = [&](double net) { return ocv + net * (net > 0 ? rCharge : kResistance); };

    std::vector<double> avail(mx_.size(), 0.0);
    std::vector<double> vmp(mx_.size(), 0.0);
    double total = 0.0;
    const bool awake = sun >= 0.03;
    for (std::size_t i = 0; i < mx_.size(); ++i) {
        Mx& m = mx_[i];
        if (!awake) {
            m.mode = MxMode::Silent;
            continue;
        }
        if (m.mode == MxMode::Silent) {
            // Clouds near dawn can put a controller back to sleep several times. The flag limits
            // the energy reset to the first waking, and floatedToday makes a later one resume in
            // Float instead of a new Bulk.
            if (!m.wokeToday) {
                m.wokeToday = true;
                if (!m.fm) {
                    m.dayWh = 0; // an MX60 starts its day when it wakes
                }
            }
            m.mode = m.floatedToday ? MxMode::Float : MxMode::Bulk;
        }
        vmp[i] = 47.0 - 5.0 * sun + 1.5 * (Smooth(chPvVolts + 16 * i, 90) - 0.5);
        const double pvAmps = kArrayAmps * m.arrayScale * sun;
        // Array power less 5 % loss, turned into battery amps and capped by the unit. In full sun
        // 42 V * 22 A * 0.95 at 14 V would be 62.7 A, so an MX60 stops at 60.
        avail[i] = std::min(vmp[i] * pvAmps * 0.95 / battVolts_, m.maxAmps);
        total += avail[i];
    }

    // All controllers on the bank follow the first one's stage.
    const MxMode stage = mx_.empty() ? MxMode::Silent : mx_.front().mode;
    double charge = 0.0;
    double v = 0.0;
    switch (stage) {
    case MxMode::Silent:
        v = volts(fxCharge - drain);
        break;
    case MxMode::Bulk:
        charge = total;
        v = volts(charge + fxCharge - drain);
        break;
    case MxMode::Absorb:
    case MxMode::Float: {
        const double set = stage == MxMode::Absorb ? kAbsorbVolts : kFloatVolts;
        // The net current that lifts the bank from rest to the set point. At 90 % charge that is
        // (14.4 - 12.665) / 0.03126, about 55.5 A.
        double want = (set - ocv) / rCharge;
        if (stage == MxMode::Float) {
            want = std::min(want, 1.0 + 30.0 * (1.0 - soc_));
        }
        // The controllers also carry the loads, less what the FX charger already brings, but
        // cannot give more than the sun allows.
        charge = std::clamp(want - fxCharge + drain, 0.0, total);
        // With power to spare the controller holds its set point.
        v = charge < total ? set : volts(charge + fxCharge - drain);
        break;
    }
    }
    const double net = charge + fxCharge - drain;

    for (std::size_t i = 0; i < mx_.size(); ++i) {
        Mx& m = mx_[i];
        if (m.mode == MxMode::Silent) {
            m.chrgrAmps = 0;
            m.chrgrTenths = 0;
            m.pvAmps = 0;
            // Before waking, the array voltage climbs with first light from 20 V to 62 V, which it
            // reaches just at the waking threshold of 0.03.
            const double dawnVolts = std::min(20.0 + 1400.0 * sun, 62.0);
            m.pvVolts =
                sun > 0 ? Round(dawnVolts) : 3 + Round(4.0 * Smooth(chNightVolts + 16 * i, 1800));
            continue;
        }
        const double share = total > 0 ? charge * avail[i] / total : 0.0;
        const double used = avail[i] > 0 ? share / avail[i] : 0.0;
        // A controller that holds back lets its array float up toward open circuit.
        const double pv = vmp[i] + (60.0 - vmp[i]) * (1.0 - used) * 0.6;
        if (m.fm) {
            // Rounding to tenths before splitting carries correctly: 11.96 A becomes 120 tenths
            // and shows as 12 and 0.
            const int tenths = Round(share * 10.0);
            m.chrgrAmps = tenths / 10;
            m.chrgrTenths = tenths % 10;
            m.dayAh += share / kHour;
        } else {
            m.chrgrAmps = Round(share);
        }
        m.pvAmps = Round(share * v / (pv * 0.95));
        m.pvVolts = Round(pv);
        m.dayWh += share * v / kHour;

        // A new stage takes effect in the next second, as this one's currents are settled. Absorb
        // ends after 1.5 hours in total for the day, or earlier once the bank takes less than 3 A
        // net.
        if (m.mode == MxMode::Bulk && v >= kAbsorbVolts) {
            m.mode = MxMode::Absorb;
        } else if (m.mode == MxMode::Absorb) {
            m.absorbSeconds += 1;
            if (m.absorbSeconds >= kAbsorbSeconds || net < 3.0) {
                m.mode = MxMode::Float;
                m.floatedToday = true;
            }
        }
    }

    for (std::size_t i = 1; i < mx_.size(); ++i) {
        mx_[i].mode = mx_.front().mode;
        mx_[i].floatedToday = mx_.front().floatedToday;
    }

    // The ripple of up to 0.02 V either way is added after the stage decisions above, which use
    // the smooth v.
    battVolts_ = v + 0.04 * (Smooth(chBattery, 60) - 0.5);
    // One second of current as a fraction of the bank. Charging counts only 92 %, so an hour at 22
    // A adds 0.092 but an hour of drain at 22 A takes 0.1.
    soc_ += net * (net > 0 ? kChargeEfficiency : 1.0) / kHour / kCapacityAh;
    soc_ = std::clamp(soc_, 0.02, 1.0);

    // The battery monitor's shunts: A on the FX, B on the controllers, C on
    // the DC loads; together they carry the bank's net current.
    Shunts& sh = shunts_;
    // Positive flows into the bank. The three values add up to net, so a new load or source has to
    // appear in one of them as well.
    sh.amps = {fxCharge - fxDraw, charge, -dcLoad};
    for (std::size_t i = 0; i < sh.amps.size(); ++i) {
        sh.ah[i] += sh.amps[i] / kHour;
        sh.wh[i] += sh.amps[i] * battVolts_ / kHour;
    }
    const double netWh = net * battVolts_ / kHour;
    (net >= 0 ? sh.inAh : sh.outAh) += std::abs(net) / kHour;
    (net >= 0 ? sh.inWh : sh.outWh) += std::abs(netWh);
    // The net counters include the charging loss and the daily in and out counters do not: 10 Ah
    // in and 10 Ah out leave net at -0.8 Ah.
    sh.netAh += net * (net > 0 ? kChargeEfficiency : 1.0) / kHour;
    sh.netWh += netWh * (net > 0 ? kChargeEfficiency : 1.0);
    sh.minSoc = std::min(sh.minSoc, soc_ * 100.0);
    sh.paramsMet = stage == MxMode::Float || soc_ >= 0.99;
    sh.secondsSinceFull = sh.paramsMet ? 0.0 : sh.secondsSinceFull + 1.0;
}

// Only flips switches. Letters are case-sensitive, and the set has to match kLetters in
// ListenWindow::Feed.
bool MateDay::Command(char letter) {
    if (fx_.empty())
        return false;
    switch (letter) {
    case 'O':
        inverter_ = Inverter::On;
        break;
    case 'S':
        inverter_ = Inverter::Search;
        break;
    case 'F':
        inverter_ = Inverter::Off;
        break;
    case 'U':
        acUse_ = true;
        break;
    case 'D':
        acUse_ = false;
        break;
    case 'Z':
        aux_ = true;
        break;
    case 'X':
        aux_ = false;
        break;
    default:
        return false;
    }
    // From the next second's records on: this one's are computed already.
    return true;
}

// Forgets a half-finished pair too, so two equal letters on either side of a new window do not
// form a command.
void ListenWindow::Opened(long long ms) {
    opened_ = true;
    openedMs_ = ms;
    used_ = false;
    last_ = 0;
}

// Pairs up equal neighbouring letters. Any byte outside the set, a line end for instance, breaks a
// pair, and a different letter starts a new one. The window excludes its end: with 250 ms, a byte
// at 249 is inside and one at 250 is not.
std::optional<ListenWindow::Heard> ListenWindow::Feed(char byte, long long ms) {
    static constexpr std::string_view kLetters = "OSFUDZX";
    const bool inside = opened_ && ms >= openedMs_ && ms - openedMs_ < windowMs_;
    if (kLetters.find(byte) == std::string_view::npos) {
        last_ = 0;
        return std::nullopt;
    }
    if (last_ != byte) {
        last_ = byte;
        lastInside_ = inside;
        return std::nullopt;
    }
    // Clearing the memory makes a third equal letter the start of a new pair rather than a second
    // command.
    last_ = 0;
    Heard h;
    h.letter = byte;
    h.afterMs = opened_ ? ms - openedMs_ : -1;
    // Both bytes must have come inside the window and no earlier pair may have used it. A pair
    // that fails this is still returned, with taken false, so the caller can tell it from silence.
    h.taken = inside && lastInside_ && !used_;
    if (h.taken)
        used_ = true;
    return h;
}

} // namespace kestrano::sim

#pragma once
// The per-device statistics sections of solvik.ini: section names, the day
// lists of the "-Days" table and the month record of MX controllers.

#include "settings/IniFile.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace kestrano::monitors {

// The five values of an MX day or month record.
struct MxTotals {
    double pvKwh = 0.0;
    double ccKwh = 0.0;
    double pvVmax = 0.0;
    double pvImax = 0.0;
    double ccImax = 0.0;
};

// "MX" + address + suffix, for FX inverters as well; a FLEXnet DC's and a
// Radian's is its file key + suffix ("DC2-today" for 'b', "GS01-today" for
// 'M').
std::string StatsSection(char address, const std::string& suffix);
// "MX" + address + "-" + year + "-" + month, without leading zeros.
std::string MonthArchiveSection(char address, int year, int month);

// The keys of a FLEXnet DC's day record, after "day", "month", "year": the
// energy into and out of the battery, the lowest and highest state of
// charge and battery volts. Its "-Days" lists hold the first five.
inline constexpr const char* kDcDayKeys[6] = {"inKwh",  "outKwh",   "socMin",
                                              "socMax", "battVmin", "battVmax"};

// Whether the "day", "month" and "year" keys of the section name that day;
// a missing key never matches.
bool SectionHoldsDay(const settings::IniFile& ini, const std::string& section, int year, int month,
                     int day);

// Raises `value` to the saved one of the key, if that is higher: a restart
// goes on from what was saved, so no day total or maximum ever goes down.
void RaiseToSaved(const settings::IniFile& ini, const std::string& section, const char* key,
                  double& value);

// Values joined by "," as FloatText.
std::string DayListText(std::span<const double> values);

// The running day's save: its date and each of `keys` with its value (one
// value a key) in the "-today" section, and the first `listed` values as the
// "-Days" list's "today". At the day's close (`closing`) the day also gets
// its own entry in that list, of the values as the "-today" section holds
// them.
void WriteDayRecord(settings::IniFile& ini, char address, int year, int month, int day,
                    std::span<const char* const> keys, std::span<const double> values,
                    std::size_t listed, bool closing);

// An FX's "-Days" lists keep the line's energy as a net, which falls while
// selling. What was bought and sold that day is kept beside them, in a
// section of its own ("MX" + address + "-GridDays"), so the lists and every
// reader of them stay as they are: its keys are those of the lists ("today"
// and the two-digit day), each value "YYYYMMDD,buyKwh,sellKwh". The date
// tells an entry of this month from one an earlier month left (a day closed
// by a program that keeps only the lists).
inline constexpr const char* kGridDaysSuffix = "-GridDays";

struct GridDay {
    int year = 0;
    int month = 0;
    int day = 0;
    double buyKwh = 0.0;
    double sellKwh = 0.0;
};

// Writes the "-GridDays" entries from the "-today" section as just written
// (its date and its "buyKwh", "sellKwh"): "today" always, the day's own entry
// when `closing`. A "-today" section without the two keys writes nothing.
void WriteGridDay(settings::IniFile& ini, char address, bool closing);

// An entry of "-GridDays"; none for a text that is not one.
std::optional<GridDay> ParseGridDay(const std::string& text);

// The eight keys "day", "month", "year", "pvKwh", "ccKwh", "pvVmax",
// "pvImax", "ccImax", in this order.
void WriteMonthRecord(settings::IniFile& ini, const std::string& section, int day, int month,
                      int year, const MxTotals& totals);

} // namespace kestrano::monitors

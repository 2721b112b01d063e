#pragma once
// Token splitting, date/time texts and number texts. Every line the program
// reads or writes goes through these, so their corner cases are the file
// formats' corner cases.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrano::text {

// A text that does not convert to a number or a time. Thrown by the layers
// below the event boundary and reported there with its message.
class ConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A table index or a value outside the bounds an operation allows.
class RangeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Local wall time, as the platform clock gives it.
struct DateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Cuts the text before the first occurrence of `delim` (at most 6 characters
// of it are used) off the head of `text`; keeps at most 255 characters of the
// rest. Without an occurrence the whole text is returned and `text` emptied.
std::string NextToken(std::string& text, std::string_view delim);
// The same cut on a view, copying nothing: for readers that walk every
// field of many lines.
std::string_view NextToken(std::string_view& text, std::string_view delim);

// Characters of code 32 or less removed from both ends.
std::string Trim(std::string_view text);

std::string DateStamp(const DateTime& t); // "yyyymmdd"
std::string ClockText(const DateTime& t); // "hh:mm", seconds dropped

// Fraction of a day; fails with "Invalid argument to time encode".
double TimeOfDay(int h, int m, int s, int ms);

// Last two characters of "00" + decimal text of n.
std::string TwoDigits(long long n);

// Nearest integer, a half going to the even neighbour.
double RoundHalfEven(double x);
long long RoundToInt(double x);
// x rounded to 0.1, halves to even.
double RoundTenth(double x);
// x rounded to the nearest 10, halves to the even ten.
double RoundTen(double x);

// Shortest text with at most 15 significant digits, "." as decimal point.
// A value that is not finite is written as "0": "NAN" or "INF" in a settings
// file would not read back, and a total read as garbage stops counting.
std::string FloatText(double x);
std::string IntText(long long n);

// Optional leading blanks, optional sign, decimal digits (32-bit range).
int StrToInt(std::string_view s);
// Optional surrounding blanks, sign, digits, ".", fraction, exponent.
double StrToFloat(std::string_view s);
bool TryStrToInt(std::string_view s, int& out);
bool TryStrToFloat(std::string_view s, double& out);
// A reading sent in a fixed number of digits: a number outside lo..hi (or
// not finite) is damage, not a reading, and fails like a text that is no
// number, with the range named: "'1e200' is not a valid floating point
// value in 0..99".
double StrToFloatIn(std::string_view s, double lo, double hi);
int StrToIntIn(std::string_view s, int lo, int hi);
bool InRange(double v, double lo, double hi);

// Case-insensitive comparison of ASCII texts.
bool SameText(std::string_view a, std::string_view b);

} // namespace kestrano::text

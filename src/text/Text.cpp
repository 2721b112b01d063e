#include "text/Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrano::text {

namespace {
constexpr std::size_t kMaxRemainder = 255;
constexpr std::size_t kMaxDelimiter = 6;

// The cast matters where char is signed: bytes from 128 up would compare as negative and be taken
// for blanks.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Pads with zeros but never cuts, and drops the sign: (7, 2) gives "07", (123, 2) gives "123".
std::string Picture(int value, int width) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}
} // namespace

std::string NextToken(std::string& text, std::string_view delim) {
    if (delim.size() > kMaxDelimiter)
        delim = delim.substr(0, kMaxDelimiter);
    // An empty delimiter counts as not found; find would match it at 0, and a caller's loop would
    // never advance.
    const std::size_t p = delim.empty() ? std::string::npos : text.find(delim);
    if (p == std::string::npos) {
        std::string token;
        token.swap(text);
        return token;
    }
    std::string token = text.substr(0, p);
    text.erase(0, p + delim.size());
    // The cap applies only after a cut, and what lies beyond it is lost to later calls: 300
    // characters cut at position 3 by a one-character delimiter leave 296, shortened to 255.
    if (text.size() > kMaxRemainder)
        text.resize(kMaxRemainder);
    return token;
}

// The token and the remaining view both point into the caller's buffer, which must outlive them.
std::string_view NextToken(std::string_view& text, std::string_view delim) {
    if (delim.size() > kMaxDelimiter)
        delim = delim.substr(0, kMaxDelimiter);
    std::size_t p = std::string_view::npos;
    if (delim.size() == 1) {
        // Fields are short: a plain scan beats a library search call.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == delim[0]) {
                p = i;
                break;
            }
    } else if (!delim.empty()) {
        p = text.find(delim);
    }
    if (p == std::string_view::npos) {
        const std::string_view token = text;
        text = {};
        return token;
    }
    const std::string_view token = text.substr(0, p);
    // p plus the delimiter's length is at most text.size(), so substr cannot throw. After "a," the
    // rest is empty, so a loop that stops on empty text does not see the last, empty field.
    text = text.substr(p + delim.size(), kMaxRemainder);
    return token;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string DateStamp(const DateTime& t) {
    return Picture(t.year, 4) + Picture(t.month, 2) + Picture(t.day, 2);
}

std::string ClockText(const DateTime& t) {
    // Whole seconds since midnight, truncated; hour and minute derived.
    const long secs = static_cast<long>(t.hour) * 3600 + t.minute * 60 + t.second;
    // Going through total seconds carries overflowing parts: 10:59:60 is 39600 s and prints
    // "11:00". The modulo turns hour 24 into "00".
    const int h = static_cast<int>((secs / 3600) % 24);
    const int m = static_cast<int>((secs / 60) % 60);
    return Picture(h, 2) + ":" + Picture(m, 2);
}

double TimeOfDay(int h, int m, int s, int ms) {
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        throw ConvertError("Invalid argument to time encode");
    // The checks above keep the result in 0 up to but not including 1; 06:00 is 21600 / 86400 =
    // 0.25.
    return (h * 3600.0 + m * 60.0 + s + ms / 1000.0) / 86400.0;
}

std::string TwoDigits(long long n) {
    // The prefix guarantees at least three characters, so the substr below cannot run off the
    // front: 7 becomes "007" and then "07", while 123 keeps only "23".
    const std::string s = "00" + std::to_string(n);
    return s.substr(s.size() - 2);
}

double RoundHalfEven(double x) {
    if (!std::isfinite(x))
        return x;
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return f + 1.0;
    if (diff < 0.5)
        return f;
    // Exactly half: 2.5 has floor 2, which is even, and stays 2; -2.5 has floor -3, which is odd,
    // and goes up to -2.
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

long long RoundToInt(double x) {
    const double r = RoundHalfEven(x);
    // Written as a negated test so that NaN fails too. The largest long long becomes 2^63 as a
    // double, which no longer fits, hence the strict comparison.
    if (!(r > static_cast<double>(std::numeric_limits<long long>::min()) &&
          r < static_cast<double>(std::numeric_limits<long long>::max())))
        throw RangeError("Floating point value out of integer range");
    return static_cast<long long>(r);
}

double RoundTenth(double x) {
    // The product is the double nearest to hand, not an exact tenth: 0.3 gives
    // 0.30000000000000004, which FloatText's 15 digits show as "0.3".
    return RoundHalfEven(x / 0.1) * 0.1;
}

double RoundTen(double x) {
    return RoundHalfEven(x / 10.0) * 10.0;
}

std::string FloatText(double x) {
    if (!std::isfinite(x) || x == 0.0)
        return "0";
    char buf[64];
    // Whole numbers of up to 15 digits are their own text; they fill most
    // grid cells, so they skip the digit work below.
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
        return std::string(buf, r.ptr);
    }
    // d.dddddddddddddde[+-]XX: 15 significant digits, correctly rounded.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool neg = s[0] == '-';
    if (neg)
        s.remove_prefix(1);
    const std::size_t epos = s.find('e');
    int exp = 0;
    std::string_view e = s.substr(epos + 1);
    if (!e.empty() && e[0] == '+')
        e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
    // The significant digits without the point and without trailing zeros.
    char digitBuf[20];
    std::size_t n = 0;
    digitBuf[n++] = s[0];
    for (std::size_t i = 2; i < epos; ++i)
        digitBuf[n++] = s[i];
    while (n > 1 && digitBuf[n - 1] == '0')
        --n;
    const std::string_view digits(digitBuf, n);
    std::string out;
    if (neg)
        out += '-';
    if (exp < -5 || exp >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exp);
    } else if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else {
        const auto intLen = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= intLen) {
            out += digits;
            out.append(intLen - digits.size(), '0');
        } else {
            out += digits.substr(0, intLen);
            out += '.';
            out += digits.substr(intLen);
        }
    }
    return out;
}

std::string IntText(long long n) {
    return std::to_string(n);
}

// `out` is written only on success. Trailing blanks fail, unlike in TryStrToFloat.
bool TryStrToInt(std::string_view s, int& out) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size())
        return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(s[i]))
            return false;
        v = v * 10 + (s[i] - '0');
        // Checked at each digit so that a long digit string cannot overflow v. The limit is one
        // above the largest int to let "-2147483648" through; the range test after the sign
        // rejects the positive value.
        if (v > 2147483648LL)
            return false;
    }
    if (neg)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(v);
    return true;
}

namespace {
// The text a conversion error quotes. An exception's text ends at its first
// NUL, so a NUL (and every other control byte) is written as an escape, as
// the program shows such bytes elsewhere: \x00, \r.
std::string Quoted(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F)
            out += {'\\', 'x', hex[u >> 4], hex[u & 15]};
        else
            out += c;
    }
    return out + "'";
}
} // namespace

int StrToInt(std::string_view s) {
    int v = 0;
    if (!TryStrToInt(s, v))
        throw ConvertError(Quoted(s) + " is not a valid integer value");
    return v;
}

// Checks the whole syntax by hand before converting, because from_chars alone would accept "inf"
// and "nan" and stop quietly at trailing characters. `out` is untouched on failure.
bool TryStrToFloat(std::string_view s, double& out) {
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) {
        ++i;
        ++digits;
    }
    bool whole = true;
    if (i < t.size() && t[i] == '.') {
        whole = false;
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits may stand on either side of the point, so "5." and ".5" pass while "." and "-" fail.
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        whole = false;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != t.size())
        return false;
    // Plain whole numbers, what the MATE sends, are exact in a double and
    // need no general conversion.
    if (whole && digits <= 15) {
        std::size_t k = 0;
        const bool neg = t[0] == '-';
        if (t[0] == '+' || t[0] == '-')
            k = 1;
        long long n = 0;
        for (; k < t.size(); ++k)
            n = n * 10 + (t[k] - '0');
        const double v = static_cast<double>(n);
        // Negating the double rather than the integer keeps the sign of "-0".
        out = neg ? -v : v;
        return true;
    }
    // from_chars takes no leading '+' and is locale-independent.
    std::string_view num = t;
    if (num.front() == '+')
        num.remove_prefix(1);
    double v = 0.0;
    const auto res = std::from_chars(num.data(), num.data() + num.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow does not convert.
        const std::size_t e = num.find_first_of("eE");
        // from_chars reports both directions with the same code, so the text decides: a minus in
        // the exponent, or without an exponent an integer part of zeros, means underflow. "1e-400"
        // becomes 0, "1e400" fails.
        const bool tiny =
            e != std::string_view::npos
                ? num.find('-', e) != std::string_view::npos
                : num.substr(0, num.find('.')).find_first_not_of("-0") == std::string_view::npos;
        if (!tiny)
            return false;
        v = 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

double StrToFloat(std::string_view s) {
    double v = 0.0;
    if (!TryStrToFloat(s, v))
        throw ConvertError(Quoted(s) + " is not a valid floating point value");
    return v;
}

bool InRange(double v, double lo, double hi) {
    return v >= lo && v <= hi; // false for NaN
}

namespace {
std::string RangeText(double lo, double hi) {
    // Going through FloatText prints whole bounds without decimals, as in "0..99".
    return " in " + FloatText(lo) + ".." + FloatText(hi);
}
} // namespace

double StrToFloatIn(std::string_view s, double lo, double hi) {
    const double v = StrToFloat(s);
    if (!InRange(v, lo, hi))
        throw ConvertError(Quoted(s) + " is not a valid floating point value" + RangeText(lo, hi));
    return v;
}

int StrToIntIn(std::string_view s, int lo, int hi) {
    const int v = StrToInt(s);
    if (v < lo || v > hi)
        throw ConvertError(Quoted(s) + " is not a valid integer value" + RangeText(lo, hi));
    return v;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Only a to z are folded, independent of locale; bytes outside ASCII must match exactly.
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace kestrano::text

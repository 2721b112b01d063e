#include "text/Printable.h"

#include <algorithm>

namespace kestrano::text {

namespace {

// The length of the valid UTF-8 sequence at the head of `text` (2..4), or 0
// when its first byte starts none: a stray continuation byte, a lead byte
// without its continuations, an overlong form, a surrogate, or a code point
// beyond U+10FFFF.
std::size_t Utf8Length(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong below
        else if (c == 0xED)
            hi = 0x9F; // surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // beyond U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() < n || b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return n;
}

} // namespace

std::string Printable(std::string_view text, std::size_t maxChars, bool keepBreaks) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::min(text.size(), maxChars));
    std::size_t used = 0;
    while (used < text.size()) {
        const auto c = static_cast<unsigned char>(text[used]);
        std::size_t take = 1;
        std::string piece;
        if (c >= 0x80) {
            take = Utf8Length(text.substr(used));
            if (take == 0) {
                // Not UTF-8: the byte as it came, escaped.
                take = 1;
                piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            } else if (c == 0xC2 && static_cast<unsigned char>(text[used + 1]) <= 0x9F) {
                // A C1 control character (U+0080..U+009F): 0x9B alone
                // starts a terminal command, 0x85 is a line break.
                const auto u = static_cast<unsigned char>(text[used + 1]);
                piece = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
            } else {
                piece.assign(text.substr(used, take));
            }
        } else if ((c >= 0x20 && c != 0x7F) || (keepBreaks && (c == '\r' || c == '\n'))) {
            piece = static_cast<char>(c);
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\n') {
            piece = "\\n";
        } else if (c == '\t') {
            piece = "\\t";
        } else {
            piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
        if (out.size() + piece.size() > maxChars)
            break;
        out += piece;
        used += take;
    }
    if (used < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace kestrano::text

#pragma once
// Texts from the line or the network made safe to show and to log.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::text {

// `text` with every control character (and DEL) written as an escape ("\\x1B",
// "\\r", "\\n", "\\t"), the C1 controls of UTF-8 as "\\u009B", and every byte
// that is not part of valid UTF-8 as "\\x9B", so that bytes from the line or
// the network can neither drive a terminal nor make a journal store the line
// as binary; CR and LF are kept as they are when `keepBreaks`. A text longer
// than `maxChars` is cut there, never inside a character, and ends with
// "... (N bytes)".
std::string Printable(std::string_view text, std::size_t maxChars, bool keepBreaks = false);

} // namespace kestrano::text

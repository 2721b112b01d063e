/*
 * Turns the bytes buffered from a connection into a request head that is incomplete, refused with
 * a status, or complete with the length of the body to come. ParseRequestHead finds the blank
 * line, cuts the head into lines, checks the request line and then the fields, and settles the
 * rules that span several fields after the last one. The predicates before it judge characters and
 * values, and refusals are built by Invalid. Nothing is kept between calls, so the caller passes
 * the buffer from its start again once more bytes arrive. ReasonPhrase separately gives the text
 * for a status line.
 */
#include "web/HttpFraming.h"

#include "text/Text.h"

#include <vector>

namespace kestrano::web {

namespace {

// Letters are compared by explicit ranges, so the locale has no say. Space, colon and bytes from
// 0x80 up are not token characters.
bool IsTokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// An empty string is no token, which is what refuses a header line starting with a colon.
bool IsToken(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsTokenChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A field value: visible characters, spaces, tabs and bytes of 0x80 and up.
bool IsFieldValue(std::string_view s) {
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 0x20 and be refused.
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c == 0x7F))
            return false;
    }
    return true;
}

// The result is a view into the same bytes, empty when the input is all blanks. CR and LF are not
// trimmed.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// host [":" port], the host a name of the usual characters or a bracketed
// IPv6 literal.
bool ValidHost(std::string_view h) {
    if (h.empty())
        return false;
    std::string_view port;
    if (h.front() == '[') {
        const auto close = h.find(']');
        // The shortest literal let through has two characters inside, as "[::]" with its closing
        // bracket at index 3; "[]" and "[a]" are refused.
        if (close == std::string_view::npos || close < 3)
            return false;
        for (char c : h.substr(1, close - 1))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.'))
                return false;
        // After the bracket comes nothing or a colon and a port: "[::1]:8080" passes, "[::1]80"
        // and "[::1]:" do not.
        const std::string_view rest = h.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        // An IPv6 address without brackets fails here: "::1" has an empty name, and "fe80::1"
        // leaves ":1" as its port, which is not all digits.
        const auto colon = h.find(':');
        const std::string_view name = h.substr(0, colon);
        if (name.empty())
            return false;
        for (char c : name)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '.' || c == '_' || c == '~'))
                return false;
        if (colon != std::string_view::npos) {
            port = h.substr(colon + 1);
            if (port.empty())
                return false;
        }
    }
    // With no port given the view is empty and passes both this check and the digit loop.
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Comma-separated tokens of a header, as in "keep-alive, Upgrade".
bool HasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (text::SameText(TrimSpaces(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Starts from a fresh head, so nothing parsed before the refusal reaches the caller. keepAlive is
// off because the start of a next request can't be told.
RequestHead Invalid(int status, std::string reason) {
    RequestHead h;
    h.state = RequestHead::State::Invalid;
    h.status = status;
    h.reason = std::move(reason);
    h.keepAlive = false;
    return h;
}

} // namespace

RequestHead ParseRequestHead(std::string_view buffered, std::size_t maxRequestBytes) {
    // Blank lines before a request are skipped (a client may end a body
    // with one), and counted as part of it.
    std::size_t start = 0;
    // start moves only past two bytes that were there, so it never exceeds the buffer's size and
    // substr can't throw.
    while (buffered.substr(start, 2) == "\r\n")
        start += 2;
    const auto end = buffered.find("\r\n\r\n", start);
    if (end == std::string_view::npos) {
        // Without a blank line in maxRequestBytes bytes, the head would need at least one more, so
        // waiting can't help.
        if (buffered.size() >= maxRequestBytes)
            return Invalid(431, "Request head too large");
        return {};
    }
    // Counted from the start of the buffer, not from start. For "GET / HTTP/1.1", "Host: a" and
    // the blank line, end is 23 and headBytes 27.
    const std::size_t headBytes = end + 4;
    if (headBytes > maxRequestBytes)
        return Invalid(431, "Request head too large");

    // Lines end in CR LF only; a lone CR or LF would end a line for some
    // parsers and not for others.
    std::vector<std::string_view> lines;
    // Keeps the last line's CR LF but not the blank line's, so the find below always succeeds. As
    // end is the first blank line and leading ones were skipped, no line is empty and front() is
    // valid on each.
    std::string_view head = buffered.substr(start, end + 2 - start);
    while (!head.empty()) {
        const auto crlf = head.find("\r\n");
        std::string_view line = head.substr(0, crlf);
        if (line.find_first_of("\r\n") != std::string_view::npos ||
            line.find('\0') != std::string_view::npos)
            return Invalid(400, "Malformed line ending");
        lines.push_back(line);
        head.remove_prefix(crlf + 2);
    }

    RequestHead out;
    out.headBytes = headBytes;

    // method SP request-target SP HTTP-version, one space each.
    const std::string_view requestLine = lines.front();
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // Exactly two spaces are accepted: "GET /a b HTTP/1.1" has a third and is refused, as is a
    // doubled space.
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return Invalid(400, "Malformed request line");
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!IsToken(method))
        return Invalid(400, "Malformed method");
    if (version == "HTTP/1.1")
        out.http11 = true;
    else if (version == "HTTP/1.0")
        out.http11 = false;
    else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
             version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9')
        return Invalid(505, "HTTP version not supported");
    else
        return Invalid(400, "Malformed request line");
    if (target.empty() || target.front() != '/')
        return Invalid(400, "Malformed request target");
    for (char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '#')
            return Invalid(400, "Malformed request target");
    }
    // The first question mark splits: "/a?b?c" gives the path "/a" and the query "b?c".
    const auto q = target.find('?');
    out.request.method = std::string(method);
    out.request.path = std::string(target.substr(0, q));
    out.request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));

    int hosts = 0;
    int lengths = 0;
    bool chunked = false;
    bool close = false;
    bool keepAliveAsked = false;
    std::size_t bodyBytes = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A folded line continues the previous field for some parsers only.
        if (line.front() == ' ' || line.front() == '\t')
            return Invalid(400, "Folded header line");
        const auto colon = line.find(':');
        // The name must be a token right up to the colon, so "Host : a" is refused for its space.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return Invalid(400, "Malformed header");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimSpaces(line.substr(colon + 1));
        if (!IsFieldValue(value))
            return Invalid(400, "Malformed header");
        if (text::SameText(name, "Host")) {
            ++hosts;
            if (!ValidHost(value))
                return Invalid(400, "Malformed Host");
        } else if (text::SameText(name, "Content-Length")) {
            // A second length is refused even when it equals the first.
            if (++lengths > 1)
                return Invalid(400, "More than one Content-Length");
            // At most 18 digits, leading zeros included, keeps the value below 10^18, so the sum
            // below can't overflow a 64-bit size_t.
            if (value.empty() || value.size() > 18)
                return Invalid(400, "Malformed Content-Length");
            bodyBytes = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return Invalid(400, "Malformed Content-Length");
                bodyBytes = bodyBytes * 10 + static_cast<std::size_t>(c - '0');
            }
        } else if (text::SameText(name, "Transfer-Encoding")) {
            // Set by the field's presence, whatever its value; the answer waits until all fields
            // are read, so their order doesn't matter.
            chunked = true;
        } else if (text::SameText(name, "Connection")) {
            // Several Connection fields add up; a later one can't take back an earlier "close".
            close = close || HasToken(value, "close");
            keepAliveAsked = keepAliveAsked || HasToken(value, "keep-alive");
        } else if (text::SameText(name, "Expect")) {
            if (!text::SameText(value, "100-continue"))
                return Invalid(417, "Expectation not supported");
            out.expectContinue = true;
        }
        out.request.headers.emplace_back(std::string(name), std::string(value));
    }
    // Tested before the plain 501, so a request with both fields gets 400.
    if (chunked && lengths > 0)
        return Invalid(400, "Content-Length with Transfer-Encoding");
    if (chunked)
        return Invalid(501, "Transfer-Encoding not supported");
    // HTTP/1.0 may leave Host out, but no version may repeat it.
    if (hosts > 1 || (out.http11 && hosts == 0))
        return Invalid(400, out.http11 ? "HTTP/1.1 needs exactly one Host" : "More than one Host");
    // headBytes was checked against the limit above, so the subtraction can't wrap. With a limit
    // of 8192 and a head of 200, a body of 7992 still fits.
    if (bodyBytes > maxRequestBytes - headBytes)
        return Invalid(413, "Request too large");
    out.bodyBytes = bodyBytes;
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay; "close" wins
    // over "keep-alive" in both.
    out.keepAlive = out.http11 ? !close : keepAliveAsked && !close;
    // Without a body there is nothing the client is holding back.
    out.expectContinue = out.expectContinue && bodyBytes > 0;
    out.state = RequestHead::State::Complete;
    return out;
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char* ReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace kestrano::web

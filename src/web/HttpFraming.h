#pragma once
// Where one HTTP/1.x request ends, decided strictly: a request whose framing
// two parsers could read differently (two lengths, a length and a transfer
// coding, a space before a colon, folded or bare-LF lines, no Host or two) is
// refused with 400 and the connection closed, so nothing after it is read as
// a request of its own. The dashboard takes no chunked bodies.

#include "web/Handler.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::web {

struct RequestHead {
    enum class State {
        Incomplete, // the head has not ended yet: wait for more bytes
        Complete,   // head parsed; `bodyBytes` more bytes follow it
        Invalid     // answer `status` and close
    };
    State state = State::Incomplete;
    int status = 0;            // for Invalid: 400, 413, 417, 431, 501 or 505
    std::string reason;        // for Invalid: a line for the answer's body
    std::size_t headBytes = 0; // head with its blank line (and blank lines before it)
    std::size_t bodyBytes = 0;
    Request request; // method, path, query and headers; no body, no peer
    bool http11 = true;
    bool keepAlive = true;       // the client keeps the connection open
    bool expectContinue = false; // "Expect: 100-continue"
};

// Parses the head at the start of `buffered`. A request is at most
// `maxRequestBytes` long, head and body together; what follows it in
// `buffered` is the next request's and is not looked at.
RequestHead ParseRequestHead(std::string_view buffered, std::size_t maxRequestBytes);

// "OK", "Not Found", ...; "Unknown" for a code without one here.
const char* ReasonPhrase(int status);

} // namespace kestrano::web

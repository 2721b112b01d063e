#pragma once
// The system's handlers run from Qt's signals, and an exception must not
// cross the event loop: what a handler throws goes to the owner's report,
// or to standard error when none is set.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace kestrano::qt {

template <class F>
void Guarded(const std::function<void(const std::string& text)>& onHandlerError, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        if (onHandlerError)
            onHandlerError(e.what());
        else
            std::fprintf(stderr, "kestrano: error: %s\n", e.what());
    }
}

} // namespace kestrano::qt

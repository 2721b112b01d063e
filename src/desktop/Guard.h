#pragma once
// The event boundary the views hand their model calls to: it runs the call
// and reports what it throws (the main window's Guarded).

#include <functional>

namespace kestrano::desktop {

using Guard = std::function<void(const std::function<void()>&)>;

} // namespace kestrano::desktop

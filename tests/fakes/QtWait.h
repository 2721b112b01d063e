#pragma once
// For the test programs that run Qt's own event loop (they link Qt Core):
// the program's one application object and waiting on the loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace kestrano::fakes {

// Makes the program's QCoreApplication unless one exists; it lives until
// the program ends.
inline void EnsureCoreApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "qt_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// Runs the event loop until `done` holds; false if it never does.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 5000) {
    QTimer wake; // WaitForMoreEvents needs something to wake it
    wake.start(10);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace kestrano::fakes

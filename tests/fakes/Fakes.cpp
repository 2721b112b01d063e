/*
 * Steps the fake clock through the calendar and makes the fake devices. Each factory hands
 * ownership to the caller and keeps a raw pointer for the test, which is not removed when the
 * device is destroyed.
 */
#include "Fakes.h"

namespace kestrano::fakes {

// Expects month 1 to 12, since it indexes the table; 1900 is no leap year, 2000 is.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void FakeClock::Advance(std::uint64_t ms) {
    tick_ += ms;
    // Each unit's total carries into the next: 23:59:59.500 plus 600 ms gives 1100, leaving 100 ms
    // and carrying one second through to midnight.
    auto total = static_cast<std::uint64_t>(now_.msec) + ms;
    now_.msec = static_cast<int>(total % 1000);
    total = total / 1000 + static_cast<std::uint64_t>(now_.second);
    now_.second = static_cast<int>(total % 60);
    total = total / 60 + static_cast<std::uint64_t>(now_.minute);
    now_.minute = static_cast<int>(total % 60);
    total = total / 60 + static_cast<std::uint64_t>(now_.hour);
    now_.hour = static_cast<int>(total % 24);
    auto days = total / 24;
    // Day by day, as month lengths differ.
    while (days-- > 0) {
        if (++now_.day > DaysInMonth(now_.year, now_.month)) {
            now_.day = 1;
            if (++now_.month > 12) {
                now_.month = 1;
                ++now_.year;
            }
        }
    }
}

std::unique_ptr<platform::Timer> FakePlatform::CreateTimer() {
    auto t = std::make_unique<FakeTimer>();
    timers.push_back(t.get());
    return t;
}

std::unique_ptr<platform::SerialLine> FakePlatform::CreateSerialLine() {
    auto s = std::make_unique<FakeSerialLine>();
    // Copied now, so a later change to serialOpenError doesn't reach this line.
    s->openError = serialOpenError;
    serialLines.push_back(s.get());
    return s;
}

std::unique_ptr<platform::Mate3Line> FakePlatform::CreateMate3Line() {
    auto s = std::make_unique<FakeMate3Line>();
    mate3Lines.push_back(s.get());
    return s;
}

std::unique_ptr<platform::TcpStream> FakePlatform::CreateTcpStream() {
    auto s = std::make_unique<FakeTcpStream>();
    streams.push_back(s.get());
    return s;
}

} // namespace kestrano::fakes

#pragma once
// Calendar dates: their arithmetic and the date texts of the history tools.

#include "text/Text.h"

#include <string>

namespace kestrano::text {

// A day of the calendar, without a time.
struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
CalendarDate DateOf(const DateTime& t);
CalendarDate PreviousDay(CalendarDate d);

// The system's short date, month and day without leading zeros: 3/5/2004.
std::string ShortDateText(const CalendarDate& d);
// Month without, day with a leading zero: 3/05/2004.
std::string CaptionDateText(const CalendarDate& d);

} // namespace kestrano::text

#include "text/Dates.h"

namespace kestrano::text {

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

CalendarDate DateOf(const DateTime& t) {
    return {t.year, t.month, t.day};
}

CalendarDate PreviousDay(CalendarDate d) {
    if (--d.day >= 1)
        return d;
    if (--d.month < 1) {
        d.month = 12;
        --d.year;
    }
    d.day = DaysInMonth(d.year, d.month);
    return d;
}

std::string ShortDateText(const CalendarDate& d) {
    return IntText(d.month) + "/" + IntText(d.day) + "/" + IntText(d.year);
}

std::string CaptionDateText(const CalendarDate& d) {
    return IntText(d.month) + "/" + TwoDigits(d.day) + "/" + IntText(d.year);
}

} // namespace kestrano::text

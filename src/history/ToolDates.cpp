/*
 * Works out month lengths by the Gregorian leap-year rule, on which both PreviousDay and
 * IsValidDate rest, and writes dates as text.
 */
#include "history/ToolDates.h"

namespace kestrano::history {

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // With 0 as the length, IsValidDate refuses every day of a month outside 1 to 12.
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

model::CalendarDate DateOf(const text::DateTime& t) {
    return {t.year, t.month, t.day};
}

model::CalendarDate PreviousDay(model::CalendarDate d) {
    if (--d.day >= 1)
        return d;
    // From 3/1/2004 the day falls to 0 and the month to 2, giving 2/29/2004; 1/1/2004 gives
    // 12/31/2003.
    if (--d.month < 1) {
        d.month = 12;
        --d.year;
    }
    d.day = DaysInMonth(d.year, d.month);
    return d;
}

std::string ShortDateText(const model::CalendarDate& d) {
    return text::IntText(d.month) + "/" + text::IntText(d.day) + "/" + text::IntText(d.year);
}

std::string CaptionDateText(const model::CalendarDate& d) {
    return text::IntText(d.month) + "/" + text::TwoDigits(d.day) + "/" + text::IntText(d.year);
}

} // namespace kestrano::history

#pragma once
// Calendar arithmetic and the date texts of the history tools.

#include "model/Controls.h"
#include "text/Text.h"

#include <string>

namespace kestrano {

int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
ui::CalendarDate DateOf(const DateTime& t);
ui::CalendarDate PreviousDay(ui::CalendarDate d);

// The system's short date, month and day without leading zeros: 3/5/2004.
std::string ShortDateText(const ui::CalendarDate& d);
// Month without, day with a leading zero: 3/05/2004.
std::string CaptionDateText(const ui::CalendarDate& d);

} // namespace kestrano

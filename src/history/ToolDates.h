#pragma once
// Calendar arithmetic and the date texts of the history tools.

#include "model/Controls.h"
#include "text/Text.h"

#include <string>

namespace kestrano::history {

int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
model::CalendarDate DateOf(const text::DateTime& t);
model::CalendarDate PreviousDay(model::CalendarDate d);

// The system's short date, month and day without leading zeros: 3/5/2004.
std::string ShortDateText(const model::CalendarDate& d);
// Month without, day with a leading zero: 3/05/2004.
std::string CaptionDateText(const model::CalendarDate& d);

} // namespace kestrano::history

#pragma once
// Date-times of callbacks as the user reads them: regional short date, one blank, long time.
#include <string>

#include "core/TimeConv.h"

class QLocale;

namespace vantor {

// With the user's current regional settings.
std::string RegionalDateTimeText(TDateTime t);

// With the given locale's formats. The calendar values carry no time zone, so a zone name that a long time
// format asks for is left out.
std::string LocaleDateTimeText(const QLocale& locale, TDateTime t);

}  // namespace vantor

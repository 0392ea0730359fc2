#pragma once
// Calendar date-times without a zone, and the terminal's millisecond clock.
#include <chrono>
#include <cstdint>
#include <string>

namespace vantor {

// A wall-clock date-time with millisecond resolution; no time zone attached.
using TDateTime = std::chrono::local_time<std::chrono::milliseconds>;

TDateTime MakeDateTime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                       int msec = 0);

// The current local wall-clock time, read once.
TDateTime NowLocal();

// "yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd" and "hh:mm:ss" as the terminals expect them.
std::string FormatDateTime(TDateTime t);
std::string FormatDate(TDateTime t);
std::string FormatTime(TDateTime t);
// "yyyy-mm-dd hh:mm:ss.zzz": log lines, to the millisecond.
std::string FormatDateTimeMs(TDateTime t);

struct DateTimeParts {
    int year;
    unsigned month, day;
    int hour, minute, second, msec;
};
DateTimeParts SplitDateTime(TDateTime t);

// "Jan" to "Dec" for the months 1 to 12, as HTTP dates and FTP listings write them.
const char* MonthAbbreviation(unsigned month);

}  // namespace vantor

// Both count from 1970-01-01 08:00:00, the Unix epoch on a UTC+8 wall clock, whatever the machine's zone.
vantor::TDateTime UnixMsToDateTime(std::int64_t ms);
// Whether `ms` so counted lands in the years 1 to 9999, the range a date-time can show.
bool ShowableUnixMs(std::int64_t ms);
std::int64_t DateTimeToUnixMs(vantor::TDateTime t);  // the distance to that base, never negative

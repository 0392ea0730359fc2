/*
 * Does calendar arithmetic on zone-less wall-clock times; the machine's zone matters only in
 * NowLocal. MakeDateTime and SplitDateTime are the two directions between fields and a time point,
 * and the format functions take their fields from the latter. The millisecond conversions share
 * kBase as their zero point, so changing it moves them and the ShowableUnixMs limits together.
 */
#include "core/TimeConv.h"

#include <cstdio>
#include <ctime>

namespace vantor {

using namespace std::chrono;

namespace {
const TDateTime kBase = local_days{year{1970} / January / 1} + hours{8};
}

// The parts are added as durations, so hour 24 carries into the next day; the month must be 1 to
// 12.
TDateTime MakeDateTime(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TDateTime NowLocal() {
    const auto now = system_clock::now();
    const std::time_t tt = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    // The remainder is negative before 1970: -1 ms gives -1, which the + 1000 and second % 1000
    // below turn into 999.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
    return MakeDateTime(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                        static_cast<unsigned>(tm.tm_mday), tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>((ms.count() + 1000) % 1000));
}

DateTimeParts SplitDateTime(TDateTime t) {
    // floor rounds down before 1970 too: 1 ms before 1970-01-01 00:00 falls on 1969-12-31 with
    // 23:59:59.999 left, where truncation would give a negative time of day.
    const auto dayStart = floor<days>(t);
    const year_month_day ymd{dayStart};
    const hh_mm_ss<milliseconds> hms{t - dayStart};
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()),
            static_cast<int>(hms.seconds().count()),
            static_cast<int>(hms.subseconds().count())};
}

std::string FormatDateTime(TDateTime t) {
    return FormatDate(t) + " " + FormatTime(t);
}

std::string FormatDate(TDateTime t) {
    const auto p = SplitDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", p.year, p.month, p.day);
    return buf;
}

std::string FormatTime(TDateTime t) {
    const auto p = SplitDateTime(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return buf;
}

std::string FormatDateTimeMs(TDateTime t) {
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", SplitDateTime(t).msec);
    return FormatDateTime(t) + ms;
}

const char* MonthAbbreviation(unsigned month) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Maps 1 to index 0 and 12 to 11; the modulo keeps other values inside the table, so 0 gives
    // "Dec" and 13 "Jan".
    return kMonths[(month + 11) % 12];
}

}  // namespace vantor

vantor::TDateTime UnixMsToDateTime(std::int64_t ms) {
    return vantor::kBase + std::chrono::milliseconds{ms};
}

bool ShowableUnixMs(std::int64_t ms) {
    // Both limits are inclusive and computed once; `lo` is negative, as year 1 lies before kBase.
    static const std::int64_t lo = (vantor::MakeDateTime(1, 1, 1) - vantor::kBase).count();
    static const std::int64_t hi =
        (vantor::MakeDateTime(9999, 12, 31, 23, 59, 59, 999) - vantor::kBase).count();
    return ms >= lo && ms <= hi;
}

std::int64_t DateTimeToUnixMs(vantor::TDateTime t) {
    const auto diff = (t - vantor::kBase).count();
    return diff < 0 ? -diff : diff;
}

/*
 * Scans a command-line time into calendar fields, checks their ranges and lets mktime turn them
 * into seconds. Its carrying of days across months both exposes impossible dates and moves a clock
 * time to a neighbouring day.
 */
#include "tools/common/when.h"

#include <cstdio>
#include <ctime>

#include "tools/common/files.h"

namespace quelp {

namespace {

// year-month-day hour:minute, local, as mktime takes it: a day past the month's end moves on.
time_t local(int year, int month, int day, int hour, int minute, int* day_of_month) {
    struct tm at {};
    at.tm_year = year - 1900;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    // Lets mktime work out whether summer time holds on that date.
    at.tm_isdst = -1;
    time_t time = std::mktime(&at);
    *day_of_month = at.tm_mday;
    return time;
}

} // namespace

int64_t local_time(const std::string& when, int64_t now, CLOCK_TIME clock_time,
                   const std::string& what) {
    if (when == "now") {
        return now;
    }
    time_t today = time_t(now);
    struct tm t;
    localtime_r(&today, &t);
    // Today's date stands unless the long form overwrites it.
    int year = t.tm_year + 1900, month = t.tm_mon + 1, day = t.tm_mday, hour = 0, minute = 0;
    const bool clock = when.size() == 5;
    char after = 0; // anything after the form makes it none
    // A trailing character raises the count to 3 or 6, which is refused below.
    int read = clock ? std::sscanf(when.c_str(), "%2d:%2d%c", &hour, &minute, &after)
                     : std::sscanf(when.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day,
                                   &hour, &minute, &after);
    if (read != (clock ? 2 : 5) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        month < 1 || month > 12 || day < 1 || day > 31) {
        throw UsageError(what + " needs now, HH:MM or \"YYYY-MM-DD HH:MM\", not \"" + when + "\"");
    }
    int day_of_month;
    time_t at = local(year, month, day, hour, minute, &day_of_month);
    // 30 February comes back as 1 or 2 March, so the days differ.
    if (day_of_month != day) {
        throw UsageError(what + ": " + when + " is no day of the calendar");
    }
    // A time equal to now counts as past here, but LAST keeps it.
    if (clock && clock_time == CLOCK_TIME::NEXT && at <= today) {
        at = local(year, month, day + 1, hour, minute, &day_of_month); // tomorrow's
    } else if (clock && clock_time == CLOCK_TIME::LAST && at > today) {
        // On the 1st this passes day 0, which mktime takes as the previous month's last day.
        at = local(year, month, day - 1, hour, minute, &day_of_month); // yesterday's
    }
    return int64_t(at);
}

} // namespace quelp

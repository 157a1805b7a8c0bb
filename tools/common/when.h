// A time as the organisers write it on a command line, for both tools: "now", "HH:MM" (a local
// time of the clock, on the day that puts it on the side of now the command needs), or
// "YYYY-MM-DD HH:MM", local.
#pragma once

#include <cstdint>
#include <string>

namespace quelp {

// Which day an "HH:MM" is on: the next such time after now (a close), or the last one up to now
// (the time a terminal was stolen).
enum class CLOCK_TIME { NEXT, LAST };

// WHEN as seconds since 1970; `now` is "now". Throws UsageError, naming `what` (the command or
// option), for a text in none of the forms or a date no calendar has.
int64_t local_time(const std::string& when, int64_t now, CLOCK_TIME clock_time,
                   const std::string& what);

} // namespace quelp

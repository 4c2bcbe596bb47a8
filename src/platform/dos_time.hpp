// DOS date and time words (DosTimestamp, drive.hpp) and host times, in local time: a DOS stamp
// has no zone, so the machine reads it in the host's local zone both ways. DOS counts seconds in
// pairs, so an odd second comes back one less.
#pragma once

#include <ctime>

#include "platform/drive.hpp"

namespace platform {

// The stamp of a host time; times before 1980 show as 1980-01-01 00:00:00, times after the
// last year the date word holds as its last second.
DosTimestamp dos_timestamp(const struct ::timespec& host_time);
// The host time of a stamp. Fields out of their range (month 13, February 31) carry over into
// the next, as the C library's calendar arithmetic does.
struct ::timespec host_time(DosTimestamp stamp);
// The stamp of the host's clock now.
DosTimestamp dos_timestamp_now();

}  // namespace platform

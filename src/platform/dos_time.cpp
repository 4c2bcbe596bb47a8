#include "platform/dos_time.hpp"

#include <chrono>

namespace platform {
namespace {

constexpr int kTmYearBase = 1900;  // struct tm counts years from here, months from 0
constexpr DosTimestamp kEarliestStamp{dos_stamp::date_word(dos_stamp::kFirstYear, 1, 1), 0};
constexpr DosTimestamp kLatestStamp{dos_stamp::date_word(dos_stamp::kLastYear, 12, 31),
                                    dos_stamp::time_word(23, 59, 58)};

// The host time of local time fields, in the zone localtime_r converts with. mktime would do
// the same but looks at the zone file again on every call, once for every file a copy dates;
// localtime_r takes the zone as the program first read it, so both directions keep to that one.
std::time_t host_seconds_of_local(struct ::tm local) {
  const std::time_t fields_as_utc = ::timegm(&local);
  // The offset at the fields read as UTC, then at the time that gives: the second round finds
  // the offset in force at the result, except in an hour that a clock change skips or repeats.
  std::time_t seconds = fields_as_utc;
  for (int round = 0; round < 2; ++round) {
    struct ::tm at {};
    if (::localtime_r(&seconds, &at) == nullptr) break;
    seconds = fields_as_utc - at.tm_gmtoff;
  }
  return seconds;
}

}  // namespace

DosTimestamp dos_timestamp(const struct ::timespec& host) {
  struct ::tm local {};
  const std::time_t seconds = host.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return kEarliestStamp;
  const int year = local.tm_year + kTmYearBase;
  if (year < dos_stamp::kFirstYear) return kEarliestStamp;
  if (year > dos_stamp::kLastYear) return kLatestStamp;
  return {dos_stamp::date_word(year, local.tm_mon + 1, local.tm_mday),
          dos_stamp::time_word(local.tm_hour, local.tm_min, local.tm_sec)};
}

struct ::timespec host_time(DosTimestamp stamp) {
  struct ::tm local {};
  local.tm_year = dos_stamp::kFirstYear + (stamp.date >> 9) - kTmYearBase;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * dos_stamp::kSecondsPerStep;
  return {host_seconds_of_local(local), 0};
}

DosTimestamp dos_timestamp_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  struct ::timespec ts {};
  ts.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return dos_timestamp(ts);
}

}  // namespace platform

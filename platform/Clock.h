// TDateTime and the local clock: days since 1899-12-30 with the time of day as fraction.
#pragma once

#include <cstdint>

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

namespace platform {

// Builds a TDateTime from a calendar date and a time of day (local, no zone).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

// Splits a TDateTime into its calendar date and time of day.
struct DateTimeParts {
    int year, month, day, hour, minute, second, millisecond;
};
DateTimeParts DecodeDateTime(TDateTime value);

// The local clock as a TDateTime.
TDateTime Now();

// Milliseconds of a monotonic clock, for intervals.
int64_t MonotonicMs();

// Milliseconds since 1970-01-01 UTC of the real-time clock, the one that stamps
// the modification times of files. It may jump; intervals take MonotonicMs.
int64_t RealTimeMs();

}  // namespace platform

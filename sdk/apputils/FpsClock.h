// The clock of the display pacing, replaceable by tests.
#pragma once

#include "TqBase.h"
#include <cstdint>

namespace tq_apputils {
typedef uint64_t (*FpsClockFunction)();
// Nanoseconds on a steady clock.
TQ_API uint64_t FpsNow();
// Replaces the clock (null restores the steady clock). For tests only.
TQ_API void SetFpsClock(FpsClockFunction aClock);
} // namespace tq_apputils

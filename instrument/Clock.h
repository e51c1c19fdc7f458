// A monotonic millisecond clock, shared by stream access times, note-on times and
// the stamping of events queued without an offset.
#pragma once

double millisecondClock() noexcept;

// Replace the clock's source (tests that need time to pass on cue); null restores
// the monotonic clock.
using MillisecondSource = double (*)() noexcept;
void setMillisecondSource(MillisecondSource source) noexcept;

// The engine's millisecond clock: monotonic, shared by voice start times, note-on
// times, stream access times and the stamping of events queued without an offset.
#pragma once

double millisecondClock() noexcept;

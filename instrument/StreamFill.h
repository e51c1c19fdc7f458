// Reads a buffer's worth of a zone's frames from its sound file, from a frame
// position on, unrolling the loop (and crossfading each loop end into the frames
// before the loop start when the zone asks for it). The zone's head buffer and
// the streaming voices' buffers are filled with it. Never runs on the audio thread.
#pragma once

#include <cstdint>

class TSoundFile;
class TZone;

// Fills leave the files they read open for the next fill, this many at most
// (a process's open files are limited: 1,024 by default on Linux).
constexpr int keptOpenMost = 256;

// `buffer` holds the zone's streamBufferFrames() frames of its sound's channel
// count. Returns the frame where the next fill continues.
uint64_t fillStreamBuffer(TZone& zone, uint64_t position, int16_t* buffer);
uint64_t fillStreamBuffer(TZone& zone, uint64_t position, float* buffer);

// Tests and benchmarks: a function every fill calls, on the filling thread, just
// before it reads (to hold a fill in progress on cue). Null: none.
using StreamFillObserver = void (*)() noexcept;
void setStreamFillObserver(StreamFillObserver observer) noexcept;

// A sound file going away: fills no longer keep it open. Its destructor calls it.
void forgetStreamFile(TSoundFile& sound) noexcept;

// Voices side by side: up to four voices whose whole span is one steady run
// (held or decaying, no wrap, no end, no edge, no pitch change), played at
// once, one voice per lane of a vector register. Each lane runs exactly the
// sequence of operations its voice's own run would, so a voice sounds bit for
// bit the same in a lane as alone. The instrument mixes each voice's frames
// into the outputs in pool order, as it mixes any voice.
//
// Batches hold voices of one kind: mono frames of one sample width, read by
// the linear interpolator. Everything here runs on the audio thread.
#pragma once

#include <cstdint>

// What a voice hands the lanes for a span it plays as one run, and what the
// lanes hand back (positions and level after the span).
struct TLaneVoice
{
    const void* data = nullptr;   // mono frames, of the batch's sample width
    int64_t first = 0;            // the read position of data's first frame
    double readPos = 0.0;         // where the voice reads, counted from `first`
    double pos = 0.0;             // the zone position, which steps alongside
    double step = 0.0;
    float level = 0.0f;
    float decayCoef = 0.0f;   // 0: the level holds
    float sustain = 0.0f;
    float gainLeft = 0.0f, gainRight = 0.0f;
    bool whole = false;   // steps by whole frames: a whole position reads its frame as stored
};

struct TVoiceLanes
{
    static constexpr int width = 4;
    static constexpr int maxFrames = 256;   // a span's most
    // Batch kinds: 16-bit or float frames, read by the linear interpolator.
    static constexpr int kinds = 2;
    static constexpr int kindOf(bool int16, int) noexcept { return int16 ? 1 : 0; }

    // Whether the lanes can run at all (a vector unit this build knows).
    static bool available() noexcept;

    // n frames (at most maxFrames) of `count` voices (1 to width) of one kind: out[k][0..n-1] gets
    // voice k's interpolated frame times its level, before its gains; the
    // voices' positions and levels move on to where the span leaves them.
    static void render(int kind, TLaneVoice* voices, int count, int n, float* const* out) noexcept;
};

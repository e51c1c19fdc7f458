// Runs of windowed-sinc reads: a voice's quiet run (no wrap, no end, no edge)
// read in one call, where one read at a time spends most of its time summing a
// register's lanes and waiting on that sum. Every value has the bits of
// `TInterpolator::inside` at the same position, whichever instruction set reads
// it.
#pragma once

#include <cstdint>

struct TSincRun
{
    // n frames read at readPos, readPos + step, ... (the position stepped by
    // repeated addition, as a voice steps it), frame `whole - first` of
    // interleaved data for a position whose whole part is `whole`, each
    // position's sixteen frames inside the data. A mono sample's values go to
    // `left` only. `readPos` and `alongside` (a second position, such as a
    // streaming voice's own) come back stepped n times.
    template <typename Sample, bool Mono>
    static void read(const Sample* data, int64_t first, double& readPos, double& alongside, double step, int n,
                     float* left, float* right) noexcept;

    // The reads use AVX2 where the processor has it (chosen once, when the
    // program is loaded), else SSE2, else plain C++.
    enum class Set
    {
        scalar,
        sse2,
        avx2
    };
    static Set instructionSet() noexcept;

    // The same reads with one instruction set, for the tests: false, reading
    // nothing, where this build or processor has no such reads.
    template <typename Sample, bool Mono>
    static bool readWith(Set set, const Sample* data, int64_t first, double& readPos, double& alongside, double step,
                         int n, float* left, float* right) noexcept;
};

// The creation hook that every plug-in format calls.
#include "plugin/CLv2PatchAnswer.h"
#include "plugin/CTSP.h"

#if JUCE_WINDOWS
#include <cstdio>
#else
#include <sys/resource.h>
#endif

namespace
{
// Instruments that stream from disk keep many sample files open at once.
#if JUCE_WINDOWS
void raiseOpenFileLimit(int wanted)
{
    // The C runtime's own table of stdio streams (512 by default).
    if (_getmaxstdio() < wanted)
        _setmaxstdio(wanted);
}
#else
void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}
#endif
}   // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    raiseOpenFileLimit(2048);
    auto* processor = new CTSP();
    noteProcessorCreated(*processor);
    return processor;
}

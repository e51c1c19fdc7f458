// The creation hook that every plug-in format calls.
#include "plugin/CTSP.h"

#include <sys/resource.h>

namespace
{
// Instruments that stream from disk keep many sample files open at once.
void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    raiseOpenFileLimit(2048);
    return new CTSP();
}

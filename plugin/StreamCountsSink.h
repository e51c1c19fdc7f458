// How a host that wants them (the tsp tool) receives the streaming counts of the
// plug-in instances it runs: it defines this function in its executable, with
// its name in the dynamic symbol table (on Windows, in the executable's export
// table); the plug-in looks it up once, and each instance calls it with its
// totals whenever the host releases its resources (after a render). A DAW
// defines no such function, and nothing is reported.
#pragma once

using StreamCountsSink = void (*)(unsigned long long lateFills, unsigned long long fillWaits);

inline constexpr const char* streamCountsSinkName = "tspwinReceiveStreamCounts";

// How the host declares its sink so that the plug-in can find it.
#if defined(_WIN32)
#define TSP_STREAM_COUNTS_SINK_EXPORT extern "C" __declspec(dllexport)
#else
#define TSP_STREAM_COUNTS_SINK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The sink of the process's executable, or null when it has none.
StreamCountsSink findStreamCountsSink();

// The same for loads that fail: the instrument's path and the reason, as one
// UTF-8 text ("<path>: <reason>"), from the instance's loader thread.
using LoadFailureSink = void (*)(const char* pathAndReason);
inline constexpr const char* loadFailureSinkName = "tspwinReceiveLoadFailure";
LoadFailureSink findLoadFailureSink();

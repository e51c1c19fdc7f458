// How a host that wants them (the tsp tool) receives the streaming counts of the
// plug-in instances it runs: it defines this function in its executable, with
// its name in the dynamic symbol table; the plug-in looks it up once, and each
// instance calls it with its totals whenever the host releases its resources
// (after a render). A DAW defines no such function, and nothing is reported.
#pragma once

using StreamCountsSink = void (*)(unsigned long long lateFills, unsigned long long fillWaits);

inline constexpr const char* streamCountsSinkName = "tspwinReceiveStreamCounts";

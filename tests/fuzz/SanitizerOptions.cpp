// AddressSanitizer's settings for every fuzzer, unless ASAN_OPTIONS says
// otherwise. An input allocates and frees thousands of small blocks: the
// default quarantine (256 MB of freed memory kept poisoned) made the process
// touch fresh pages for most of them, and recording 30 frames of stack for
// every allocation cost more than the allocation. A use after free is still
// caught within the last 16 MB freed, far more than one input frees, and a
// report still gives the failing access its whole stack.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=4";
}

#include "plugin/StreamCountsSink.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

StreamCountsSink findStreamCountsSink()
{
#if defined(_WIN32)
    // The executable's module handle; a DLL plug-in's own exports are not searched.
    const HMODULE executable = GetModuleHandleW(nullptr);
    if (executable == nullptr)
        return nullptr;
    return reinterpret_cast<StreamCountsSink>(
        reinterpret_cast<void*>(GetProcAddress(executable, streamCountsSinkName)));
#else
    return reinterpret_cast<StreamCountsSink>(dlsym(RTLD_DEFAULT, streamCountsSinkName));
#endif
}

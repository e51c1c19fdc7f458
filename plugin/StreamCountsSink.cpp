#include "plugin/StreamCountsSink.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{
void* findInExecutable(const char* name)
{
#if defined(_WIN32)
    // The executable's module handle; a DLL plug-in's own exports are not searched.
    const HMODULE executable = GetModuleHandleW(nullptr);
    if (executable == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(executable, name));
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}
}   // namespace

StreamCountsSink findStreamCountsSink()
{
    return reinterpret_cast<StreamCountsSink>(findInExecutable(streamCountsSinkName));
}

LoadFailureSink findLoadFailureSink()
{
    return reinterpret_cast<LoadFailureSink>(findInExecutable(loadFailureSinkName));
}

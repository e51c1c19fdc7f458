#include "plugin/ModulePath.h"

#if JUCE_WINDOWS
#include <windows.h>

#include <vector>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#if JUCE_WINDOWS
juce::File pluginModuleFile()
{
    // The module (DLL or EXE) whose code contains this function, without keeping
    // an extra reference to it.
    HMODULE module = nullptr;
    if (! GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&pluginModuleFile), &module))
        return {};

    // GetModuleFileNameW cuts a path longer than the buffer and says so only by
    // filling it: grow until the path fits (long paths reach 32767 characters).
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return juce::File(juce::String(path.data(), static_cast<size_t>(length)));
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}
#else
juce::File pluginModuleFile()
{
    Dl_info info {};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&pluginModuleFile), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        info.dli_fname == nullptr)
        return {};
    // For the program itself (the standalone app) the loader answers with argv[0]: a
    // bare name when a shell found it through PATH, or the path of a link to it. The
    // kernel knows the file that really runs.
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0')
    {
        const juce::File self("/proc/self/exe");
        if (self.isSymbolicLink())
            return self.getLinkedTarget();
    }
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(info.dli_fname));
}
#endif

juce::File pluginFileForModule(const juce::File& module)
{
    // VST3: <name>.vst3/Contents/<architecture>/<name>.so (<name>.vst3 on Windows)
    const auto contents = module.getParentDirectory().getParentDirectory();
    if (contents.getFileName() == "Contents" && contents.getParentDirectory().hasFileExtension("vst3"))
        return contents.getParentDirectory();

    // LV2: <name>.lv2/<library>.so
    if (module.getParentDirectory().hasFileExtension("lv2"))
        return module.getParentDirectory();

    return module;
}

juce::File defaultInstrumentFolder(const juce::File& pluginFile)
{
    if (pluginFile == juce::File())
        return {};
    const auto fileName = pluginFile.getFileName();
    const int dot = fileName.lastIndexOfChar('.');
    const auto baseName = dot > 0 ? fileName.substring(0, dot) : fileName;
    // LV2 hosts take every folder beside a bundle for a bundle of its own, and
    // complain when it has no manifest: the LV2 instrument folder lives inside the bundle.
    if (pluginFile.hasFileExtension("lv2"))
        return pluginFile.getChildFile(baseName + ".instruments");
    return pluginFile.getParentDirectory().getChildFile(baseName + ".instruments");
}

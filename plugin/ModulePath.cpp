#include "plugin/ModulePath.h"

#include <dlfcn.h>

juce::File pluginModuleFile()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void*>(&pluginModuleFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(info.dli_fname));
}

juce::File pluginFileForModule(const juce::File& module)
{
    // VST3: <name>.vst3/Contents/<architecture>/<name>.so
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
    return pluginFile.getParentDirectory().getChildFile(baseName + ".instruments");
}

#include "CommandFiles.h"

#include "instrument/AtomicFile.h"

#include <cstring>
#include <filesystem>

const OutputKind wavOutput { "a WAV file", { ".wav", ".wave" } };
const OutputKind pictureOutput { "a picture", { ".png", ".jpg", ".jpeg" } };
const OutputKind instrumentOutput { "an instrument file", { ".tse" } };
// A plug-in state is the host's own bytes: any name not taken by another kind.
const OutputKind stateOutput { "a plug-in state", {} };

namespace
{
bool sameFile(const juce::File& a, const juce::File& b)
{
    std::error_code error;
    const auto path = [](const juce::File& f) { return std::filesystem::path(f.getFullPathName().toStdString()); };
    return std::filesystem::equivalent(path(a), path(b), error) && ! error;
}

// Files a user keeps that no command of this tool writes except as their own kind.
bool isKnownOtherKind(const juce::File& file)
{
    for (const auto* ext : { ".tse", ".sfz", ".mid", ".midi", ".wav", ".wave", ".png", ".jpg", ".jpeg", ".xml" })
        if (file.hasFileExtension(ext))
            return true;
    return false;
}
}   // namespace

juce::Result checkInput(const juce::File& file, const juce::String& what)
{
    if (file.isDirectory())
        return juce::Result::fail(file.getFullPathName() + " is a folder, not " + what);
    if (! file.existsAsFile())
        return juce::Result::fail(file.getFullPathName() + " does not exist (it should be " + what + ")");
    return juce::Result::ok();
}

bool startsWithMagic(const juce::File& file, const char* magic)
{
    const auto length = std::strlen(magic);
    juce::FileInputStream in(file);
    juce::HeapBlock<char> head(length);
    return in.openedOk() && in.read(head, static_cast<int>(length)) == static_cast<int>(length) &&
           std::memcmp(head, magic, length) == 0;
}

juce::Result checkOutputTarget(const juce::File& target, const juce::Array<juce::File>& inputs, const OutputKind& kind,
                               bool force)
{
    for (const auto& input : inputs)
        if (input != juce::File() && sameFile(target, input))
            return juce::Result::fail("the output " + target.getFullPathName() + " is the same file as the input " +
                                      input.getFullPathName() +
                                      "; writing it would destroy that input (choose another output name)");
    if (target.isDirectory())
        return juce::Result::fail("the output " + target.getFullPathName() + " is a folder, not a file");
    if (force || ! target.existsAsFile())
        return juce::Result::ok();
    bool ofKind = false;
    for (const auto* ext : kind.extensions)
        ofKind |= target.hasFileExtension(ext);
    if (ofKind || (kind.extensions.empty() && ! isKnownOtherKind(target)))
        return juce::Result::ok();
    return juce::Result::fail("the output " + target.getFullPathName() + " exists and is not " + kind.what +
                              "; it is left alone (--force writes over it)");
}

juce::Result writePicture(const juce::File& target, const juce::Image& picture)
{
    AtomicFile out(target);
    auto stream = out.createStream();
    bool encoded = false;
    if (target.hasFileExtension(".jpg") || target.hasFileExtension(".jpeg"))
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality(0.95f);
        encoded = jpeg.writeImageToStream(picture, *stream);
    }
    else
        encoded = juce::PNGImageFormat().writeImageToStream(picture, *stream);
    stream.reset();
    if (! encoded && out.status().wasOk())
        return juce::Result::fail("cannot encode the picture for " + target.getFullPathName());
    return out.commit();
}

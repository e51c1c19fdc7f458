#include "HydrogenImport.h"

#include "instrument/TInstrumentModel.h"
#include "instrument/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace
{
juce::String childText(const juce::XmlElement& e, const char* name, const juce::String& fallback = {})
{
    const auto* child = e.getChildByName(name);
    return child != nullptr ? child->getAllSubText().trim() : fallback;
}

double childNumber(const juce::XmlElement& e, const char* name, double fallback)
{
    const auto text = childText(e, name);
    if (text.isEmpty() || ! text.containsAnyOf("0123456789"))
        return fallback;
    const double v = text.getDoubleValue();
    return std::isfinite(v) ? v : fallback;
}
}   // namespace

HydrogenKitText hydrogenKitAsSfz(const juce::File& drumkitXml)
{
    HydrogenKitText out;
    const auto root = juce::XmlDocument::parse(drumkitXml);
    if (root == nullptr || ! root->hasTagName("drumkit_info"))
    {
        out.result = juce::Result::fail(
            drumkitXml.getFullPathName() +
            (root == nullptr ? ": not well-formed XML" : ": not a Hydrogen drum kit (no drumkit_info root)"));
        return out;
    }
    out.name = childText(*root, "name", drumkitXml.getParentDirectory().getFileName()).toStdString();
    const auto* list = root->getChildByName("instrumentList");
    if (list == nullptr)
    {
        out.result = juce::Result::fail(drumkitXml.getFullPathName() + ": the kit has no instrumentList");
        return out;
    }

    // Keys: the kit's own General MIDI key where it names one, else the next
    // free key from 36, in kit order.
    std::vector<const juce::XmlElement*> instruments;
    for (const auto* i : list->getChildWithTagNameIterator("instrument"))
        instruments.push_back(i);
    std::vector<int> keys(instruments.size(), -1);
    std::set<int> taken;
    for (size_t n = 0; n < instruments.size(); ++n)
    {
        const int note = static_cast<int>(childNumber(*instruments[n], "midiOutNote", -1));
        if (note >= 0 && note <= 127 && taken.insert(note).second)
            keys[n] = note;
    }
    int nextKey = 36;
    for (auto& key : keys)
        if (key < 0)
        {
            while (taken.count(nextKey) != 0 && nextKey < 127)
                ++nextKey;
            if (taken.count(nextKey) != 0)
                break;
            key = nextKey;
            taken.insert(key);
        }

    const auto folder = drumkitXml.getParentDirectory();
    std::ostringstream sfz;
    for (size_t n = 0; n < instruments.size(); ++n)
    {
        const auto& in = *instruments[n];
        const auto name = childText(in, "name", "Instrument " + juce::String(static_cast<int>(n) + 1));
        // Layers sit in instrumentComponent elements (kits from 0.9.7 on) or
        // directly in the instrument; very old kits name one file.
        std::vector<const juce::XmlElement*> layers;
        for (const auto* component : in.getChildWithTagNameIterator("instrumentComponent"))
            for (const auto* layer : component->getChildWithTagNameIterator("layer"))
                layers.push_back(layer);
        for (const auto* layer : in.getChildWithTagNameIterator("layer"))
            layers.push_back(layer);
        const bool oneFile = layers.empty() && childText(in, "filename").isNotEmpty();
        if (layers.empty() && ! oneFile)
            continue;
        if (keys[n] < 0)
        {
            out.warnings.push_back("instrument \"" + name.toStdString() + "\" was left out: no key is free for it");
            continue;
        }

        const double volume = std::max(0.0, childNumber(in, "volume", 1.0)) *
                              std::max(0.0, childNumber(in, "gain", 1.0));
        double pan = childNumber(in, "pan", 2.0);
        if (pan > 1.0)   // older kits: a level for each side
            pan = childNumber(in, "pan_R", 1.0) - childNumber(in, "pan_L", 1.0);
        HydrogenKitText::Group group;
        group.name = name.toStdString();
        group.gainDb = volume > 0.0 ? static_cast<float>(20.0 * std::log10(volume)) : -60.0f;
        if (group.gainDb <= -30.0f)
            out.warnings.push_back("instrument \"" + group.name +
                                   "\": its volume is at or below -30 dB, where a group is silent");
        group.gainDb = std::clamp(group.gainDb, -60.0f, 6.0f);
        group.pan = static_cast<float>(std::clamp(pan, -1.0, 1.0));
        out.groups.push_back(group);

        const auto lineOf = [&] {
            const auto text = sfz.str();
            return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        };
        const int firstLine = lineOf();
        const int mute = static_cast<int>(childNumber(in, "muteGroup", -1));
        const bool stops = childText(in, "isStopNote") == "true";
        sfz << "<group> group_label=" << name.removeCharacters("\r\n").toStdString() << "\nkey=" << keys[n]
            << " loop_mode=" << (stops ? "no_loop" : "one_shot");
        if (mute >= 0)
            sfz << " group=" << mute + 1 << " off_by=" << mute + 1;
        sfz << "\n";

        const auto region = [&](const juce::String& file, int low, int high, double gain, double pitch) {
            sfz << "<region> lovel=" << low << " hivel=" << high;
            if (gain != 1.0)
                sfz << " volume=" << (gain > 0.0 ? 20.0 * std::log10(gain) : -144.0);
            if (pitch != 0.0)
                sfz << " tune=" << std::lround(pitch * 100.0);
            sfz << "\nsample=" << folder.getChildFile(file).getFullPathName().toStdString() << "\n";
        };
        if (oneFile)
            region(childText(in, "filename"), 0, 127, 1.0, 0.0);
        for (const auto* layer : layers)
        {
            // A layer plays for velocities v with min <= v / 127 <= max.
            const double low = std::clamp(childNumber(*layer, "min", 0.0), 0.0, 1.0);
            const double high = std::clamp(childNumber(*layer, "max", 1.0), 0.0, 1.0);
            const int lowVelocity = static_cast<int>(std::ceil(low * 127.0 - 1e-9));
            const int highVelocity = static_cast<int>(std::floor(high * 127.0 + 1e-9));
            const auto file = childText(*layer, "filename");
            if (file.isEmpty())
                continue;
            if (lowVelocity > highVelocity)
            {
                out.warnings.push_back("instrument \"" + group.name + "\": the layer " + file.toStdString() +
                                       " covers no whole velocity and was left out");
                continue;
            }
            region(file, lowVelocity, highVelocity, childNumber(*layer, "gain", 1.0),
                   childNumber(*layer, "pitch", 0.0));
        }
        for (int line = firstLine, last = lineOf(); line < last; ++line)
            out.instrumentOfLine[line] = group.name;
    }
    out.sfz = sfz.str();
    if (out.groups.empty())
        out.result = juce::Result::fail(drumkitXml.getFullPathName() + ": the kit has no instrument with a layer");
    return out;
}

SfzImportResult importHydrogenKit(const juce::File& drumkitXml, const SfzImportOptions& options,
                                  TInstrumentModel& instrument)
{
    SfzImportResult out;
    const auto kit = hydrogenKitAsSfz(drumkitXml);
    if (kit.result.failed())
    {
        out.result = kit.result;
        return out;
    }
    // The kit's SFZ lives in a temporary file only while it is read: nothing is
    // written beside the kit.
    juce::TemporaryFile text(".sfz");
    if (! text.getFile().replaceWithText(juce::String::fromUTF8(kit.sfz.c_str())))
    {
        out.result = juce::Result::fail("cannot write " + text.getFile().getFullPathName());
        return out;
    }
    // A layer whose file the kit lacks is silent in a drum machine too: the
    // kit packs without it, and the warning lists it.
    auto kitOptions = options;
    kitOptions.skipMissing = true;
    if (kitOptions.name.empty())
        kitOptions.name = kit.name;
    out = importSfz(text.getFile(), kitOptions, instrument);
    // The SFZ's lines mean nothing to the user: its findings name the kit's
    // instruments instead.
    const auto byInstrument = [&](std::string message) {
        for (size_t at = message.find("line "); at != std::string::npos; at = message.find("line ", at + 1))
        {
            size_t end = at + 5;
            while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])))
                ++end;
            if (end == at + 5 || message.compare(end, 2, ": ") != 0)
                continue;
            const auto it = kit.instrumentOfLine.find(std::stoi(message.substr(at + 5, end - at - 5)));
            if (it != kit.instrumentOfLine.end())
                message.replace(at, end - at, "instrument \"" + it->second + "\"");
        }
        return message;
    };
    for (auto& w : out.warnings)
        w = byInstrument(w);
    if (out.result.failed())
        out.result = juce::Result::fail(byInstrument(out.result.getErrorMessage().toStdString()));
    out.warnings.insert(out.warnings.begin(), kit.warnings.begin(), kit.warnings.end());
    if (out.result.failed())
        return out;
    // Groups come in the order of the kit's instruments that have layers; an
    // instrument all of whose layers were left out makes none.
    size_t next = 0;
    for (int g = 0; g < instrument.groupCount(); ++g)
    {
        TGroup* group = instrument.groupAt(g);
        for (size_t k = next; k < kit.groups.size(); ++k)
            if (kit.groups[k].name == group->name)
            {
                group->gainDb = kit.groups[k].gainDb;
                group->pan = kit.groups[k].pan;
                next = k + 1;
                break;
            }
    }
    return out;
}

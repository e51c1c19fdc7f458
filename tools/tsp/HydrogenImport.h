// Builds an instrument from a Hydrogen drum kit (drumkit.xml and the layer files
// beside it): each kit instrument a group on its key, each layer a zone over its
// velocity range, mute groups exclusive groups.
#pragma once

#include "SfzImport.h"

#include <map>

// Fills `instrument` (which should be new) from the kit. The kit is read as the
// SFZ text it amounts to, so its layers are found and converted as SFZ samples
// are; warnings name the kit's instruments.
SfzImportResult importHydrogenKit(const juce::File& drumkitXml, const SfzImportOptions& options,
                                  TInstrumentModel& instrument);

// The SFZ text a kit amounts to, and what the groups it makes get from the kit.
struct HydrogenKitText
{
    juce::Result result = juce::Result::ok();
    std::string name;
    std::string sfz;
    struct Group
    {
        std::string name;
        float gainDb = 0.0f;
        float pan = 0.0f;
    };
    std::vector<Group> groups;                     // in the order of the SFZ's <group> headers
    std::map<int, std::string> instrumentOfLine;   // the kit instrument each line of the SFZ comes from
    std::vector<std::string> warnings;
};
HydrogenKitText hydrogenKitAsSfz(const juce::File& drumkitXml);

#include "plugin/InstrumentList.h"

#include "engine/TInstrument.h"
#include "instrument/Utf8Text.h"

namespace
{
struct NaturalPathOrder
{
    static int compareElements(const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareNatural(b.getFullPathName(), false);
    }
};
}   // namespace

InstrumentList::Entries InstrumentList::scan(const juce::String& folder, juce::String& lastVendor)
{
    Entries found;
    const juce::FileSearchPath searchPath(folder);
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
    {
        const juce::File root = searchPath[i];
        if (root.isDirectory())
            root.findChildFiles(found.files, juce::File::findFiles, true, "*.tse",
                                juce::File::FollowSymlinks::noCycles);
    }

    if (found.files.size() >= 2)
    {
        NaturalPathOrder order;
        found.files.sort(order, true);
    }

    for (int i = 0; i < found.files.size();)
    {
        const std::string path = found.files.getReference(i).getFullPathName().toStdString();
        std::string vendor;
        TInstrument::readHeader(path, true, vendor);
        lastVendor = utf8Text(vendor);
        if (lastVendor.isEmpty())
        {
            found.files.remove(i);
            continue;
        }
        std::string name;
        TInstrument::readHeader(path, false, name);
        found.names.add(utf8Text(name));
        ++i;
    }
    return found;
}

void InstrumentList::publish(Entries next)
{
    auto published = std::make_shared<const Entries>(std::move(next));
    const std::lock_guard<std::mutex> lock(mutex);
    entries.swap(published);
    // The old list goes when its last reader lets go of it, outside the lock.
}

std::shared_ptr<const InstrumentList::Entries> InstrumentList::current() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return entries;
}

juce::String InstrumentList::nameAt(int index) const
{
    const auto list = current();
    return juce::isPositiveAndBelow(index, list->names.size()) ? list->names[index] : juce::String();
}

juce::String InstrumentList::pathAt(int index) const
{
    const auto list = current();
    return juce::isPositiveAndBelow(index, list->files.size()) ? list->files.getReference(index).getFullPathName()
                                                               : juce::String();
}

int InstrumentList::indexOf(const juce::String& path) const
{
    const auto list = current();
    for (int i = 0; i < list->files.size(); ++i)
        if (list->files.getReference(i).getFullPathName().equalsIgnoreCase(path))
            return i;
    return -1;
}

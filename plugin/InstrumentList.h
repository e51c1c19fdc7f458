// The installed instruments, offered to the host as programs and to the editor as
// a menu: their files in list order and their names.
//
// A scan builds a whole new list and publishes it in one step; every reader takes
// the list that is current as it reads, under a short lock, and keeps it alive
// through a shared pointer. Hosts ask for program names and counts from threads
// of their own while the editor rescans the folder on the message thread: a
// reader sees the old list or the new one, never one in the middle of a scan.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

class InstrumentList
{
public:
    struct Entries
    {
        juce::Array<juce::File> files;
        juce::StringArray names;   // one per file
    };

    // The instrument files below the folders of a ";"-separated search path, in
    // natural order ignoring case, those whose header names a vendor, with their
    // names. `lastVendor`: the vendor of the last file read (empty if none).
    static Entries scan(const juce::String& searchPath, juce::String& lastVendor);

    void publish(Entries entries);

    // The current list, whole.
    std::shared_ptr<const Entries> current() const;

    int size() const { return current()->files.size(); }
    juce::Array<juce::File> files() const { return current()->files; }
    // Empty for an index outside the list.
    juce::String nameAt(int index) const;
    juce::String pathAt(int index) const;
    // The first entry whose path equals `path` ignoring case, or -1.
    int indexOf(const juce::String& path) const;

private:
    mutable std::mutex mutex;
    std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();
};

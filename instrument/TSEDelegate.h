// How the instrument calls back into whoever owns it (the plug-in processor).
#pragma once

class TSEDelegate
{
public:
    static constexpr int missingFileBufferSize = 512;

    virtual ~TSEDelegate() = default;

    // The instrument reader's progress through the sample data, 0..1. Returning
    // false cancels the load (the processor does so only when it is going away).
    virtual bool loadProgress(float fraction) = 0;

    // The set of active groups changed. May be called on the audio thread: the
    // answer must not block.
    virtual void groupsChanged() = 0;

    // A sample file could not be opened. `path` is the missing file's path
    // (UTF-8); the answer is written into `buffer` (missingFileBufferSize bytes,
    // zero-filled) as UTF-8 with its zero byte, or left empty when nothing was
    // found. Blocks the calling loader thread.
    virtual void locateMissingFile(const char* path, char* buffer) = 0;

    // The settings were recomputed. May be called on the audio thread: the answer
    // must not block.
    virtual void settingsChanged() = 0;
};

#include "instrument/StreamFill.h"

#include "instrument/Clock.h"
#include "instrument/StoredWord.h"
#include "instrument/TSoundFile.h"
#include "instrument/TZone.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace
{
std::atomic<StreamFillObserver> fillObserver { nullptr };

// Sound files stay open from one fill to the next: a WAV file reopened for
// every fill resolved its path, opened it and read its header again each time.
// At most keptOpenMost stay open, the least recently filled closed first; a file
// being filled is never closed by another fill. Fills run on the streaming
// worker and the loader (never the audio thread): the list is theirs, behind
// the mutex; a file's destructor takes itself off it (forgetStreamFile).
struct KeptFile
{
    TSoundFile* sound;
    uint64_t lastUse;
    int filling;
};
std::mutex keptMutex;
std::vector<KeptFile> kept;
uint64_t fillCount = 0;

// Only WAV files: embedded data reads the instrument file, which its owner keeps open.
bool keepsOpen(TSoundFile& sound)
{
    return dynamic_cast<TWaveFile*>(&sound) != nullptr;
}

void beginFill(TSoundFile& sound)
{
    if (keepsOpen(sound))
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptFile& k) { return k.sound == &sound; });
        if (it != kept.end())
            ++it->filling;
        else
            kept.push_back({ &sound, 0, 1 });
    }
    sound.beginAccess();
}

void endFill(TSoundFile& sound)
{
    if (! keepsOpen(sound))
    {
        sound.endAccess();
        return;
    }
    const std::lock_guard<std::mutex> lock(keptMutex);
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptFile& k) { return k.sound == &sound; });
    if (it == kept.end())
    {
        sound.endAccess();
        return;
    }
    --it->filling;
    it->lastUse = ++fillCount;
    while (kept.size() > static_cast<size_t>(keptOpenMost))
    {
        auto oldest = kept.end();
        for (auto k = kept.begin(); k != kept.end(); ++k)
            if (k->filling == 0 && (oldest == kept.end() || k->lastUse < oldest->lastUse))
                oldest = k;
        if (oldest == kept.end())
            break;
        oldest->sound->endAccess();
        kept.erase(oldest);
    }
}

int64_t readFrames(TSoundFile& sound, int16_t* out, int64_t frames)
{
    return sound.read16(out, frames);
}
int64_t readFrames(TSoundFile& sound, float* out, int64_t frames)
{
    return sound.readFloat(out, frames);
}

float crossfaded(float sample, float pre, float t) noexcept
{
    return (1.0f - t) * sample + t * pre;
}

int16_t crossfaded(int16_t sample, float pre, float t) noexcept
{
    return static_cast<int16_t>(static_cast<int32_t>((1.0f - t) * sample) + static_cast<int32_t>(t * pre * 32768.0f));
}

// Fade the k frames that end just before frame `end` of the buffer toward the k
// frames that precede the loop start.
template <typename Sample>
void crossfadeLoopEnd(const TZone& zone, Sample* buffer, int channels, int64_t end, int64_t k) noexcept
{
    const float* pre = zone.preLoop().data();
    for (int64_t i = 0; i < k; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(k);
        Sample* frame = buffer + (end - k + i) * channels;
        const float* preFrame = pre + (TZone::preLoopFrames - k + i) * channels;
        for (int c = 0; c < channels; ++c)
            frame[c] = crossfaded(frame[c], preFrame[c], t);
    }
}

template <typename Sample>
uint64_t fill(TZone& zone, uint64_t p, Sample* buffer)
{
    TSoundFile* sound = zone.sound();
    if (sound == nullptr)
        return p;

    const auto bufferFrames = static_cast<uint64_t>(zone.streamBufferFrames());
    const int channels = std::max(1, sound->channels());
    const uint64_t loopStart = zone.loopStartFrame;
    const uint64_t loopEnd = zone.loopEndFrame;
    const bool crossfade = relaxedLoad(zone.loopCrossfade) != 0 && ! zone.preLoop().empty();
    const bool looping = relaxedLoad(zone.playMode) >= 2 && loopEnd > loopStart;
    uint64_t result = p;

    if (const auto observer = fillObserver.load(std::memory_order_acquire))
        observer();
    beginFill(*sound);
    if (! looping || p + bufferFrames <= loopEnd)
    {
        sound->seek(p);
        result = p + static_cast<uint64_t>(readFrames(*sound, buffer, static_cast<int64_t>(bufferFrames)));
    }
    else
    {
        const uint64_t loopLength = loopEnd - loopStart;
        // A fill asked to start past the loop end continues inside the loop.
        if (p > loopEnd)
            p = p >= loopStart ? loopStart + (p - loopStart) % loopLength : loopStart;

        const uint64_t d = loopEnd - p;   // frames up to the loop end, below bufferFrames
        const uint64_t r = bufferFrames - d;
        const uint64_t passes = r / loopLength;
        const uint64_t rest = r % loopLength;
        const auto fadeLength = [](uint64_t n) {
            return static_cast<int64_t>(std::min<uint64_t>(n, TZone::preLoopFrames));
        };

        if (d > 0)
        {
            sound->seek(p);
            readFrames(*sound, buffer, static_cast<int64_t>(d));
            if (crossfade)
                crossfadeLoopEnd(zone, buffer, channels, static_cast<int64_t>(d), fadeLength(d));
        }
        for (uint64_t k = 0; k < passes; ++k)
        {
            const uint64_t offset = d + k * loopLength;
            sound->seek(loopStart);
            readFrames(*sound, buffer + offset * static_cast<uint64_t>(channels), static_cast<int64_t>(loopLength));
            if (crossfade)
                crossfadeLoopEnd(zone, buffer, channels, static_cast<int64_t>(offset + loopLength),
                                 fadeLength(loopLength));
        }
        sound->seek(loopStart);
        result = loopStart;
        if (rest > 0)
        {
            const uint64_t offset = d + passes * loopLength;
            result += static_cast<uint64_t>(
                readFrames(*sound, buffer + offset * static_cast<uint64_t>(channels), static_cast<int64_t>(rest)));
        }
    }
    endFill(*sound);
    zone.lastAccessMs.store(millisecondClock(), std::memory_order_relaxed);
    return result;
}
}   // namespace

uint64_t fillStreamBuffer(TZone& zone, uint64_t position, int16_t* buffer)
{
    return fill(zone, position, buffer);
}

uint64_t fillStreamBuffer(TZone& zone, uint64_t position, float* buffer)
{
    return fill(zone, position, buffer);
}

void setStreamFillObserver(StreamFillObserver observer) noexcept
{
    fillObserver.store(observer, std::memory_order_release);
}

void forgetStreamFile(TSoundFile& sound) noexcept
{
    const std::lock_guard<std::mutex> lock(keptMutex);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const KeptFile& k) { return k.sound == &sound; }),
               kept.end());
}

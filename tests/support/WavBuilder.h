// Hand-built RIFF/WAVE files, chunk by chunk, including malformed ones.
#pragma once

#include <juce_core/juce_core.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class WavBuilder
{
public:
    using Bytes = std::vector<uint8_t>;

    static void put16(Bytes& b, uint32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    static void put32(Bytes& b, uint32_t v)
    {
        put16(b, v & 0xFFFF);
        put16(b, v >> 16);
    }

    // A chunk; `declaredSize` replaces the true size in the header when given.
    WavBuilder& chunk(const char* id, const Bytes& body, int64_t declaredSize = INT64_MIN)
    {
        bytes.insert(bytes.end(), id, id + 4);
        put32(bytes,
              static_cast<uint32_t>(declaredSize == INT64_MIN ? static_cast<int64_t>(body.size()) : declaredSize));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }

    WavBuilder& fmt(int channels, int rate, int bits, int formatTag = 1, int bodySize = 16, int blockAlign = -1)
    {
        Bytes body;
        put16(body, uint32_t(formatTag));
        put16(body, uint32_t(channels));
        put32(body, uint32_t(rate));
        const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
        // Unsigned: a damaged header's rate times its alignment wraps as the 32-bit field does.
        put32(body, uint32_t(rate) * uint32_t(align));
        put16(body, uint32_t(align));
        put16(body, uint32_t(bits));
        body.resize(static_cast<size_t>(bodySize), 0);
        return chunk("fmt ", body);
    }

    WavBuilder& data(const Bytes& pcm, int64_t declaredSize = INT64_MIN) { return chunk("data", pcm, declaredSize); }

    // A "smpl" chunk with a unity note and the given loops (start, end).
    WavBuilder& smpl(int unityNote, const std::vector<std::pair<uint32_t, uint32_t>>& loops)
    {
        Bytes body(36, 0);
        body[12] = uint8_t(unityNote);
        const auto count = static_cast<uint32_t>(loops.size());
        std::memcpy(body.data() + 28, &count, 4);
        for (const auto& [start, end] : loops)
        {
            Bytes record(24, 0);
            std::memcpy(record.data() + 8, &start, 4);
            std::memcpy(record.data() + 12, &end, 4);
            body.insert(body.end(), record.begin(), record.end());
        }
        return chunk("smpl", body);
    }

    // The whole file; `riffSize` replaces the true RIFF size when given.
    Bytes build(int64_t riffSize = INT64_MIN) const
    {
        Bytes out { 'R', 'I', 'F', 'F' };
        put32(out, static_cast<uint32_t>(riffSize == INT64_MIN ? static_cast<int64_t>(bytes.size() + 4) : riffSize));
        out.insert(out.end(), { 'W', 'A', 'V', 'E' });
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }

    juce::File write(const juce::File& file, int64_t riffSize = INT64_MIN) const
    {
        const auto b = build(riffSize);
        file.replaceWithData(b.data(), b.size());
        return file;
    }

    // 16-bit PCM frames from interleaved values.
    static Bytes pcm16(const std::vector<int16_t>& samples)
    {
        Bytes b;
        for (auto s : samples)
            put16(b, static_cast<uint16_t>(s));
        return b;
    }

private:
    Bytes bytes;
};

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder
{
public:
    TempFolder() : folder(juce::File::createTempFile("tspwin-test")) { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    std::string path(const juce::String& name) const { return file(name).getFullPathName().toStdString(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

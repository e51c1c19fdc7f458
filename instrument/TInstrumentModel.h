// The stored instrument: its texts, layout and background, the settings block and
// the groups of zones, with the operations that build, reset, empty and read it.
// It knows nothing of what plays it: an engine attaches itself as the model's
// Player and hears, through it, of every change it has to follow.
//
// Threads: the model is rebuilt (loads, clear, new instrument) on the message or
// loader thread while audio processing is suspended, or before it starts. Single
// settings words and group words are written by any thread (relaxedStore); the
// player derives from them at its own pace. activateGroup and deactivateGroup
// also run on the audio thread and never allocate there.
#pragma once

#include "instrument/TBinaryFile.h"
#include "instrument/TGroup.h"
#include "instrument/TInstrumentSettings.h"
#include "instrument/TSEDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TInstrumentModel
{
public:
    // What plays the model. The model calls it around every change that the
    // player's own state depends on. Until a player attaches, a silent one stands
    // in: nothing to stop or follow, zones computed for 44.1 kHz.
    class Player
    {
    public:
        virtual ~Player() = default;

        // The sample rate zone coefficients are computed for.
        virtual float zoneSampleRate() const noexcept = 0;
        // Held while the model writes what a background reader of the player (the
        // streaming worker) reads: the settings block and the zones.
        [[nodiscard]] virtual std::unique_lock<std::mutex> holdBackgroundReaders() = 0;
        // Every zone is about to go: nothing may go on reading one. Called with
        // the background readers held.
        virtual void stopEverySound() noexcept = 0;
        // The holding mode (voice count, streaming, buffer size) was read anew.
        virtual void holdingModeChanged() = 0;
        // A load begins: the controllers go back to their resting values.
        virtual void controllersReset() noexcept = 0;
        // Settings words, or fields of a group, were written.
        virtual void settingsChanged() noexcept = 0;
        virtual void groupChanged(TGroup& group) noexcept = 0;
    };

    // A new instrument: one group, "Default Group", switched on and current, and
    // the default settings, texts and layout.
    TInstrumentModel();
    ~TInstrumentModel();

    TInstrumentModel(const TInstrumentModel&) = delete;
    TInstrumentModel& operator=(const TInstrumentModel&) = delete;

    TInstrumentSettings settings;
    std::string name;
    std::string vendor;
    std::vector<uint8_t> backgroundImage;   // empty: the built-in background
    std::string infoText;
    std::string layoutXml;
    std::vector<std::unique_ptr<TGroup>> groups;
    std::vector<TGroup*> activeGroups;
    std::vector<std::string> storedTexts;
    TGroup* currentGroup = nullptr;
    // The instrument file, kept open while its zones read embedded samples from it.
    std::unique_ptr<TBinaryFile> sampleSourceFile;

    static std::string_view defaultLayout() noexcept;

    void setDelegate(TSEDelegate* d) noexcept { delegate = d; }

    void resetToDefaults();
    void clear();
    void newInstrument();
    void applyStoredSettings() noexcept { settings.applyStoredSettings(); }
    TGroup* addGroup(std::string groupName);
    int groupCount() const noexcept { return static_cast<int>(groups.size()); }
    TGroup* groupAt(int index) const noexcept;
    int currentGroupIndex() const noexcept;
    void selectGroup(int index) noexcept { currentGroup = groupAt(index); }

    // Edit activeGroups. Also run by group switching on the audio thread: the
    // list has room for every group, so it never allocates there.
    void activateGroup(TGroup* group) noexcept;
    void deactivateGroup(TGroup* group) noexcept;
    bool isGroupActive(const TGroup* group) const noexcept;
    void clearActiveGroups() noexcept;

    // Replace the instrument with the content of an instrument file (UTF-8
    // path, also the base for the sample paths). False when the file does not
    // open, is not an instrument file, is damaged, memory runs out, the delegate
    // cancels, or `cancel` rises (it is checked between zones and between slices
    // of a sample read); lastLoadError() then says why. Runs with audio
    // processing suspended.
    bool loadFromFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    const std::string& lastLoadError() const noexcept { return loadError; }

    // The samples the last load left out, each with the reason: not found, or a
    // file this player does not read and why.
    struct RefusedSample
    {
        std::string path;
        std::string reason;
    };
    const std::vector<RefusedSample>& refusedSamples() const noexcept { return refused; }

    // The accent colour of an instrument file, and its vendor (wantVendor) or
    // name in `text`; 0 and `text` untouched when the file is not one.
    static uint32_t readHeader(const std::string& path, bool wantVendor, std::string& text);

protected:
    // The player attaches once it is built and detaches (null) before it comes
    // apart.
    void setPlayer(Player* p) noexcept;

    TSEDelegate* delegate = nullptr;

private:
    class Loader;
    friend class Loader;

    Player* player;
    std::string loadError;
    std::vector<RefusedSample> refused;
};

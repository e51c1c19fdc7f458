// What each MIDI controller, key pressure and program change does to the settings
// and the engine.
#include "support/RenderHarness.h"
#include "support/ZoneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
struct ControllerCase
{
    const char* what;
    int number, value;
    std::function<void(TInstrument&)> prepare;
    std::function<void(const TInstrument&)> check;
};

void PrintTo(const ControllerCase& c, std::ostream* os)
{
    *os << c.what;
}

class Controllers : public ::testing::TestWithParam<ControllerCase>
{
};

TEST_P(Controllers, ActOnTheInstrument)
{
    const auto& c = GetParam();
    RenderHarness h;
    if (c.prepare)
        c.prepare(h.instrument);
    h.render(1);
    h.cc(c.number, c.value);
    h.render(1);
    EXPECT_EQ(h.instrument.getControllerValue(c.number), c.value);
    c.check(h.instrument);
}

const auto noPrep = std::function<void(TInstrument&)>();

INSTANTIATE_TEST_SUITE_P(
    Engine, Controllers,
    ::testing::Values(
        ControllerCase { "volume 0", 7, 0, noPrep,
                         [](const TInstrument& i) {
                             EXPECT_FLOAT_EQ(i.settings.gainDb, -60.0f);
                             EXPECT_FLOAT_EQ(i.getLevelTarget(), std::pow(10.0f, -3.0f));
                         } },
        ControllerCase { "volume 127", 7, 127, noPrep,
                         [](const TInstrument& i) {
                             EXPECT_FLOAT_EQ(i.settings.gainDb, 0.0f);
                             EXPECT_FLOAT_EQ(i.getLevelTarget(), 1.0f);
                         } },
        ControllerCase { "pan 0", 10, 0, noPrep,
                         [](const TInstrument& i) {
                             EXPECT_FLOAT_EQ(i.settings.pan, -1.0f);
                             EXPECT_FLOAT_EQ(i.getPanLeft(), 1.0f);
                             EXPECT_FLOAT_EQ(i.getPanRight(), 0.0f);
                         } },
        ControllerCase { "balance 127", 8, 127, noPrep,
                         [](const TInstrument& i) {
                             EXPECT_FLOAT_EQ(i.settings.pan, 63.0f / 64.0f);
                             EXPECT_FLOAT_EQ(i.getPanLeft(), 1.0f / 64.0f);
                         } },
        ControllerCase { "mod wheel, source mod wheel", 1, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.lfoDepth, 1.0f); } },
        ControllerCase { "mod wheel, source none", 1, 127, [](TInstrument& i) { i.settings.modSource = 0; },
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.lfoDepth, 0.0f); } },
        ControllerCase { "data entry 0 leaves the bend range", 6, 0, noPrep,
                         [](const TInstrument& i) { EXPECT_EQ(i.getBendRange(), 2); } },
        ControllerCase { "data entry sets the bend range", 6, 24, noPrep,
                         [](const TInstrument& i) { EXPECT_EQ(i.getBendRange(), 24); } },
        ControllerCase { "expression 0", 11, 0, noPrep,
                         [](const TInstrument& i) {
                             EXPECT_FLOAT_EQ(i.getLevelTarget(), std::pow(10.0f, -30.0f / 20.0f));
                             EXPECT_FLOAT_EQ(i.settings.gainDb, 0.0f);
                         } },
        ControllerCase { "release scale", 72, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.groups.front()->releaseScale, 2.0f); } },
        ControllerCase { "attack scale", 73, 0, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.groups.front()->attackScale, 0.0f); } },
        ControllerCase { "decay scale", 75, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.groups.front()->decayScale, 2.0f); } },
        ControllerCase { "sustain scale", 76, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.groups.front()->sustainScale, 2.0f); } },
        ControllerCase { "cut-off", 74, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.filterCutoff, 1.0f); } },
        ControllerCase {
            "cut-off half way", 74, 64, noPrep,
            [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.filterCutoff, std::pow(64.0f / 127.0f, 5.0f)); } },
        ControllerCase { "controller 91", 91, 127, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.reserved76, 1.0f); } },
        ControllerCase { "sustain down", 64, 64, noPrep, [](const TInstrument& i) { EXPECT_TRUE(i.isSustainDown()); } },
        ControllerCase { "sustain up", 64, 63, [](TInstrument& i) { i.queueMidiEvent(0xB0, 0, 64, 127, 0); },
                         [](const TInstrument& i) { EXPECT_FALSE(i.isSustainDown()); } },
        ControllerCase { "unlisted controller", 20, 99, noPrep,
                         [](const TInstrument& i) { EXPECT_FLOAT_EQ(i.settings.gainDb, 0.0f); } }),
    [](const auto& test) {
        std::string name = test.param.what;
        for (auto& ch : name)
            if (! std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ControllerInteplay, VolumeAndExpressionOverrideEachOther)
{
    RenderHarness h;
    h.cc(7, 0);
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getLevelTarget(), std::pow(10.0f, -3.0f));
    h.cc(11, 0);
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getLevelTarget(), std::pow(10.0f, -1.5f));
    h.instrument.updateSettings();   // the next settings update restores the gain
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.getLevelTarget(), std::pow(10.0f, -3.0f));
}

TEST(ControllerInteplay, ResetControllersClearsAllButTheKeptOnesInTheNextBlock)
{
    RenderHarness h;
    for (int n : { 1, 5, 7, 64, 91, 100 })
        h.cc(n, 100);
    h.render(1);
    h.cc(121, 0);
    h.render(1);   // queues the resets for the next block
    EXPECT_EQ(h.instrument.getControllerValue(1), 100);
    h.render(1);
    for (int n : { 1, 5, 64, 100 })
        EXPECT_EQ(h.instrument.getControllerValue(n), 0) << n;
    for (int n : { 7, 91 })
        EXPECT_EQ(h.instrument.getControllerValue(n), 100) << n;
    EXPECT_FALSE(h.instrument.isSustainDown());
}

TEST(ControllerInteplay, KeyPressureSetsDepthOnlyFromAftertouch)
{
    RenderHarness h;
    h.instrument.queueMidiEvent(0xA0, 0, 60, 127, 0);
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.settings.lfoDepth, 0.0f);

    h.instrument.settings.modSource = 2;
    h.instrument.queueMidiEvent(0xA0, 0, 60, 127, 0);
    h.instrument.queueMidiEvent(0xD0, 0, 10, 0, 0);   // channel pressure is not used
    h.render(1);
    EXPECT_FLOAT_EQ(h.instrument.settings.lfoDepth, 1.0f);
}

// A scale controller reaches a zone's coefficients before any voice reads them:
// at once for the zones of sounding voices, and as a note starts for the rest.
// Its cost follows the voices, not the zones (an instrument of thousands of
// zones pays nothing for those that do not sound).
TEST(ControllerInteplay, ScaleControllersReachTheZoneCoefficientsBeforeAVoiceReadsThem)
{
    TempFolder folder;
    const auto wav = writeSineWav(folder.file("s.wav"), 44100, 1, 44100, 100.0);
    RenderHarness h;
    const auto attack = [](TZone& z) { z.attackMs = 10.0f; };
    TZone* sounding = addZone(h.instrument, wav, [&](TZone& z) {
        attack(z);
        z.keyHigh = 59;
    });
    TZone* silent = addZone(h.instrument, wav, [&](TZone& z) {
        attack(z);
        z.keyLow = 60;
    });
    ASSERT_NE(sounding, nullptr);
    ASSERT_NE(silent, nullptr);
    const float before = silent->attackCoef;
    const float twiceAsLong = 1.0f - std::exp(-1.0f / (20.0f * 44.1f));

    h.instrument.queueMidiEvent(0x90, 0, 40, 100, 0);
    h.render(1);
    h.cc(73, 127);   // attack twice as long
    h.render(1);
    EXPECT_FLOAT_EQ(sounding->attackCoef, twiceAsLong);
    EXPECT_EQ(silent->attackCoef, before);

    h.instrument.queueMidiEvent(0x90, 0, 72, 100, 0);
    h.render(1);
    EXPECT_FLOAT_EQ(silent->attackCoef, twiceAsLong);
}
}   // namespace

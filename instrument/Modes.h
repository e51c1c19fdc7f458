// The numbers the stored blocks use for their modes, and the MIDI numbers the
// engine answers, named once. The stored fields stay plain 32-bit words (files
// and host state carry them byte for byte, and a damaged file may hold any
// value); code compares them with these names instead of bare numbers.
#pragma once

#include <cstdint>

// TZoneBlock::playMode
namespace PlayMode
{
constexpr int32_t normal = 0;
constexpr int32_t oneShot = 1;   // a note-off does not release it
constexpr int32_t loop = 2;
}   // namespace PlayMode

// TGroupBlock::switchMode: when a group is on.
namespace SwitchMode
{
constexpr int32_t always = 0;
constexpr int32_t channel = 1;
constexpr int32_t note = 2;
constexpr int32_t controller = 3;
constexpr int32_t program = 4;
constexpr int32_t manual = 5;
}   // namespace SwitchMode

// TGroupBlock::zoneSelect: which zones of a key/velocity cell play.
namespace ZoneSelect
{
constexpr int32_t stack = 0;
constexpr int32_t roundRobin = 1;
constexpr int32_t randomRobin = 2;
constexpr int32_t totalRandom = 3;
}   // namespace ZoneSelect

// TInstrumentSettings::voiceMode
namespace VoiceMode
{
constexpr int32_t poly = 0;
constexpr int32_t mono = 1;
constexpr int32_t legato = 2;
}   // namespace VoiceMode

// TInstrumentSettings::lfoTarget
namespace LfoTarget
{
constexpr int32_t none = 0;
constexpr int32_t pitch = 1;
constexpr int32_t expression = 2;
constexpr int32_t pan = 3;
}   // namespace LfoTarget

// TInstrumentSettings::modSource: what sets the LFO depth from MIDI.
namespace ModSource
{
constexpr int32_t none = 0;
constexpr int32_t modWheel = 1;
constexpr int32_t afterTouch = 2;
constexpr int32_t velocity = 3;
}   // namespace ModSource

// TInstrumentSettings::interpolation
namespace Interpolation
{
constexpr int32_t linear = 0;      // "Low"
constexpr int32_t hermite = 1;     // "Mid"
constexpr int32_t optimal2x = 2;   // "High"
constexpr int32_t sinc = 3;        // "Highest": a 16-tap windowed sinc
}   // namespace Interpolation

// TInstrumentSettings::velocityCurve
namespace VelocityCurve
{
constexpr int32_t normal = 0;
constexpr int32_t weak = 1;
constexpr int32_t strong = 2;
}   // namespace VelocityCurve

// TInstrumentSettings::filterType (the output filter)
namespace FilterType
{
constexpr int32_t none = 0;
constexpr int32_t lowPass = 1;
constexpr int32_t highPass = 2;
}   // namespace FilterType

// TGroupBlock::chokeMode: how a zone's exclusive group cuts this group's voices
namespace ChokeMode
{
constexpr int32_t fast = 0;      // the fast release of a stolen voice
constexpr int32_t release = 1;   // the zone's own release
constexpr int32_t time = 2;      // a release over chokeTimeMs
}   // namespace ChokeMode

// TZoneBlock::velocityFadeCurve and keyFadeCurve
namespace FadeCurve
{
constexpr int32_t power = 0;   // equal power: the square root of the linear fade
constexpr int32_t gain = 1;    // linear in amplitude
}   // namespace FadeCurve

// MIDI status nibbles (the channel is in the low nibble).
namespace MidiStatus
{
constexpr int noteOff = 0x80;
constexpr int noteOn = 0x90;
constexpr int keyPressure = 0xA0;
constexpr int controller = 0xB0;
constexpr int programChange = 0xC0;
constexpr int pitchBend = 0xE0;
}   // namespace MidiStatus

// The controller numbers the engine answers.
namespace MidiController
{
constexpr int modWheel = 1;
constexpr int dataEntry = 6;   // sets the pitch-bend range
constexpr int volume = 7;
constexpr int balance = 8;
constexpr int pan = 10;
constexpr int expression = 11;
constexpr int sustainPedal = 64;
constexpr int releaseTime = 72;
constexpr int attackTime = 73;
constexpr int brightness = 74;   // the output filter's cut-off
constexpr int decayTime = 75;
constexpr int sustainLevel = 76;
constexpr int reverbSend = 91;
constexpr int allSoundOff = 120;
constexpr int resetAll = 121;
constexpr int allNotesOff = 123;
}   // namespace MidiController

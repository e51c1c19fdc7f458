#include "SfzImport.h"

#include "SampleConversion.h"
#include "engine/TLFO.h"
#include "instrument/Modes.h"
#include "instrument/TInstrumentModel.h"
#include "instrument/TSoundFile.h"
#include "instrument/Utf8Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <tuple>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace
{
struct Opcode
{
    std::string value;
    int line = 0;
};

using Opcodes = std::map<std::string, Opcode>;

struct Token
{
    bool header = false;
    std::string name, value;
    int line = 0;
};

// Opcodes whose values may hold blanks: they run to the end of the line or to
// the next opcode.
bool takesRestOfLine(const std::string& name)
{
    return name == "sample" || name == "default_path" || name == "group_label" || name == "region_label";
}

class Tokenizer
{
public:
    Tokenizer(std::vector<std::string>& warningsOut) : warnings(warningsOut) {}

    bool read(const juce::File& file, int depth, std::vector<Token>& out, juce::String& error)
    {
        if (depth > 8)
        {
            error = "#include nests too deeply at " + file.getFullPathName();
            return false;
        }
        if (! file.existsAsFile())
        {
            error = "cannot read " + file.getFullPathName();
            return false;
        }
        const std::string text = file.loadFileAsString().toStdString();
        size_t i = 0;
        int line = 1;
        const auto atOpcode = [&](size_t at) {
            size_t j = at;
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '$'))
                ++j;
            return j > at && j < text.size() && text[j] == '=';
        };
        while (i < text.size())
        {
            const char c = text[i];
            if (c == '\n')
            {
                ++line;
                ++i;
            }
            else if (std::isspace(static_cast<unsigned char>(c)))
                ++i;
            else if (text.compare(i, 2, "//") == 0)
                i = std::min(text.find('\n', i), text.size());
            else if (text.compare(i, 2, "/*") == 0)
            {
                const size_t end = text.find("*/", i + 2);
                const size_t stop = end == std::string::npos ? text.size() : end + 2;
                line += static_cast<int>(
                    std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(stop), '\n'));
                i = stop;
            }
            else if (c == '<')
            {
                const size_t end = text.find('>', i);
                if (end == std::string::npos)
                {
                    error = "line " + juce::String(line) + ": a header without '>'";
                    return false;
                }
                out.push_back({ true, text.substr(i + 1, end - i - 1), {}, line });
                i = end + 1;
            }
            else if (c == '#')
            {
                size_t end = std::min(text.find('\n', i), text.size());
                const juce::String directive = juce::String(text.substr(i, end - i)).trim();
                if (directive.startsWith("#define"))
                {
                    const auto parts = juce::StringArray::fromTokens(
                        directive.fromFirstOccurrenceOf("#define", false, false).trim(), true);
                    if (parts.size() >= 2)
                        defines[parts[0].toStdString()] = parts[1].toStdString();
                }
                else if (directive.startsWith("#include"))
                {
                    const auto name =
                        directive.fromFirstOccurrenceOf("\"", false, false).upToLastOccurrenceOf("\"", false, false);
                    if (! read(file.getParentDirectory().getChildFile(name.replaceCharacter('\\', '/')), depth + 1, out,
                               error))
                        return false;
                }
                else
                    warnings.push_back("line " + std::to_string(line) + ": directive " + directive.toStdString() +
                                       " is not supported and was ignored");
                i = end;
            }
            else if (atOpcode(i))
            {
                const size_t eq = text.find('=', i);
                std::string name = substitute(text.substr(i, eq - i));
                size_t j = eq + 1;
                if (takesRestOfLine(name))
                {
                    size_t end = j;
                    while (end < text.size() && text[end] != '\n' && text[end] != '<' &&
                           text.compare(end, 2, "//") != 0 &&
                           ! (std::isspace(static_cast<unsigned char>(text[end])) && atOpcode(end + 1)))
                        ++end;
                    out.push_back(
                        { false, name, substitute(juce::String(text.substr(j, end - j)).trim().toStdString()), line });
                    i = end;
                }
                else
                {
                    size_t end = j;
                    while (end < text.size() && ! std::isspace(static_cast<unsigned char>(text[end])) &&
                           text[end] != '<')
                        ++end;
                    out.push_back({ false, name, substitute(text.substr(j, end - j)), line });
                    i = end;
                }
            }
            else
            {
                size_t end = i;
                while (end < text.size() && ! std::isspace(static_cast<unsigned char>(text[end])))
                    ++end;
                warnings.push_back("line " + std::to_string(line) + ": '" + text.substr(i, end - i) +
                                   "' is not an opcode and was ignored");
                i = end;
            }
        }
        return true;
    }

private:
    std::string substitute(std::string s) const
    {
        for (const auto& [name, value] : defines)
        {
            if (name.empty())
                continue;
            for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + value.size()))
                s.replace(at, name.size(), value);
        }
        return s;
    }

    std::vector<std::string>& warnings;
    std::map<std::string, std::string> defines;
};

// What makes two regions need different groups in the instrument.
struct GroupKey
{
    int sfzGroup = 0;
    bool release = false;
    float releaseDecayMs = 0.0f;
    int select = ZoneSelect::stack;
    int switchNote = -1;
    std::string label;

    auto tie() const { return std::tie(sfzGroup, release, releaseDecayMs, select, switchNote, label); }
    bool operator<(const GroupKey& other) const { return tie() < other.tie(); }
};

struct Region
{
    Opcodes opcodes;
    int sfzGroup = 0;
    int line = 0;
};
}   // namespace

std::optional<int> parseKeyName(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const juce::String s(text);
    if (s.containsOnly("-0123456789"))
        return s.getIntValue();
    static const int pitchClass[] = { 9, 11, 0, 2, 4, 5, 7 };   // a b c d e f g
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    int key = pitchClass[letter - 'a'];
    size_t at = 1;
    if (at < text.size() && (text[at] == '#' || text[at] == 'b'))
        key += text[at++] == '#' ? 1 : -1;
    const juce::String octave(text.substr(at));
    if (octave.isEmpty() || ! octave.containsOnly("-0123456789"))
        return std::nullopt;
    return (octave.getIntValue() + 1) * 12 + key;
}

SfzImportResult importSfz(const juce::File& sfz, const SfzImportOptions& options, TInstrumentModel& instrument)
{
    SfzImportResult out;
    std::vector<Token> tokens;
    juce::String error;
    Tokenizer tokenizer(out.warnings);
    if (! tokenizer.read(sfz, 0, tokens, error))
    {
        out.result = juce::Result::fail(error);
        return out;
    }

    // Sections and inheritance: control, global, master and group opcodes are
    // the defaults of the regions that follow them.
    Opcodes control, global, master, group;
    std::vector<Region> regions;
    std::string section;
    int sfzGroup = 0;
    Region* current = nullptr;
    std::set<std::string> ignoredHeaders;
    for (const auto& t : tokens)
    {
        if (t.header)
        {
            section = t.name;
            current = nullptr;
            if (section == "global")
                global.clear(), master.clear(), group.clear();
            else if (section == "master")
                master.clear(), group.clear(), ++sfzGroup;
            else if (section == "group")
                group.clear(), ++sfzGroup;
            else if (section == "region")
            {
                Region r;
                r.sfzGroup = sfzGroup;
                r.line = t.line;
                for (const Opcodes* level : { &global, &master, &group })
                    for (const auto& [k, v] : *level)
                        r.opcodes[k] = v;
                regions.push_back(std::move(r));
                current = &regions.back();
            }
            else if (section != "control" && ignoredHeaders.insert(section).second)
                out.warnings.push_back("line " + std::to_string(t.line) + ": header <" + section +
                                       "> is not supported and was ignored");
            continue;
        }
        const Opcode op { t.value, t.line };
        if (section == "control")
            control[t.name] = op;
        else if (section == "global")
            global[t.name] = op;
        else if (section == "master")
            master[t.name] = op;
        else if (section == "group")
            group[t.name] = op;
        else if (current != nullptr)
            current->opcodes[t.name] = op;
        else if (section.empty())
            out.warnings.push_back("line " + std::to_string(t.line) + ": opcode '" + t.name +
                                   "' outside any header was ignored");
    }

    const std::string defaultPath = control.count("default_path") ? control["default_path"].value : std::string();
    for (const auto& [k, v] : control)
        if (k != "default_path")
            out.warnings.push_back("line " + std::to_string(v.line) + ": opcode '" + k +
                                   "' is not supported and was ignored");

    static const std::set<std::string> supported = {
        "sample",      "key",          "lokey",         "hikey",          "pitch_keycenter",   "lovel",
        "hivel",       "loop_mode",    "loop_start",    "loop_end",       "loopstart",         "loopend",
        "offset",      "end",          "ampeg_attack",  "ampeg_decay",    "ampeg_sustain",     "ampeg_release",
        "volume",      "pan",          "tune",          "transpose",      "trigger",           "rt_decay",
        "seq_length",  "seq_position", "lorand",        "hirand",         "sw_last",           "sw_lokey",
        "sw_hikey",    "sw_default",   "group",         "off_by",         "pitch_keytrack",    "amp_veltrack",
        "group_label", "polyphony",    "pitchlfo_freq", "pitchlfo_depth", "pitchlfo_depthcc1", "fil_type",
        "cutoff",
    };
    const auto isVelocityCurvePoint = [](const std::string& name) {
        return name.rfind("amp_velcurve_", 0) == 0 && name.size() > 13 &&
               juce::String(name.substr(13)).containsOnly("0123456789");
    };
    std::set<std::pair<int, std::string>> warned;
    const auto warn = [&](const Opcode& op, const std::string& name, const std::string& why) {
        if (warned.insert({ op.line, name }).second)
            out.warnings.push_back("line " + std::to_string(op.line) + ": opcode '" + name + "' " + why);
    };
    for (const auto& r : regions)
        for (const auto& [k, v] : r.opcodes)
            if (supported.count(k) == 0 && ! isVelocityCurvePoint(k))
            {
                if (k == "bend_up" || k == "bend_down" || k == "bend_step")
                    warn(v, k,
                         "was ignored: an instrument stores no pitch-bend range (it bends 2 semitones until "
                         "controller 6 sets another)");
                else
                    warn(v, k, "is not supported and was ignored");
            }

    int defaultSwitch = -1;

    // Exclusive classes: SFZ groups tied together by off_by choke each other.
    std::map<int, int> parent;
    const std::function<int(int)> root = [&](int x) {
        auto it = parent.find(x);
        if (it == parent.end() || it->second == x)
            return x;
        return it->second = root(it->second);
    };
    std::set<int> choking;
    for (const auto& r : regions)
        if (r.opcodes.count("group") && r.opcodes.count("off_by"))
        {
            const int g = juce::String(r.opcodes.at("group").value).getIntValue();
            const int o = juce::String(r.opcodes.at("off_by").value).getIntValue();
            parent.emplace(g, g);
            parent.emplace(o, o);
            parent[root(g)] = root(o);
            choking.insert(g);
        }
    std::map<int, int> exclusiveIds;
    for (const int g : choking)
        exclusiveIds.emplace(root(g), static_cast<int>(exclusiveIds.size()) + 1);

    // The instrument itself.
    auto& s = instrument.settings;
    const int32_t holdInt16 = options.floatSamples ? 0 : 1;
    s.sample16Bit = s.storedSample16Bit = holdInt16;
    s.streamFromDisk = s.storedStreamFromDisk = 1;
    s.velocityCurve = 0;   // "Normal" follows SFZ's default velocity tracking closely
    instrument.name = options.name.empty() ? sfz.getFileNameWithoutExtension().toStdString() : options.name;
    if (! options.vendor.empty())
        instrument.vendor = options.vendor;
    instrument.clear();
    // While building, zones keep a token head buffer: only the stored blocks and
    // the sample files matter here.
    const int32_t storedFrames = s.storedStreamBufferFrames;
    s.streamBufferFrames = 1;

    // A default key switch may be given anywhere above the regions, or after them.
    for (const Opcodes* level : { &control, &global, &master, &group })
        if (const auto it = level->find("sw_default"); it != level->end())
            if (const auto k = parseKeyName(it->second.value))
                defaultSwitch = *k;

    std::map<GroupKey, TGroup*> groups;
    std::map<TGroup*, std::vector<std::pair<int, TZone*>>> roundRobin;
    // Each source is converted once, however many regions name it; the name
    // keeps the source's extension, so that a.flac and a.aif do not meet.
    std::map<juce::String, juce::File> converted;
    std::vector<std::pair<std::map<int, double>, Opcode>> velocityCurves;
    std::vector<Opcode> velocityTracks;   // amp_veltrack other than 0 and 100
    const auto convertedName = [&](const juce::File& source) {
        auto relative = source.getRelativePathFrom(sfz.getParentDirectory()).replaceCharacter('\\', '/');
        if (relative.startsWith("..") || juce::File::isAbsolutePath(relative))
            relative = source.getFileName();
        return options.convertedFolder.getChildFile(relative + ".wav");
    };
    for (const auto& r : regions)
    {
        const auto get = [&](const char* name) -> const Opcode* {
            const auto it = r.opcodes.find(name);
            return it == r.opcodes.end() ? nullptr : &it->second;
        };
        const auto number = [&](const char* name, double fallback) {
            const Opcode* op = get(name);
            return op != nullptr ? juce::String(op->value).getDoubleValue() : fallback;
        };
        const auto key = [&](const char* name) -> std::optional<int> {
            const Opcode* op = get(name);
            if (op == nullptr)
                return std::nullopt;
            const auto k = parseKeyName(op->value);
            if (! k)
                warn(*op, name, "has a value that is not a key and was ignored");
            return k;
        };

        const Opcode* sampleOp = get("sample");
        if (sampleOp == nullptr)
        {
            out.warnings.push_back("line " + std::to_string(r.line) + ": a region without a sample was skipped");
            continue;
        }
        const auto sampleName = juce::String(defaultPath + sampleOp->value).replaceCharacter('\\', '/');
        const juce::File sampleFile = sfz.getParentDirectory().getChildFile(sampleName);

        GroupKey gk;
        gk.sfzGroup = r.sfzGroup;
        if (const Opcode* trigger = get("trigger"))
        {
            gk.release = trigger->value == "release";
            if (trigger->value != "release" && trigger->value != "attack")
                warn(*trigger, "trigger", "value '" + trigger->value + "' is played as 'attack'");
        }
        if (gk.release && get("rt_decay"))
        {
            // SFZ fades a release trigger by rt_decay dB a second; here its
            // velocity falls to nothing over a time: the time to fall 48 dB.
            const double decay = number("rt_decay", 0.0);
            gk.releaseDecayMs = decay > 0.0 ? static_cast<float>(48000.0 / decay) : 0.0f;
        }
        if (number("seq_length", 1.0) > 1.0)
            gk.select = ZoneSelect::roundRobin;
        else if (get("lorand") || get("hirand"))
            gk.select = ZoneSelect::totalRandom;
        if (const auto sw = key("sw_last"))
            gk.switchNote = *sw;
        if (const Opcode* label = get("group_label"))
            gk.label = label->value;
        if (const auto sw = key("sw_default"))
            defaultSwitch = *sw;

        TGroup*& g = groups[gk];
        if (g == nullptr)
        {
            g = instrument.addGroup(gk.label.empty() ? "Group " + std::to_string(groups.size()) : gk.label);
            g->zoneSelect = gk.select;
            g->releaseTrigger = gk.release ? 1 : 0;
            g->releaseTriggerDecayMs = gk.releaseDecayMs;
            if (gk.switchNote >= 0)
            {
                g->switchMode = SwitchMode::note;
                g->switchNote = gk.switchNote;
            }
        }

        auto zone = std::make_unique<TZone>();
        zone->configure(s);
        juce::File soundFile = sampleFile;
        if (const auto done = converted.find(sampleFile.getFullPathName()); done != converted.end())
            soundFile = done->second;
        if (! zone->openSound(soundFile.getFullPathName().toStdString(), nullptr, 0, 44100.0f))
        {
            auto why = utf8Text(zone->soundRefusal());
            // A file that is there but that the player does not read: decode it
            // into one that it does.
            if (sampleFile.existsAsFile() && options.convertedFolder != juce::File())
            {
                const auto target = convertedName(sampleFile);
                const auto conversion = convertToPlainWav(sampleFile, target);
                if (conversion.result.wasOk() &&
                    zone->openSound(target.getFullPathName().toStdString(), nullptr, 0, 44100.0f))
                {
                    converted[sampleFile.getFullPathName()] = target;
                    out.converted.push_back({ sampleFile, target, conversion.description });
                    if (conversion.clippedSamples > 0)
                        out.warnings.push_back("the sample " + sampleFile.getFullPathName().toStdString() + ": " +
                                               std::to_string(conversion.clippedSamples) +
                                               " sample value(s) beyond full scale were clipped in its conversion");
                    why.clear();
                }
                else if (conversion.result.failed() && conversion.result.getErrorMessage() != why)
                    why << ", and " << conversion.result.getErrorMessage();
                else if (conversion.result.wasOk())
                    why << ", and its conversion " << target.getFullPathName() << " does not open either";
            }
            if (why.isNotEmpty())
            {
                out.result = juce::Result::fail("line " + juce::String(sampleOp->line) + ": the sample " +
                                                sampleFile.getFullPathName() + ": " + why);
                return out;
            }
        }

        auto& z = *zone;
        z.keyLow = 0;
        z.keyHigh = 127;
        z.rootKey = 60;
        if (const auto k = key("key"))
            z.keyLow = z.keyHigh = z.rootKey = *k;
        if (const auto k = key("lokey"))
            z.keyLow = *k;
        if (const auto k = key("hikey"))
            z.keyHigh = *k;
        if (const Opcode* center = get("pitch_keycenter"); center != nullptr && center->value == "sample")
            z.rootKey = z.sound()->hasSampleInfo() ? z.sound()->rootNote() : 60;
        else if (const auto k = key("pitch_keycenter"))
            z.rootKey = *k;
        z.velocityLow = static_cast<int32_t>(number("lovel", 0));
        z.velocityHigh = static_cast<int32_t>(number("hivel", 127));

        if (const Opcode* mode = get("loop_mode"))
        {
            if (mode->value == "no_loop")
                z.playMode = PlayMode::normal;
            else if (mode->value == "one_shot")
                z.playMode = PlayMode::oneShot;
            else if (mode->value == "loop_continuous" || mode->value == "loop_sustain")
                z.playMode = PlayMode::loop;
            else
                warn(*mode, "loop_mode", "value '" + mode->value + "' is not supported and was ignored");
        }
        // SFZ's loop end and end are the last frames played. The zone's end is
        // too, but its loop wraps one frame after the last looped frame.
        for (const char* name : { "loop_start", "loopstart" })
            if (get(name))
                z.loopStartFrame = static_cast<uint64_t>(std::max(0.0, number(name, 0)));
        for (const char* name : { "loop_end", "loopend" })
            if (get(name))
                z.loopEndFrame = static_cast<uint64_t>(std::max(0.0, number(name, 0))) + 1;
        if (get("offset"))
            z.startFrame = static_cast<uint64_t>(std::max(0.0, number("offset", 0)));
        if (get("end"))
            z.endFrame = static_cast<uint64_t>(std::max(0.0, number("end", 0)));

        z.attackMs = static_cast<float>(1000.0 * number("ampeg_attack", 0.0));
        z.decayMs = static_cast<float>(1000.0 * number("ampeg_decay", 0.0));
        const double sustain = number("ampeg_sustain", 100.0);
        z.sustainDb = sustain <= 0.0 ? -144.0f
                                     : static_cast<float>(20.0 * std::log10(std::min(sustain, 100.0) / 100.0));
        z.releaseMs = static_cast<float>(1000.0 * number("ampeg_release", 0.001));
        z.gainDb = static_cast<float>(number("volume", 0.0));
        z.pan = static_cast<float>(std::clamp(number("pan", 0.0), -100.0, 100.0) / 100.0);
        z.fineTuneCents = static_cast<float>(number("tune", 0.0) + 100.0 * number("transpose", 0.0));

        if (const Opcode* track = get("pitch_keytrack"))
        {
            if (number("pitch_keytrack", 100) == 0)
                z.fixedPitch = 1;
            else if (number("pitch_keytrack", 100) != 100)
                warn(*track, "pitch_keytrack", "only 0 and 100 are supported; played as 100");
        }
        if (const Opcode* track = get("amp_veltrack"))
        {
            if (number("amp_veltrack", 100) == 0)
                z.ignoreVelocity = 1;
            else if (number("amp_veltrack", 100) != 100)
                velocityTracks.push_back(*track);
        }
        if (const Opcode* poly = get("polyphony"))
        {
            const auto text = juce::String(poly->value);
            if (text.containsOnly("0123456789") && text.getIntValue() >= 1)
                out.polyphony = std::max(out.polyphony, text.getIntValue());
            else
                warn(*poly, "polyphony", "value '" + poly->value + "' is not a voice count and was ignored");
        }
        // The amplitude curve the region's points describe (SFZ joins them with
        // straight lines, from 0 at velocity 0 to 1 at 127).
        std::map<int, double> curvePoints;
        const Opcode* firstPoint = nullptr;
        for (const auto& [k, v] : r.opcodes)
            if (isVelocityCurvePoint(k))
            {
                const int velocity = juce::String(k.substr(13)).getIntValue();
                if (velocity > 127)
                {
                    warn(v, k, "names a velocity above 127 and was ignored");
                    continue;
                }
                curvePoints[velocity] = std::clamp(juce::String(v.value).getDoubleValue(), 0.0, 1.0);
                if (firstPoint == nullptr || v.line < firstPoint->line)
                    firstPoint = &v;
            }
        if (firstPoint != nullptr)
        {
            curvePoints.emplace(0, 0.0);
            curvePoints.emplace(127, 1.0);
            velocityCurves.push_back({ curvePoints, *firstPoint });
        }
        if (get("group") && parent.count(static_cast<int>(number("group", 0))))
            if (const auto id = exclusiveIds.find(root(static_cast<int>(number("group", 0)))); id != exclusiveIds.end())
                z.exclusiveGroup = id->second;

        z.clampPositions();
        TZone* raw = zone.get();
        g->appendZone(std::move(zone), 44100.0f);   // mapped once, below
        if (gk.select == ZoneSelect::roundRobin)
            roundRobin[g].push_back({ static_cast<int>(number("seq_position", 1)), raw });
        ++out.regions;
    }

    // The instrument has three velocity curves: the SFZ curves map to the
    // nearest, compared as the level in dB each gives a velocity.
    if (! velocityCurves.empty())
    {
        const auto& s0 = instrument.settings;
        const double floorDb = s0.velocityFloorDb;
        const double spanDb = std::fabs(static_cast<double>(s0.velocityFloorDb) + s0.velocitySpanOffsetDb);
        std::set<int> chosen;
        int first = -1;
        for (const auto& [points, op] : velocityCurves)
        {
            std::array<double, 3> worst {};
            for (int v = 1; v <= 127; ++v)
            {
                auto above = points.lower_bound(v);
                double amplitude = above->second;
                if (above->first != v)
                {
                    const auto below = std::prev(above);
                    const double t = double(v - below->first) / double(above->first - below->first);
                    amplitude = below->second + t * (above->second - below->second);
                }
                const double wantDb = std::max(floorDb, 20.0 * std::log10(std::max(amplitude, 1e-9)));
                for (int c = 0; c < 3; ++c)
                {
                    const double curveDb = floorDb + TLFO::velocityCurveValue(c, v) * spanDb;
                    worst[static_cast<size_t>(c)] = std::max(worst[static_cast<size_t>(c)],
                                                             std::fabs(curveDb - wantDb));
                }
            }
            const int best = static_cast<int>(std::min_element(worst.begin(), worst.end()) - worst.begin());
            static const char* const curveNames[] = { "normal", "weak", "strong" };
            std::ostringstream why;
            why << "describes a curve the instrument does not have: played with the nearest of its three velocity "
                   "curves, \""
                << curveNames[best] << "\" (within " << std::fixed << std::setprecision(1)
                << worst[static_cast<size_t>(best)] << " dB)";
            warn(op, "amp_velcurve_N", why.str());
            chosen.insert(best);
            if (first < 0)
                first = best;
        }
        instrument.settings.velocityCurve = first;
        if (chosen.size() > 1)
            out.warnings.push_back("the regions' amp_velcurve_N curves map to different velocity curves; the "
                                   "instrument has one and plays the first region's for all");
    }

    // A velocity tracking between 0 and 100 % narrows the span of levels that
    // velocity covers: the note gain's floor is -48 dB at 100 %, so T % puts it
    // at -48 T / 100 dB. The floor is the instrument's: taken when every region
    // that tracks velocity at all says the same.
    if (! velocityTracks.empty())
    {
        const Opcode& first = velocityTracks.front();
        const double track = juce::String(first.value).getDoubleValue();
        const auto tracking = std::count_if(regions.begin(), regions.end(), [](const Region& r) {
            const auto it = r.opcodes.find("amp_veltrack");
            return it == r.opcodes.end() || juce::String(it->second.value).getDoubleValue() != 0.0;
        });
        const bool same = std::all_of(velocityTracks.begin(), velocityTracks.end(),
                                      [&](const Opcode& op) { return op.value == first.value; });
        if (track > 0.0 && track < 100.0 && same && static_cast<size_t>(tracking) == velocityTracks.size())
            instrument.settings.velocityFloorDb = static_cast<int32_t>(std::lround(-48.0 * track / 100.0));
        else
            for (const auto& op : velocityTracks)
                warn(op, "amp_veltrack",
                     "is played as 100: the instrument tracks velocity between 0 and 100 % only when every region "
                     "that tracks it says the same");
    }

    // Opcodes that SFZ gives each region and the instrument holds once: taken
    // when every region says the same.
    const auto shared = [&](const char* name, const char* what) -> std::optional<Opcode> {
        std::optional<Opcode> first;
        bool differs = false, missing = false;
        for (const auto& r : regions)
        {
            const auto it = r.opcodes.find(name);
            if (it == r.opcodes.end())
                missing = true;
            else if (! first)
                first = it->second;
            else
                differs |= it->second.value != first->value;
        }
        if (first && (differs || missing))
        {
            warn(*first, name,
                 std::string("is not the same for every region; the instrument has one ") + what +
                     ", so it was ignored");
            return std::nullopt;
        }
        return first;
    };
    const auto value = [](const Opcode& op) { return juce::String(op.value).getDoubleValue(); };

    // The pitch LFO: a sine whose depth in cents becomes the LFO's swing in
    // semitones (at most one); with pitchlfo_depthcc1 the mod wheel sets it.
    const auto lfoRate = shared("pitchlfo_freq", "LFO");
    const auto lfoDepth = shared("pitchlfo_depth", "LFO");
    const auto lfoWheel = shared("pitchlfo_depthcc1", "LFO");
    if (lfoRate && (lfoDepth || lfoWheel))
    {
        auto& st = instrument.settings;
        st.lfoShape = 1;   // "Sin"
        st.lfoTarget = LfoTarget::pitch;
        st.lfoRate = static_cast<float>(std::clamp(value(*lfoRate), 0.001, 100.0));
        st.modSource = lfoWheel ? ModSource::modWheel : ModSource::none;
        st.lfoDepth = lfoDepth ? static_cast<float>(std::min(std::fabs(value(*lfoDepth)) / 100.0, 1.0)) : 0.0f;
        if (lfoDepth && std::fabs(value(*lfoDepth)) > 100.0)
            warn(*lfoDepth, "pitchlfo_depth", "is more than the LFO swings (100 cents); it swings 100 cents");
        if (lfoWheel && std::fabs(value(*lfoWheel)) != 100.0)
            warn(*lfoWheel, "pitchlfo_depthcc1",
                 "is played as 100 cents: the mod wheel sets the LFO's swing from 0 to 100 "
                 "cents");
    }
    else
        for (const auto& op : { lfoRate, lfoDepth, lfoWheel })
            if (op)
                warn(*op, "pitchlfo_freq", "needs pitchlfo_freq and pitchlfo_depth (or pitchlfo_depthcc1): ignored");

    // The instrument's output filter: low or high pass at a cut-off from 20 Hz
    // to 20 kHz, without resonance.
    const auto filterType = shared("fil_type", "output filter");
    const auto cutoff = shared("cutoff", "output filter");
    if (cutoff)
    {
        auto& st = instrument.settings;
        const std::string type = filterType ? filterType->value : std::string("lpf_2p");
        if (type.rfind("lpf_", 0) == 0 || type.rfind("hpf_", 0) == 0)
        {
            st.filterType = type[0] == 'l' ? FilterType::lowPass : FilterType::highPass;
            st.filterCutoff = static_cast<float>(std::clamp((value(*cutoff) - 20.0) / 19980.0, 0.0, 1.0));
            if (type != "lpf_2p" && type != "hpf_2p" && filterType)
                warn(*filterType, "fil_type",
                     "is played as " + type.substr(0, 3) +
                         "_2p, the slope of the output "
                         "filter");
        }
        else if (filterType)
            warn(*filterType, "fil_type", "value '" + type + "' is not supported and was ignored");
    }
    else if (filterType)
        warn(*filterType, "fil_type", "without cutoff does nothing and was ignored");

    for (auto& [gk, g] : groups)
        g->rebuildZoneMap();

    // Round robin plays index (last + 1) of a cell, starting from 0: order the
    // zones by position with the last position first, so position 1 comes first.
    for (auto& [g, members] : roundRobin)
    {
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (! members.empty())
            std::rotate(members.begin(), members.end() - 1, members.end());
        std::vector<std::unique_ptr<TZone>> ordered;
        for (const auto& [position, zone] : members)
            for (auto& owned : g->zones)
                if (owned.get() == zone)
                    ordered.push_back(std::move(owned));
        for (auto& owned : g->zones)
            if (owned)
                ordered.push_back(std::move(owned));
        g->zones = std::move(ordered);
        g->rebuildZoneMap();
    }

    for (auto& [gk, g] : groups)
        if (gk.switchNote >= 0 && gk.switchNote == defaultSwitch)
            g->active = 1;
    s.streamBufferFrames = storedFrames;
    instrument.currentGroup = instrument.groups.empty() ? nullptr : instrument.groups.front().get();

    if (out.regions == 0)
        out.result = juce::Result::fail("the SFZ file holds no region with a sample");
    return out;
}

int voicesToSoundAtOnce(const TInstrumentModel& instrument)
{
    int64_t allKeys = 0, oneKey = 0;
    for (int key = 0; key < TGroup::numKeys; ++key)
    {
        int64_t always = 0, switched = 0;
        for (const auto& g : instrument.groups)
        {
            if (g->disabled != 0 || key < g->keyLow || key > g->keyHigh)
                continue;
            int64_t most = 0;
            for (int velocity = std::max(1, g->velocityLow); velocity <= std::min(127, g->velocityHigh); ++velocity)
            {
                const auto cell = static_cast<int64_t>(g->cell(key, velocity).size());
                most = std::max(most, g->zoneSelect == ZoneSelect::stack ? cell : std::min<int64_t>(cell, 1));
            }
            // Key-switched groups take turns: one of them plays at a time.
            if (g->switchMode == SwitchMode::note)
                switched = std::max(switched, most);
            else
                always += most;
        }
        allKeys += always + switched;
        oneKey = std::max(oneKey, always + switched);
    }
    const auto mode = instrument.settings.voiceMode;
    const int64_t need = mode == VoiceMode::mono || mode == VoiceMode::legato ? oneKey : allKeys;
    return static_cast<int>(std::min<int64_t>(need, std::numeric_limits<int>::max()));
}

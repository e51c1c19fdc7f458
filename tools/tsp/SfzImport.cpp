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
    // A $variable of the opcode that no #define gave: the opcode is not used.
    std::string undefined {};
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
        if (depth == 0)
            root = file.getParentDirectory();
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
                juce::String directive = juce::String(text.substr(i, end - i));
                if (directive.contains("//"))
                    directive = directive.upToFirstOccurrenceOf("//", false, false);
                directive = directive.trim();
                if (directive.startsWith("#define"))
                {
                    const auto rest = directive.fromFirstOccurrenceOf("#define", false, false).trim();
                    const auto name = rest.upToFirstOccurrenceOf(" ", false, false)
                                          .upToFirstOccurrenceOf("\t", false, false)
                                          .toStdString();
                    const auto value = rest.fromFirstOccurrenceOf(name, false, false).trim().toStdString();
                    lastUndefined.clear();
                    if (name.size() > 1 && name[0] == '$' && ! value.empty())
                    {
                        defines[name] = substitute(value);
                        if (! lastUndefined.empty())
                            warnings.push_back("line " + std::to_string(line) + ": " + lastUndefined +
                                               " is not defined (no #define before it gives it a value)");
                    }
                    else
                        warnings.push_back("line " + std::to_string(line) + ": " + directive.toStdString() +
                                           " does not name a $variable and its value; ignored");
                }
                else if (directive.startsWith("#include"))
                {
                    lastUndefined.clear();
                    const auto name = substitute(directive.fromFirstOccurrenceOf("\"", false, false)
                                                     .upToLastOccurrenceOf("\"", false, false)
                                                     .toStdString());
                    if (! lastUndefined.empty())
                    {
                        error = "line " + juce::String(line) + ": #include \"" + name + "\" uses " + lastUndefined +
                                ", which no #define before it gives a value";
                        return false;
                    }
                    // Every included file reads as if it sat beside the main one:
                    // its includes and samples are relative to the main file.
                    if (! read(root.getChildFile(juce::String(name).replaceCharacter('\\', '/')), depth + 1, out,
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
                lastUndefined.clear();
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
                out.back().undefined = lastUndefined;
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
    // Every $name of the text replaced by its value. At each '$' the longest
    // defined name that starts there wins, so that "$foo_$bar" finds $foo and
    // $bar; a name that no #define gives is left as it is and reported.
    std::string substitute(const std::string& s)
    {
        std::string result;
        for (size_t at = 0; at < s.size();)
        {
            if (s[at] != '$')
            {
                result += s[at++];
                continue;
            }
            const std::string* value = nullptr;
            size_t length = 0;
            for (const auto& [name, v] : defines)
                if (name.size() > length && s.compare(at, name.size(), name) == 0)
                {
                    value = &v;
                    length = name.size();
                }
            if (value != nullptr)
            {
                result += *value;
                at += length;
                continue;
            }
            size_t end = at + 1;
            while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_'))
                ++end;
            const std::string name = s.substr(at, end - at);
            if (name.size() > 1 && lastUndefined.empty())
                lastUndefined = name;
            result += name;
            at = end;
        }
        return result;
    }

    std::vector<std::string>& warnings;
    std::map<std::string, std::string> defines;
    std::string lastUndefined;   // the first undefined name since it was cleared
    juce::File root;
};

// What makes two regions need different groups in the instrument.
struct GroupKey
{
    int sfzGroup = 0;
    bool release = false;
    float releaseDecayMs = 0.0f;
    int select = ZoneSelect::stack;
    int switchNote = -1;
    int controller = -1;   // a controller-switched group: its controller and range
    int controllerLow = 0, controllerHigh = 127;
    int chokeMode = ChokeMode::fast;
    float chokeTimeMs = 0.0f;
    std::string label;

    auto tie() const
    {
        return std::tie(sfzGroup, release, releaseDecayMs, select, switchNote, controller, controllerLow,
                        controllerHigh, chokeMode, chokeTimeMs, label);
    }
    bool operator<(const GroupKey& other) const { return tie() < other.tie(); }
};

struct Region
{
    Opcodes opcodes;
    int sfzGroup = 0;
    int line = 0;
    std::string defaultPath;                 // the default_path in force where the region begins
    std::optional<Opcode> globalPolyphony;   // the <global> polyphony in force there
    juce::File sampleFile;                   // resolved; none when the region is skipped
};

// Finds a file by a path as libraries write it: relative to `base`, with '/' or
// '\\' between names. Where no name matches exactly, one that differs only in
// case is taken (libraries are made on systems that ignore case), and
// `caseDiffers` is set. The listings of the folders searched are kept.
class PathResolver
{
public:
    juce::File resolve(const juce::File& base, const juce::String& path, bool& caseDiffers)
    {
        caseDiffers = false;
        const auto clean = path.replaceCharacter('\\', '/');
        const juce::File exact = base.getChildFile(clean);
        if (exact.exists())
            return exact;
        juce::File at = clean.startsWithChar('/') ? juce::File("/") : base;
        for (const auto& name : juce::StringArray::fromTokens(clean, "/", ""))
        {
            if (name.isEmpty() || name == ".")
                continue;
            if (name == "..")
            {
                at = at.getParentDirectory();
                continue;
            }
            juce::File next = at.getChildFile(name);
            if (! next.exists())
            {
                auto& listing = listings[at.getFullPathName()];
                if (listing.isEmpty() && at.isDirectory())
                    listing = at.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                false, "*", juce::File::FollowSymlinks::no);
                for (const auto& candidate : listing)
                    if (candidate.getFileName().equalsIgnoreCase(name))
                    {
                        next = candidate;
                        caseDiffers = true;
                        break;
                    }
                if (! next.exists())
                    return exact;
            }
            at = next;
        }
        return at;
    }

private:
    std::map<juce::String, juce::Array<juce::File>> listings;
};

// Warnings about opcodes: the same finding on many lines is told once with its
// count and first lines, unless every line is wanted.
class OpcodeWarnings
{
public:
    void add(int line, const std::string& name, const std::string& why)
    {
        const auto key = std::make_pair(name, why);
        auto it = index.find(key);
        if (it == index.end())
        {
            it = index.emplace(key, found.size()).first;
            found.push_back({ name, why, {} });
        }
        auto& lines = found[it->second].lines;
        if (lines.empty() || lines.back() != line)
            lines.push_back(line);
    }

    void writeTo(std::vector<std::string>& warnings, bool everyLine) const
    {
        constexpr size_t shown = 5;
        for (const auto& f : found)
        {
            if (everyLine || f.lines.size() == 1)
            {
                for (const int line : f.lines)
                    warnings.push_back("line " + std::to_string(line) + ": opcode '" + f.name + "' " + f.why);
                continue;
            }
            std::string lines;
            for (size_t i = 0; i < std::min(shown, f.lines.size()); ++i)
                lines += (i == 0 ? "" : ", ") + std::to_string(f.lines[i]);
            if (f.lines.size() > shown)
                lines += ", ...";
            warnings.push_back("opcode '" + f.name + "' " + f.why + " (" + std::to_string(f.lines.size()) +
                               " lines: " + lines + ")");
        }
    }

private:
    struct Finding
    {
        std::string name, why;
        std::vector<int> lines;
    };
    std::vector<Finding> found;
    std::map<std::pair<std::string, std::string>, size_t> index;
};

// The opcode a numbered name stands for in the table: amp_velcurve_64 is
// amp_velcurve_N, locc64 is loccN.
std::string tableName(const std::string& name)
{
    size_t end = name.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])))
        --end;
    if (end == name.size() || end == 0)
        return name;
    return name.substr(0, end) + "N";
}
}   // namespace

const std::vector<SfzOpcodeHandling>& sfzOpcodeTable()
{
    using H = SfzOpcodeHandling::Kind;
    static const std::vector<SfzOpcodeHandling> table {
        { "default_path", H::mapped },
        { "sample", H::mapped },
        { "key", H::mapped },
        { "lokey", H::mapped },
        { "hikey", H::mapped },
        { "pitch_keycenter", H::mapped },
        { "lovel", H::mapped },
        { "hivel", H::mapped },
        { "loop_mode", H::mapped },
        { "loop_start", H::mapped },
        { "loop_end", H::mapped },
        { "loopstart", H::mapped },
        { "loopend", H::mapped },
        { "offset", H::mapped },
        { "end", H::mapped },
        { "ampeg_attack", H::mapped },
        { "ampeg_decay", H::mapped },
        { "ampeg_sustain", H::mapped },
        { "ampeg_release", H::mapped },
        { "volume", H::mapped },
        { "pan", H::mapped },
        { "tune", H::mapped },
        { "transpose", H::mapped },
        { "trigger", H::mapped },
        { "rt_decay", H::approximated },
        { "seq_length", H::mapped },
        { "seq_position", H::mapped },
        { "lorand", H::mapped },
        { "hirand", H::mapped },
        { "sw_last", H::mapped },
        { "sw_default", H::mapped },
        { "sw_lokey", H::ignored },
        { "sw_hikey", H::ignored },
        { "group", H::mapped },
        { "off_by", H::mapped },
        { "pitch_keytrack", H::approximated },
        { "amp_veltrack", H::approximated },
        { "amp_velcurve_N", H::approximated },
        { "group_label", H::mapped },
        { "polyphony", H::approximated },
        { "pitchlfo_freq", H::approximated },
        { "pitchlfo_depth", H::approximated },
        { "pitchlfo_depthcc1", H::approximated },
        { "fil_type", H::approximated },
        { "cutoff", H::approximated },
        { "bend_up", H::ignored },
        { "bend_down", H::ignored },
        { "bend_step", H::ignored },
        { "region_label", H::ignored },
        { "off_mode", H::mapped },
        { "off_time", H::mapped },
        { "note_polyphony", H::approximated },
        { "ampeg_delay", H::mapped },
        { "ampeg_hold", H::mapped },
        { "xfin_lovel", H::mapped },
        { "xfin_hivel", H::mapped },
        { "xfout_lovel", H::mapped },
        { "xfout_hivel", H::mapped },
        { "xfin_lokey", H::mapped },
        { "xfin_hikey", H::mapped },
        { "xfout_lokey", H::mapped },
        { "xfout_hikey", H::mapped },
        { "xf_velcurve", H::mapped },
        { "xf_keycurve", H::mapped },
        { "loccN", H::mapped },
        { "hiccN", H::mapped },
        { "on_loccN", H::ignored },
        { "on_hiccN", H::ignored },
    };
    return table;
}

const SfzOpcodeHandling* findSfzOpcode(const std::string& name)
{
    const auto& table = sfzOpcodeTable();
    for (const std::string& n : { name, tableName(name) })
        for (const auto& row : table)
            if (n == row.name)
                return &row;
    return nullptr;
}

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
            if (section == "control")
                control.clear();   // a new <control> starts its settings afresh
            else if (section == "global")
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
                if (const auto it = control.find("default_path"); it != control.end())
                    r.defaultPath = it->second.value;
                if (const auto it = global.find("polyphony"); it != global.end())
                    r.globalPolyphony = it->second;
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
        if (! t.undefined.empty())
        {
            out.warnings.push_back("line " + std::to_string(t.line) + ": " + t.name + "=" + t.value + " uses " +
                                   t.undefined + ", which no #define before it gives a value; the opcode was ignored");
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

    OpcodeWarnings opcodeWarnings;
    std::set<std::pair<int, std::string>> warned;
    const auto warn = [&](const Opcode& op, const std::string& name, const std::string& why) {
        if (warned.insert({ op.line, name }).second)
            opcodeWarnings.add(op.line, name, why);
    };
    for (const auto& [k, v] : control)
        if (k != "default_path")
            warn(v, k, "is not supported and was ignored");

    const auto isVelocityCurvePoint = [](const std::string& name) {
        return name.rfind("amp_velcurve_", 0) == 0 && name.size() > 13 &&
               juce::String(name.substr(13)).containsOnly("0123456789");
    };
    // What the file uses, by the table's names, for the summary.
    std::set<std::string> used;
    for (const auto& r : regions)
        for (const auto& [k, v] : r.opcodes)
        {
            const SfzOpcodeHandling* known = findSfzOpcode(k);
            used.insert(known != nullptr ? known->name : k);
            if (known == nullptr)
                warn(v, k, "is not supported and was ignored");
            else if (k == "bend_up" || k == "bend_down" || k == "bend_step")
                warn(v, k,
                     "was ignored: an instrument stores no pitch-bend range (it bends 2 semitones until "
                     "controller 6 sets another)");
            else if (k == "region_label")
                warn(v, k, "was ignored: zones have no names");
        }
    for (const auto& name : used)
    {
        const SfzOpcodeHandling* known = findSfzOpcode(name);
        const auto kind = known != nullptr ? known->kind : SfzOpcodeHandling::Kind::ignored;
        ++(kind == SfzOpcodeHandling::Kind::mapped         ? out.opcodesMapped
           : kind == SfzOpcodeHandling::Kind::approximated ? out.opcodesApproximated
                                                           : out.opcodesIgnored);
    }

    // Each region's sample file: regions that name a generator or no sample, and
    // those whose sample is missing, are told all at once.
    PathResolver resolver;
    std::vector<std::string> generators, notFound, caseMatched;
    int withoutSample = 0;
    for (auto& r : regions)
    {
        const auto it = r.opcodes.find("sample");
        if (it == r.opcodes.end() || it->second.value.empty())
        {
            ++withoutSample;
            continue;
        }
        const std::string& name = it->second.value;
        if (name[0] == '*')
        {
            generators.push_back("line " + std::to_string(it->second.line) + ": " + name);
            continue;
        }
        bool caseDiffers = false;
        const auto file = resolver.resolve(sfz.getParentDirectory(), juce::String(r.defaultPath + name), caseDiffers);
        if (! file.existsAsFile())
        {
            notFound.push_back("line " + std::to_string(it->second.line) + ": the sample " +
                               file.getFullPathName().toStdString() + ": not found");
            continue;
        }
        if (caseDiffers)
            caseMatched.push_back("line " + std::to_string(it->second.line) + ": " + name + " is " +
                                  file.getFullPathName().toStdString());
        r.sampleFile = file;
    }
    const auto listed = [](const std::vector<std::string>& items, size_t most) {
        std::string text;
        for (size_t i = 0; i < items.size() && i < most; ++i)
            text += "\n  " + items[i];
        if (items.size() > most)
            text += "\n  ... and " + std::to_string(items.size() - most) + " more";
        return text;
    };
    if (! notFound.empty() && ! options.skipMissing)
    {
        out.result = juce::Result::fail(juce::String(notFound.size()) + " sample file(s) not found (--skip-missing " +
                                        "packs the regions that have theirs):" + listed(notFound, notFound.size()));
        return out;
    }
    if (! notFound.empty())
        out.warnings.push_back(
            std::to_string(notFound.size()) +
            " region(s) left out because their sample file was not found:" + listed(notFound, notFound.size()));
    if (! generators.empty())
        out.warnings.push_back(std::to_string(generators.size()) +
                               " region(s) skipped: they name one of the built-in generators of SFZ players "
                               "(*sine, *saw, *noise, ...), which is no sample file and which this instrument "
                               "cannot play:" +
                               listed(generators, options.verbose ? generators.size() : 3));
    if (withoutSample > 0)
        out.warnings.push_back(std::to_string(withoutSample) + " region(s) without a sample were skipped");
    if (! caseMatched.empty())
        out.warnings.push_back(std::to_string(caseMatched.size()) +
                               " sample path(s) match their files only when case is ignored (the library was "
                               "made where case does not count):" +
                               listed(caseMatched, options.verbose ? caseMatched.size() : 3));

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
    int nextExclusive = static_cast<int>(exclusiveIds.size()) + 1;
    std::map<std::pair<int, int>, int> limitIds;   // (polyphony group, key or -1) -> exclusive group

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

        if (r.sampleFile == juce::File())
            continue;
        if (const auto onCc = std::find_if(
                r.opcodes.begin(), r.opcodes.end(),
                [](const auto& op) { return op.first.rfind("on_locc", 0) == 0 || op.first.rfind("on_hicc", 0) == 0; });
            onCc != r.opcodes.end())
        {
            warn(onCc->second, tableName(onCc->first),
                 "starts its region when the controller moves, without a note; an instrument starts zones by "
                 "notes only, so the region was left out");
            continue;
        }
        const Opcode* sampleOp = get("sample");
        const juce::File& sampleFile = r.sampleFile;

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
        // A range of one controller switches the group; the instrument's groups
        // switch by one controller and not by a key switch as well.
        std::map<int, std::pair<int, int>> ranges;
        for (const auto& [k, v] : r.opcodes)
            for (const auto& [prefix, low] : { std::pair { "locc", true }, std::pair { "hicc", false } })
                if (k.rfind(prefix, 0) == 0 && k.size() > 4 && juce::String(k.substr(4)).containsOnly("0123456789"))
                {
                    const int cc = juce::String(k.substr(4)).getIntValue();
                    const int value = std::clamp(juce::String(v.value).getIntValue(), 0, 127);
                    auto& range = ranges.try_emplace(cc, 0, 127).first->second;
                    (low ? range.first : range.second) = value;
                }
        for (const auto& [cc, range] : ranges)
        {
            const Opcode& op = get(("locc" + std::to_string(cc)).c_str()) != nullptr
                                   ? *get(("locc" + std::to_string(cc)).c_str())
                                   : *get(("hicc" + std::to_string(cc)).c_str());
            const std::string name = "locc" + std::to_string(cc) + "/hicc" + std::to_string(cc);
            if (range.first == 0 && range.second == 127)
                continue;
            if (cc > 127)
                warn(op, name, "names no MIDI controller (0 to 127) and was ignored");
            else if (gk.switchNote >= 0)
                warn(op, name,
                     "was ignored: the region is key-switched (sw_last), and a group switches by a key or by a "
                     "controller, not both");
            else if (gk.controller >= 0)
                warn(op, name,
                     "was ignored: the region already sounds only in a range of controller " +
                         std::to_string(gk.controller) + ", and a group switches by one controller");
            else
            {
                gk.controller = cc;
                gk.controllerLow = range.first;
                gk.controllerHigh = range.second;
            }
        }
        if (const Opcode* label = get("group_label"))
            gk.label = label->value;
        // How an off_by cuts the region: SFZ's default is fast, as the
        // instrument's; ARIA's time fades over off_time (6 ms when it names none).
        if (const Opcode* mode = get("off_mode"))
        {
            if (mode->value == "normal")
                gk.chokeMode = ChokeMode::release;
            else if (mode->value == "time")
            {
                gk.chokeMode = ChokeMode::time;
                gk.chokeTimeMs = static_cast<float>(std::clamp(1000.0 * number("off_time", 0.006), 0.0, 600000.0));
            }
            else if (mode->value != "fast")
                warn(*mode, "off_mode", "value '" + mode->value + "' is not fast, normal or time: played as fast");
        }
        if (const auto sw = key("sw_default"))
            defaultSwitch = *sw;

        TGroup*& g = groups[gk];
        if (g == nullptr)
        {
            g = instrument.addGroup(gk.label.empty() ? "Group " + std::to_string(groups.size()) : gk.label);
            g->zoneSelect = gk.select;
            g->releaseTrigger = gk.release ? 1 : 0;
            g->releaseTriggerDecayMs = gk.releaseDecayMs;
            g->chokeMode = gk.chokeMode;
            g->chokeTimeMs = gk.chokeTimeMs;
            if (gk.switchNote >= 0)
            {
                g->switchMode = SwitchMode::note;
                g->switchNote = gk.switchNote;
            }
            else if (gk.controller >= 0)
            {
                g->switchMode = SwitchMode::controller;
                g->switchController = gk.controller;
                g->switchLow = gk.controllerLow;
                g->switchHigh = gk.controllerHigh;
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
        z.delayMs = static_cast<float>(std::clamp(1000.0 * number("ampeg_delay", 0.0), 0.0, 600000.0));
        z.holdMs = static_cast<float>(std::clamp(1000.0 * number("ampeg_hold", 0.0), 0.0, 600000.0));

        // Velocity and key crossfades. A fade-out's High of 0 means none, so a
        // fade-out that ends at 0 is none as well (it would silence the zone).
        const auto fadeRange = [&](const char* lowName, const char* highName, int lowDefault, int highDefault,
                                   bool keys, int32_t& low, int32_t& high) {
            if (get(lowName) == nullptr && get(highName) == nullptr)
                return;
            const auto value = [&](const char* name, int fallback) {
                if (keys)
                    return get(name) != nullptr ? key(name).value_or(fallback) : fallback;
                return static_cast<int>(number(name, fallback));
            };
            low = std::clamp(value(lowName, lowDefault), 0, 127);
            high = std::clamp(value(highName, highDefault), 0, 127);
        };
        fadeRange("xfin_lovel", "xfin_hivel", 0, 0, false, z.velocityFadeInLow, z.velocityFadeInHigh);
        fadeRange("xfout_lovel", "xfout_hivel", 127, 127, false, z.velocityFadeOutLow, z.velocityFadeOutHigh);
        fadeRange("xfin_lokey", "xfin_hikey", 0, 0, true, z.keyFadeInLow, z.keyFadeInHigh);
        fadeRange("xfout_lokey", "xfout_hikey", 127, 127, true, z.keyFadeOutLow, z.keyFadeOutHigh);
        // A fade-out from 127 to 127 leaves every velocity or key at full level.
        if (z.velocityFadeOutLow == 127)
            z.velocityFadeOutLow = z.velocityFadeOutHigh = 0;
        if (z.keyFadeOutLow == 127)
            z.keyFadeOutLow = z.keyFadeOutHigh = 0;
        for (const auto& [name, curve] :
             { std::pair { "xf_velcurve", &z.velocityFadeCurve }, std::pair { "xf_keycurve", &z.keyFadeCurve } })
            if (const Opcode* op = get(name))
            {
                if (op->value == "gain")
                    *curve = FadeCurve::gain;
                else if (op->value != "power")
                    warn(*op, name, "value '" + op->value + "' is not gain or power: played as power");
            }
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
        // A polyphony given in <global> is the instrument's voice count; one
        // given in a <master>, <group> or region limits that part (below).
        const Opcode* poly = get("polyphony");
        const bool voiceCount = poly != nullptr && r.globalPolyphony && poly->line == r.globalPolyphony->line &&
                                poly->value == r.globalPolyphony->value;
        if (poly != nullptr)
        {
            const auto text = juce::String(poly->value);
            if (! text.containsOnly("0123456789") || text.getIntValue() < 1)
            {
                warn(*poly, "polyphony", "value '" + poly->value + "' is not a voice count and was ignored");
                poly = nullptr;
            }
            else if (voiceCount)
            {
                out.polyphony = std::max(out.polyphony, text.getIntValue());
                poly = nullptr;
            }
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

        // Voice limits within a polyphony group (the group opcode's number, or
        // the <group> the region is in). One voice is an exclusive group: each
        // new note cuts the last. The instrument has no other limit per group.
        const int polyphonyGroup = get("group") ? static_cast<int>(number("group", 0)) : -1 - r.sfzGroup;
        const auto ownExclusive = [&](int note) {
            auto [it, added] = limitIds.try_emplace({ polyphonyGroup, note }, nextExclusive);
            if (added)
                ++nextExclusive;
            return it->second;
        };
        if (poly != nullptr && poly->value == "1")
        {
            if (z.exclusiveGroup == 0)
                z.exclusiveGroup = ownExclusive(-1);
            else
                warn(*poly, "polyphony",
                     "=1 cannot be kept: the region's off_by already gives its exclusive group, and a zone has one");
        }
        else if (poly != nullptr && juce::String(poly->value).getIntValue() > 1)
            warn(*poly, "polyphony",
                 "is approximated: the instrument limits only its voices as a whole (a polyphony in <global> "
                 "is its voice count), not those of a part of it; the part sounds without a limit of its own");
        if (const Opcode* notes = get("note_polyphony"))
        {
            if (notes->value == "1" && z.keyLow == z.keyHigh && z.exclusiveGroup == 0)
                z.exclusiveGroup = ownExclusive(z.keyLow);
            else
                warn(*notes, "note_polyphony",
                     "is approximated: only note_polyphony=1 on a region of one key that has no off_by is kept "
                     "(as an exclusive group of that key; a new note always cuts the last, whatever its "
                     "velocity); the region sounds without a limit per note");
        }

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

    opcodeWarnings.writeTo(out.warnings, options.verbose);
    if (out.regions == 0)
        out.result = juce::Result::fail("the SFZ file holds no region with a sample it can play");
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

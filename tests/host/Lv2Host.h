// The built LV2 bundle, loaded through lilv the way an LV2 host loads it: the
// required features, every port connected (control ports to values the test
// sets, as a host's controls), blocks run with events on the control port, and
// the plug-in's state interface called as a host saves and restores a session or
// picks a preset. Also the library of instruments the bundle's instances load.
#pragma once

#include "support/InstrumentFiles.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The host's URI table.
struct UridTable
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map(const char* uri);
    static LV2_URID mapFunction(LV2_URID_Map_Handle handle, const char* uri);
};

// A patch:Set the plug-in wrote on its notify port.
struct Lv2Answer
{
    std::string property;
    float value;
};

// A control port as the description states it.
struct Lv2ControlPort
{
    uint32_t index;
    std::string symbol, name;
    float defaultValue, minimum, maximum;
    bool toggled, integer, enumeration;
};

// The instruments the bundle's instances find (the settings file names the
// folder); each is written with `edit`. Removes the settings file again.
class Lv2Library
{
public:
    using Edit = std::function<void(TInstrument&)>;
    struct Entry
    {
        std::string name;
        Edit edit;
    };
    explicit Lv2Library(const std::vector<Entry>& instruments);
    ~Lv2Library();
    bool ready() const { return ok; }

private:
    TempFolder folder;
    bool ok = true;
};

class Lv2Host
{
public:
    static constexpr uint32_t blockSize = 256;
    static constexpr uint32_t eventCapacity = 32768;

    Lv2Host();
    ~Lv2Host();

    bool ready() const { return instance != nullptr; }
    uint32_t portCount() const;
    // The input control ports that are no designated port of the framework's.
    const std::vector<Lv2ControlPort>& parameterPorts() const { return ports; }
    // The description's patch:writable properties (none expected).
    size_t writableProperties() const { return writable; }

    // What the host's control of the port with this symbol holds.
    float& control(const std::string& symbol);

    // One block. `asking` is the property of each patch:Get to send ("" asks for
    // everything); `notifyCapacity` what the host gives the notify port. Returns
    // the patch:Set messages the plug-in wrote, and whether every event of the
    // notify port's sequence was whole and inside it.
    std::vector<Lv2Answer> runBlock(const std::vector<std::string>& asking, uint32_t notifyCapacity, bool& wellFormed);
    // One block that asks for every value; the plug-in's value of the parameter
    // whose port has this symbol (NaN when it did not answer).
    float askValue(const std::string& symbol);

    // The plug-in's state, as a host saves it with a session, and its restore.
    // Each stored value by its key's URI: its type (this host's URID) and bytes.
    using State = std::map<std::string, std::pair<LV2_URID, std::string>>;
    State saveState();
    bool restoreState(const State& state);
    // A preset of the plug-in's own (a program) picked, as a host restores it.
    bool restoreProgram(int32_t program);

private:
    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridTable urids;
    LV2_URID_Map mapFeatureData {};
    int32_t maxBlockValue = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    LV2_Atom_Forge forge {};
    std::vector<Lv2ControlPort> ports;
    size_t writable = 0;
    std::vector<std::vector<float>> audioBuffers;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlBySymbol;
    alignas(8) std::array<uint8_t, eventCapacity> controlIn {};
    alignas(8) std::array<uint8_t, eventCapacity> notifyOut {};
};

// The address by which the plug-in names a parameter: "<plug-in URI>:<port symbol>".
std::string lv2ParameterUri(const std::string& symbol);

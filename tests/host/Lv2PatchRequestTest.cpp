// An LV2 host that asks the plug-in for its parameters' values (a patch:Get on
// the control port, as Ardour sends when its generic editor opens) learns them:
// the built LV2 bundle, loaded through lilv as a host loads it, answers in the
// same block with a patch:Set per parameter, under the parameter's own address
// from the bundle's description and with the instrument's value.
#include "plugin/CTSP.h"
#include "support/InstrumentFiles.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The host's URI table.
struct UridTable
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map(const char* uri)
    {
        const auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(uris.size()));
        if (added)
            uris.push_back(uri);
        return it->second;
    }

    static LV2_URID mapFunction(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridTable*>(handle)->map(uri);
    }
};

struct Answer
{
    std::string property;
    float value;
};

struct ParameterRange
{
    float minimum, maximum;
};

// The bundle, instantiated the way an LV2 host does it: the required features,
// every port connected, blocks run with events on the control port.
class Lv2Host
{
public:
    static constexpr uint32_t blockSize = 256;
    static constexpr uint32_t eventCapacity = 32768;

    Lv2Host() : world(lilv_world_new())
    {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(TSP_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, JucePlugin_LV2URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr)
            return;

        // What the description says a host may set: the parameters and their ranges.
        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNode* minimum = lilv_new_uri(world, LV2_CORE__minimum);
        LilvNode* maximum = lilv_new_uri(world, LV2_CORE__maximum);
        LilvNodes* parameters = lilv_plugin_get_value(plugin, writable);
        LILV_FOREACH(nodes, i, parameters)
        {
            const LilvNode* parameter = lilv_nodes_get(parameters, i);
            LilvNode* low = lilv_world_get(world, parameter, minimum, nullptr);
            LilvNode* high = lilv_world_get(world, parameter, maximum, nullptr);
            ranges[lilv_node_as_uri(parameter)] = { lilv_node_as_float(low), lilv_node_as_float(high) };
            lilv_node_free(low);
            lilv_node_free(high);
        }
        lilv_nodes_free(parameters);
        lilv_node_free(writable);
        lilv_node_free(minimum);
        lilv_node_free(maximum);

        mapFeatureData = { &urids, UridTable::mapFunction };
        const int32_t maxBlock = blockSize;
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                      urids.map(LV2_ATOM__Int), &maxBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        maxBlockValue = maxBlock;
        features = { { LV2_URID__map, &mapFeatureData },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        for (auto& f : features)
            featureList.push_back(&f);
        featureList.push_back(nullptr);

        instance = lilv_plugin_instantiate(plugin, 48000.0, featureList.data());
        if (instance == nullptr)
            return;
        lv2_atom_forge_init(&forge, &mapFeatureData);

        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
        controls.resize(ports, 0.0f);
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (lilv_port_is_a(plugin, port, audio))
            {
                audioBuffers.emplace_back(blockSize, 0.0f);
                lilv_instance_connect_port(instance, p, audioBuffers.back().data());
            }
            else if (lilv_port_is_a(plugin, port, control))
            {
                LilvNode* value = nullptr;
                lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
                controls[p] = value != nullptr && ! lilv_port_is_a(plugin, port, output) ? lilv_node_as_float(value)
                                                                                         : 0.0f;
                lilv_node_free(value);
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
            else if (symbol == "in")
                lilv_instance_connect_port(instance, p, controlIn.data());
            else if (symbol == "out")
                lilv_instance_connect_port(instance, p, notifyOut.data());
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(output);
        lilv_instance_activate(instance);
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }

    bool ready() const { return instance != nullptr; }
    const std::map<std::string, ParameterRange>& parameterRanges() const { return ranges; }

    // One block. `asking` is the property of each patch:Get to send ("" asks for
    // everything); `notifyCapacity` what the host gives the notify port. Returns
    // the patch:Set messages the plug-in wrote, and whether every event of the
    // notify port's sequence was whole and inside it.
    std::vector<Answer> runBlock(const std::vector<std::string>& asking, uint32_t notifyCapacity, bool& wellFormed)
    {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(controlIn.data()), eventCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& property : asking)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Get));
            if (! property.empty())
            {
                lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, urids.map(property.c_str()));
            }
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);

        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyOut.data());
        notify->atom.type = urids.map(LV2_ATOM__Chunk);
        notify->atom.size = notifyCapacity;
        lilv_instance_run(instance, blockSize);

        std::vector<Answer> answers;
        wellFormed = notify->atom.type == urids.map(LV2_ATOM__Sequence) &&
                     sizeof(LV2_Atom) + notify->atom.size <= notifyCapacity;
        if (! wellFormed)
            return answers;
        int64_t time = 0;
        for (auto* event = lv2_atom_sequence_begin(&notify->body);
             ! lv2_atom_sequence_is_end(&notify->body, notify->atom.size, event); event = lv2_atom_sequence_next(event))
        {
            const auto end = reinterpret_cast<const uint8_t*>(&event->body) + sizeof(LV2_Atom) + event->body.size;
            wellFormed = wellFormed && end <= reinterpret_cast<const uint8_t*>(notify) + notifyCapacity &&
                         event->time.frames >= time;
            time = event->time.frames;
            if (event->body.type != urids.map(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids.map(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urids.map(LV2_PATCH__property), &property, urids.map(LV2_PATCH__value), &value,
                                0);
            if (property == nullptr || value == nullptr || property->type != urids.map(LV2_ATOM__URID) ||
                value->type != urids.map(LV2_ATOM__Float))
            {
                wellFormed = false;
                continue;
            }
            answers.push_back({ urids.uris[reinterpret_cast<const LV2_Atom_URID*>(property)->body],
                                reinterpret_cast<const LV2_Atom_Float*>(value)->body });
        }
        return answers;
    }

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
    std::map<std::string, ParameterRange> ranges;
    std::vector<std::vector<float>> audioBuffers;
    std::vector<float> controls;
    alignas(8) std::array<uint8_t, eventCapacity> controlIn {};
    alignas(8) std::array<uint8_t, eventCapacity> notifyOut {};
};

const std::string gainUri = JucePlugin_LV2URI ":p2";
const std::string lfoRateUri = JucePlugin_LV2URI ":p4";

float valueOf(const std::vector<Answer>& answers, const std::string& property)
{
    for (const auto& a : answers)
        if (a.property == property)
            return a.value;
    return -1000.0f;
}
}   // namespace

TEST(Lv2PatchRequest, TheHostLearnsTheValuesItAsksFor)
{
    CTSP::settingsFile().deleteFile();
    TempFolder library;
    ASSERT_TRUE(writeTestInstrument(library.file("Quiet.tse"), { .name = "Quiet",
                                                                 .edit =
                                                                     [](TInstrument& i) {
                                                                         i.settings.gainDb = -12.0f;
                                                                         i.settings.lfoRate = 3.5f;
                                                                     } })
                    .wasOk());
    {
        juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
        settings.setValue("TARNOVELUX:QVZ7.instruments", library.get().getFullPathName());
        ASSERT_TRUE(settings.save());
    }

    Lv2Host host;
    ASSERT_TRUE(host.ready()) << "lilv could not instantiate " << TSP_LV2_BUNDLE;
    const auto& ranges = host.parameterRanges();
    ASSERT_TRUE(ranges.count(gainUri) == 1 && ranges.count(lfoRateUri) == 1)
        << "the description lists no Gain or LFO Rate";

    // The instrument loads in the background; the plug-in reports its values
    // once it has. Then nothing changes, and a block with no request hears nothing.
    bool wellFormed = false;
    bool loaded = false;
    for (int block = 0; block < 2000 && ! loaded; ++block)
    {
        loaded = valueOf(host.runBlock({}, Lv2Host::eventCapacity, wellFormed), gainUri) == -12.0f;
        if (! loaded)
            juce::Thread::sleep(5);
    }
    ASSERT_TRUE(loaded) << "the plug-in never reported the instrument's gain";
    for (int block = 0; block < 4; ++block)
        host.runBlock({}, Lv2Host::eventCapacity, wellFormed);
    EXPECT_TRUE(host.runBlock({}, Lv2Host::eventCapacity, wellFormed).empty());

    constexpr size_t everyParameter = SIZE_MAX;
    struct Case
    {
        const char* what;
        std::vector<std::string> asking;
        size_t answers;
    };
    const Case cases[] = {
        { "a request for everything", { "" }, everyParameter },
        { "a request for one parameter", { lfoRateUri }, 1 },
        { "two requests in one block", { gainUri, lfoRateUri }, 2 },
        { "a request for a property the plug-in does not have", { JucePlugin_LV2URI ":nothing" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto answers = host.runBlock(c.asking, Lv2Host::eventCapacity, wellFormed);
        EXPECT_TRUE(wellFormed);
        EXPECT_EQ(answers.size(), c.answers == everyParameter ? ranges.size() : c.answers);
        for (const auto& a : answers)
        {
            const auto range = ranges.find(a.property);
            ASSERT_NE(range, ranges.end()) << a.property << " is no parameter of the description";
            EXPECT_GE(a.value, range->second.minimum) << a.property;
            EXPECT_LE(a.value, range->second.maximum) << a.property;
        }
        if (c.answers == everyParameter || c.answers == 2)
        {
            EXPECT_FLOAT_EQ(valueOf(answers, gainUri), -12.0f);
        }
        if (c.answers != 0)
        {
            EXPECT_NEAR(valueOf(answers, lfoRateUri), 3.5f, 1e-4f);
        }
    }

    // A host with little room for events gets the answers that fit, each whole.
    const auto few = host.runBlock({ "" }, 1024, wellFormed);
    EXPECT_TRUE(wellFormed);
    EXPECT_GT(few.size(), 0u);
    EXPECT_LT(few.size(), ranges.size());
    // The next request is answered in full again.
    EXPECT_EQ(host.runBlock({ "" }, Lv2Host::eventCapacity, wellFormed).size(), ranges.size());
    CTSP::settingsFile().deleteFile();
}

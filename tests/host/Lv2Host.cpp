// The built LV2 bundle in a host made of lilv (see Lv2Host.h).
#include "host/Lv2Host.h"

#include "plugin/CTSP.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <limits>

LV2_URID UridTable::map(const char* uri)
{
    const auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(uris.size()));
    if (added)
        uris.push_back(uri);
    return it->second;
}

LV2_URID UridTable::mapFunction(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<UridTable*>(handle)->map(uri);
}

std::string lv2ParameterUri(const std::string& symbol)
{
    return std::string(JucePlugin_LV2URI) + ":" + symbol;
}

Lv2Library::Lv2Library(const std::vector<Entry>& instruments)
{
    CTSP::settingsFile().deleteFile();
    for (const auto& [name, edit] : instruments)
        ok = ok && writeTestInstrument(folder.file(name + ".tse"), { .name = name, .edit = edit }).wasOk();
    juce::PropertiesFile settings(CTSP::settingsFile(), CTSP::settingsOptions());
    settings.setValue("TARNOVELUX:QVZ7.instruments", folder.get().getFullPathName());
    ok = ok && settings.save();
}

Lv2Library::~Lv2Library()
{
    CTSP::settingsFile().deleteFile();
}

namespace
{
// lilv's answers are nodes the caller frees.
struct Node
{
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    operator const LilvNode*() const { return node; }
};
}   // namespace

Lv2Host::Lv2Host() : world(lilv_world_new())
{
    {
        Node bundle(lilv_new_file_uri(world, nullptr, (std::string(TSP_LV2_BUNDLE) + "/").c_str()));
        lilv_world_load_bundle(world, bundle);
        Node uri(lilv_new_uri(world, JucePlugin_LV2URI));
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    }
    if (plugin == nullptr)
        return;

    {
        Node writableUri(lilv_new_uri(world, LV2_PATCH__writable));
        LilvNodes* properties = lilv_plugin_get_value(plugin, writableUri);
        writable = properties != nullptr ? lilv_nodes_size(properties) : 0;
        lilv_nodes_free(properties);
    }

    mapFeatureData = { &urids, UridTable::mapFunction };
    maxBlockValue = blockSize;
    options = { { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  urids.map(LV2_ATOM__Int), &maxBlockValue },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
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

    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
    Node controlClass(lilv_new_uri(world, LV2_CORE__ControlPort));
    Node output(lilv_new_uri(world, LV2_CORE__OutputPort));
    Node designation(lilv_new_uri(world, LV2_CORE__designation));
    Node toggled(lilv_new_uri(world, LV2_CORE__toggled));
    Node integer(lilv_new_uri(world, LV2_CORE__integer));
    Node enumeration(lilv_new_uri(world, LV2_CORE__enumeration));
    controls.resize(count, 0.0f);
    for (uint32_t p = 0; p < count; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (lilv_port_is_a(plugin, port, audio))
        {
            audioBuffers.emplace_back(blockSize, 0.0f);
            lilv_instance_connect_port(instance, p, audioBuffers.back().data());
        }
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            // A host's control starts at the port's default.
            LilvNode *value = nullptr, *minimum = nullptr, *maximum = nullptr;
            lilv_port_get_range(plugin, port, &value, &minimum, &maximum);
            const auto asFloat = [](LilvNode* n) {
                return n != nullptr ? lilv_node_as_float(n) : std::numeric_limits<float>::quiet_NaN();
            };
            const bool isOutput = lilv_port_is_a(plugin, port, output);
            controls[p] = value != nullptr && ! isOutput ? lilv_node_as_float(value) : 0.0f;
            LilvNodes* designations = lilv_port_get_value(plugin, port, designation);
            if (! isOutput && designations == nullptr)
            {
                Node name(lilv_port_get_name(plugin, port));
                ports.push_back({ p, symbol, lilv_node_as_string(name), asFloat(value), asFloat(minimum),
                                  asFloat(maximum), lilv_port_has_property(plugin, port, toggled),
                                  lilv_port_has_property(plugin, port, integer),
                                  lilv_port_has_property(plugin, port, enumeration) });
                controlBySymbol[symbol] = p;
            }
            lilv_nodes_free(designations);
            lilv_node_free(value);
            lilv_node_free(minimum);
            lilv_node_free(maximum);
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        else if (symbol == "in")
            lilv_instance_connect_port(instance, p, controlIn.data());
        else if (symbol == "out")
            lilv_instance_connect_port(instance, p, notifyOut.data());
    }
    lilv_instance_activate(instance);
}

Lv2Host::~Lv2Host()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    lilv_world_free(world);
}

uint32_t Lv2Host::portCount() const
{
    return plugin != nullptr ? lilv_plugin_get_num_ports(plugin) : 0;
}

float& Lv2Host::control(const std::string& symbol)
{
    return controls.at(controlBySymbol.at(symbol));
}

std::vector<Lv2Answer> Lv2Host::runBlock(const std::vector<std::string>& asking, uint32_t notifyCapacity,
                                         bool& wellFormed)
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

    std::vector<Lv2Answer> answers;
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
        lv2_atom_object_get(object, urids.map(LV2_PATCH__property), &property, urids.map(LV2_PATCH__value), &value, 0);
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

float Lv2Host::askValue(const std::string& symbol)
{
    bool wellFormed = false;
    float value = std::numeric_limits<float>::quiet_NaN();
    for (const auto& a : runBlock({ "" }, eventCapacity, wellFormed))
        if (a.property == lv2ParameterUri(symbol))
            value = a.value;
    return value;
}

namespace
{
const LV2_State_Interface* stateInterface(LilvInstance* instance)
{
    return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

struct StateAccess
{
    Lv2Host::State* state;
    UridTable* urids;
};
}   // namespace

Lv2Host::State Lv2Host::saveState()
{
    State state;
    StateAccess access { &state, &urids };
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                          uint32_t) -> LV2_State_Status {
        auto& a = *static_cast<StateAccess*>(handle);
        (*a.state)[a.urids->uris.at(key)] = { type, std::string(static_cast<const char*>(value), size) };
        return LV2_STATE_SUCCESS;
    };
    const LV2_Feature* none[] = { nullptr };
    if (const auto* iface = stateInterface(instance))
        iface->save(lilv_instance_get_handle(instance), store, &access, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
    return state;
}

bool Lv2Host::restoreState(const State& state)
{
    State copy = state;
    StateAccess access { &copy, &urids };
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void* {
        auto& a = *static_cast<StateAccess*>(handle);
        const auto found = a.state->find(a.urids->uris.at(key));
        if (found == a.state->end())
            return nullptr;
        *size = found->second.second.size();
        *type = found->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.second.data();
    };
    const LV2_Feature* none[] = { nullptr };
    const auto* iface = stateInterface(instance);
    return iface != nullptr &&
           iface->restore(lilv_instance_get_handle(instance), retrieve, &access, 0, none) == LV2_STATE_SUCCESS;
}

bool Lv2Host::restoreProgram(int32_t program)
{
    // What a preset of the plug-in's own description holds.
    State preset;
    preset[std::string(JucePlugin_LV2URI) + ":Program"] = {
        urids.map(LV2_ATOM__Int), std::string(reinterpret_cast<const char*>(&program), sizeof program)
    };
    return restoreState(preset);
}

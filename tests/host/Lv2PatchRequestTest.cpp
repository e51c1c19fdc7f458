// An LV2 host that asks the plug-in for its parameters' values (a patch:Get on
// the control port) learns them: the built LV2 bundle, loaded through lilv as a
// host loads it, answers in the same block with a patch:Set per parameter, under
// the address "<plug-in>:<port symbol>" of the parameter's control port and with
// the instrument's value.
#include "host/Lv2Host.h"
#include "plugin/CTSP.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
struct ParameterRange
{
    float minimum, maximum;
};

const std::string gainUri = JucePlugin_LV2URI ":p2";
const std::string lfoRateUri = JucePlugin_LV2URI ":p4";

float valueOf(const std::vector<Lv2Answer>& answers, const std::string& property)
{
    for (const auto& a : answers)
        if (a.property == property)
            return a.value;
    return -1000.0f;
}
}   // namespace

TEST(Lv2PatchRequest, TheHostLearnsTheValuesItAsksFor)
{
    Lv2Library library({ { "Quiet", [](TInstrument& i) {
                              i.settings.gainDb = -12.0f;
                              i.settings.lfoRate = 3.5f;
                          } } });
    ASSERT_TRUE(library.ready());

    Lv2Host host;
    ASSERT_TRUE(host.ready()) << "lilv could not instantiate " << TSP_LV2_BUNDLE;
    // The parameters are the description's control ports.
    std::map<std::string, ParameterRange> ranges;
    for (const auto& port : host.parameterPorts())
        ranges[lv2ParameterUri(port.symbol)] = { port.minimum, port.maximum };
    ASSERT_TRUE(ranges.count(gainUri) == 1 && ranges.count(lfoRateUri) == 1)
        << "the description lists no Gain or LFO Rate";

    // The instrument loads in the background.
    bool wellFormed = false;
    bool loaded = false;
    for (int block = 0; block < 2000 && ! loaded; ++block)
    {
        loaded = valueOf(host.runBlock({ gainUri }, Lv2Host::eventCapacity, wellFormed), gainUri) == -12.0f;
        if (! loaded)
            juce::Thread::sleep(5);
    }
    ASSERT_TRUE(loaded) << "the plug-in never answered with the instrument's gain";

    // A restored state sets every parameter inside. The plug-in tells no host
    // that did not ask: its parameters are ports, and a patch:Set of a property
    // its description does not declare only makes a host warn.
    ASSERT_TRUE(host.restoreState(host.saveState()));
    size_t unasked = 0;
    for (int block = 0; block < 200; ++block)
    {
        unasked += host.runBlock({}, Lv2Host::eventCapacity, wellFormed).size();
        EXPECT_TRUE(wellFormed);
        juce::Thread::sleep(2);
    }
    EXPECT_EQ(unasked, 0u);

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
}

// The LV2 build's parameters as control ports: what the built bundle's
// description says (read through lilv, as a host reads it) against the
// parameters themselves, and what the instance does with the values a host puts
// on the ports (through lilv, the plug-in's values asked for with patch:Get).
#include "host/Lv2Host.h"
#include "plugin/CLv2ControlPorts.h"
#include "plugin/CTSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// The processor as the LV2 module builds it (its parameter identifiers are the
// LV2 build's own).
std::unique_ptr<CTSP> lv2Processor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<CTSP>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Runs blocks until the plug-in's value of the parameter is `wanted` (the
// instrument loads in the background); true when it got there.
bool waitForValue(Lv2Host& host, const std::string& symbol, float wanted)
{
    for (int block = 0; block < 1000; ++block)
    {
        if (host.askValue(symbol) == wanted)
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}

// Long enough for a small instrument to finish loading with no block run.
void letTheLoadFinish()
{
    juce::Thread::sleep(1000);
}
}   // namespace

TEST(Lv2Description, EveryParameterIsAControlPortAfterTheFrameworksPortsInTheParametersOrder)
{
    Lv2Library library({ Lv2Library::Entry { "Quiet", {} } });
    ASSERT_TRUE(library.ready());
    const auto processor = lv2Processor();
    ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_LV2);
    const auto& parameters = processor->getParameters();

    Lv2Host host;
    ASSERT_TRUE(host.ready()) << "lilv could not instantiate " << TSP_LV2_BUNDLE;
    const auto& ports = host.parameterPorts();
    ASSERT_EQ(ports.size(), static_cast<size_t>(parameters.size()));
    // The framework's ports: audio outputs, control in, notify out, latency,
    // free-wheeling, enabled.
    const auto first = static_cast<uint32_t>(processor->getTotalNumInputChannels() +
                                             processor->getTotalNumOutputChannels() + 5);
    EXPECT_EQ(host.portCount(), first + ports.size());
    // Each parameter shows once: as a port, not also as a patch parameter.
    EXPECT_EQ(host.writableProperties(), 0u);

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr);
        SCOPED_TRACE(parameter->getName(100).toStdString());
        EXPECT_EQ(port.index, first + i);
        EXPECT_EQ(port.symbol, parameter->getParameterID().toStdString());
        EXPECT_EQ(port.name, parameter->getName(1024).toStdString());
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ(port.minimum, range.start);
        EXPECT_EQ(port.maximum, range.end);
        EXPECT_EQ(port.defaultValue, parameter->convertFrom0to1(parameter->getDefaultValue()));
        EXPECT_EQ(port.toggled, parameter->isBoolean());
        const auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
        EXPECT_EQ(port.enumeration, choice != nullptr);
        if (choice != nullptr)
        {
            EXPECT_TRUE(port.integer);
            EXPECT_EQ(port.maximum, static_cast<float>(choice->choices.size() - 1));
        }
    }
}

// A host sets its ports from a session before it runs the plug-in, restores the
// plug-in's state, picks presets and automates. The port's value reaches the
// parameter when the host changes it, and only then: a port still holding an
// older value never undoes what a program change or a restored state set.
TEST(Lv2ControlPorts, AHostsChangeReachesTheParameterAndAChangeMadeInsideIsNotUndone)
{
    Lv2Library library({ { "Alpha", [](TInstrument& i) { i.settings.gainDb = -12.0f; } },
                         { "Beta", [](TInstrument& i) { i.settings.gainDb = -3.0f; } } });
    ASSERT_TRUE(library.ready());
    Lv2Host host;
    ASSERT_TRUE(host.ready()) << "lilv could not instantiate " << TSP_LV2_BUNDLE;
    const std::string gain = "p2";

    // Values the host holds before the first block are its own (here not even
    // the description's default): the first block takes them as they are.
    host.control(gain) = -40.0f;
    letTheLoadFinish();
    EXPECT_EQ(host.askValue(gain), -12.0f) << "the first block applied the host's value over the instrument's";

    // A change of the host's reaches the parameter.
    host.control(gain) = -20.0f;
    EXPECT_EQ(host.askValue(gain), -20.0f);

    // A program change inside: the port still holds -20 and must not undo it.
    ASSERT_TRUE(host.restoreProgram(1));
    ASSERT_TRUE(waitForValue(host, gain, -3.0f)) << "the program change never reached the parameter";
    for (int block = 0; block < 20; ++block)
        ASSERT_EQ(host.askValue(gain), -3.0f) << "block " << block << " after the program change";

    // A session reopened: the host sets its ports from the session (a value
    // that differs from the plug-in's restored state here), then restores the
    // plug-in's state. The restored state is what plays.
    const auto saved = host.saveState();
    host.control(gain) = -30.0f;
    EXPECT_EQ(host.askValue(gain), -30.0f);
    host.control(gain) = -33.0f;
    ASSERT_TRUE(host.restoreState(saved));
    letTheLoadFinish();
    for (int block = 0; block < 5; ++block)
        ASSERT_EQ(host.askValue(gain), -3.0f) << "block " << block << " after the restored state";

    // The host's next change reaches the parameter again.
    host.control(gain) = -25.0f;
    EXPECT_EQ(host.askValue(gain), -25.0f);
}

// A host builds its side of the instance (the framework's client and the LV2
// entry add their listeners) on its own thread while the processor's first load
// ends on the loader's. The values every load shows reach the ports' notes, for
// the editor to write, without the loader walking the framework's listener list
// while a host thread adds to it (a data race that ThreadSanitizer stops on).
TEST(Lv2ControlPorts, EveryValueALoadShowsIsNotedForTheEditorWhileTheHostAddsListeners)
{
    Lv2Library library({ { "Alpha", [](TInstrument& i) { i.settings.gainDb = -12.0f; } },
                         { "Beta", [](TInstrument& i) { i.settings.gainDb = -3.0f; } } });
    ASSERT_TRUE(library.ready());
    struct Quiet : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } listeners[64];

    const auto processor = lv2Processor();
    CLv2ControlPorts ports(*processor, 0);
    for (int round = 0; round < 20; ++round)
        for (auto& listener : listeners)
        {
            processor->addListener(&listener);
            processor->removeListener(&listener);
        }
    ASSERT_TRUE(processor->waitForLoader(10000));

    // A program change: every parameter is noted, and the note is taken once.
    for (size_t i = 0; i < ports.size(); ++i)
        ports.takeNote(i);
    processor->setCurrentProgram(1);
    ASSERT_TRUE(processor->waitForLoader(10000));
    for (size_t i = 0; i < ports.size(); ++i)
    {
        EXPECT_TRUE(ports.takeNote(i).valueChanged) << "parameter " << i;
        EXPECT_FALSE(ports.takeNote(i).valueChanged) << "parameter " << i;
    }
    const auto& parameters = processor->getParameters();
    for (size_t i = 0; i < ports.size(); ++i)
        if (parameters[static_cast<int>(i)]->getName(100) == "Gain")
            EXPECT_EQ(ports.portValue(i), -3.0f);
}

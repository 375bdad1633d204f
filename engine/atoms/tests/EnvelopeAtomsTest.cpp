// The envelope atoms as a device runs them: each record builds its processor type from its ports, one per voice,
// the analog one the DSP processors' envelope; and in a device of four voices fed by the note voice expander,
// each voice's envelope follows its own gate through the atom node, and stopping one voice leaves the others.
#include "engine/atoms/AhdsrAtomProcessor.h"
#include "engine/atoms/EnvelopeAtoms.h"
#include "engine/atoms/ExponentialDecayAtomProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/processors/AnalogAdsrProcessor.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/SignalPort.h"
#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "orrery/core/EnumAttributeDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;

constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 64;

SmartPtr<core::Port> newPort(const char* className)
{
    SmartPtr<core::Port> port = test::newObject<core::Port>((std::string("kestrel_core.") + className).c_str());
    if (dynamic_cast<core::SignalPort*>(port.get()) != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, &core::ChannelCount::MONO);
    }
    return port;
}

/// A new atom of the class with ports of the classes given, in order.
SmartPtr<core::Atom> newAtom(const char* className, const std::vector<const char*>& inports,
                             const std::vector<const char*>& outports)
{
    const std::string qualifiedName = std::string("kestrel_common_atoms.") + className;
    SmartPtr<core::Atom> atom = test::newObject<core::Atom>(qualifiedName.c_str());
    for (const char* port : inports) {
        atom->insertIntoInPorts(newPort(port).get(), atom->getInPortsCount());
    }
    for (const char* port : outports) {
        atom->insertIntoOutPorts(newPort(port).get(), atom->getOutPortsCount());
    }
    return atom;
}

SmartPtr<core::Atom> newAhdsrAtom()
{
    return newAtom("ahdsr_atom",
                   {"note_trigger_port", "audio_port", "audio_port", "audio_port", "audio_port", "audio_port",
                    "audio_port", "audio_port", "audio_port"},
                   {"audio_port", "boolean_port"});
}

struct Processors {
    std::unique_ptr<core::ProcessorDescription> description;
    std::unique_ptr<core::ProcessorList> list;

    Processors() = default;
    Processors(Processors&&) = default;
    ~Processors()
    {
        if (list != nullptr) {
            for (engine::Processor* processor : *list) {
                delete processor;
            }
        }
    }
};

Processors processorsOf(core::Atom& atom)
{
    Processors made;
    made.description.reset(atom.makeProcessorDescription());
    made.list.reset(atom.createProcessors(*made.description));
    return made;
}

std::unique_ptr<engine::AudioOutport> constantInput(float value)
{
    auto outport = std::make_unique<engine::AudioOutport>(FRAMES, 1);
    outport->getBuffer()->setConstant(value);
    return outport;
}

TEST(EnvelopeAtomsTest, EachRecordBuildsItsProcessorTypeFromItsPorts)
{
    const engine::tests::TestEngine engine(FRAMES, RATE);
    const struct {
        const char* className;
        std::vector<const char*> inports;
        std::vector<const char*> outports;
        const char* typeName;
    } rows[] = {
        {"ahdsr_atom",
         {"note_trigger_port", "audio_port", "audio_port", "audio_port", "audio_port", "audio_port", "audio_port",
          "audio_port", "audio_port"},
         {"audio_port", "boolean_port"},
         typeid(AhdsrAtomProcessor).name()},
        {"analog_adsr_atom",
         {"boolean_port", "audio_port", "audio_port", "audio_port", "audio_port"},
         {"audio_port", "boolean_port"},
         "N6engine19AnalogAdsrProcessorE"},
        {"exponential_decay_atom",
         {"decimal_port", "audio_port", "audio_port"},
         {"audio_port"},
         typeid(ExponentialDecayAtomProcessor).name()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        const SmartPtr<core::Atom> atom = newAtom(row.className, row.inports, row.outports);
        ASSERT_NE(atom->getProcessorCreator(), nullptr);
        EXPECT_STREQ(atom->getProcessorCreator()->getTypeName(), row.typeName);
        const Processors processors = processorsOf(*atom);
        ASSERT_EQ(processors.list->size(), 1u);
        engine::Processor* processor = processors.list->front();
        EXPECT_STREQ(typeid(*processor).name(), row.typeName);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor) % 64, 0u);
        EXPECT_EQ(processor->getNumInports(), row.inports.size());
        EXPECT_EQ(processor->getNumOutports(), row.outports.size());
        processor->refreshProcessFunc();
        EXPECT_FALSE(processor->getProcessFunc().isNull());
    }
}

TEST(EnvelopeAtomsTest, TheAnalogEnvelopeAtomsProcessorRendersAGate)
{
    const engine::tests::TestEngine engine(FRAMES, RATE);
    const SmartPtr<core::Atom> atom =
        newAtom("analog_adsr_atom", {"boolean_port", "audio_port", "audio_port", "audio_port", "audio_port"},
                {"audio_port", "boolean_port"});
    const Processors processors = processorsOf(*atom);
    engine::Processor& envelope = *processors.list->front();
    engine::DiscreteParameterOutport gate(engine::createEventBuffer(26, 4));
    gate.getEvents<engine::BoolEvent>()->add({0, 1});
    const auto times = constantInput(0.3f);
    const auto sustain = constantInput(0.5f);
    envelope.connectInport(0, &gate);
    for (std::uint32_t inport = 1; inport <= 4; ++inport) {
        envelope.connectInport(inport, inport == 3 ? sustain.get() : times.get());
    }
    envelope.refreshProcessFunc();
    ASSERT_FALSE(envelope.getProcessFunc().isNull());
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = FRAMES;
    const auto& level = *static_cast<engine::AudioOutport*>(envelope.getOutport(0))->getBuffer();
    const auto& active = *static_cast<engine::EventOutport*>(envelope.getOutport(1))->getEvents<engine::BoolEvent>();
    float previous = 0.0f;
    for (int block = 0; block < 4; ++block) {
        envelope.getProcessFunc()(&context);
        gate.beginBlock();
        EXPECT_GT(level.getSamples()[FRAMES - 1], previous) << block;
        previous = level.getSamples()[FRAMES - 1];
        if (block == 0) {
            ASSERT_GE(active.getCount(), 2u);
            EXPECT_EQ(active[active.getCount() - 1].value, 1);
        }
    }
}

TEST(EnvelopeAtomsTest, EachVoiceFollowsItsOwnGateThroughTheAtomNodeAndStopsAlone)
{
    constexpr std::uint32_t VOICES = 4;
    engine::NoteVoiceSettings settings;
    settings.voiceMode = 0;
    settings.voiceLimit = VOICES;
    engine::tests::NoteVoiceRig rig(VOICES, settings, true, FRAMES);
    rig.context.sampleRate = RATE;
    rig.context.inverseSampleRate = 1.0 / RATE;

    const auto contents = test::newObject<core::DeviceContents>("kestrel_core.device_contents");
    contents->setAllocatedVoices(VOICES);
    const auto componentSettings = test::newObject<core::ComponentSettings>("kestrel_core.component_settings");
    componentSettings->setIsEffectivelyPolyphonic(true);
    const SmartPtr<core::Atom> atom = newAhdsrAtom();
    atom->setSettings(componentSettings.get());
    contents->insertIntoChildComponents(atom.get(), 0);
    Processors made = processorsOf(*atom);
    ASSERT_EQ(made.list->size(), VOICES);
    const engine::ProcessorPortLayout layout = made.description->portLayout();
    core::AtomNode node;
    node.setVoiceCount(VOICES);
    core::ProcessorsArguments arguments(made.description.release(), made.list.release());
    node.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);

    // Beside each voice, a lone envelope on the same gate: the voice's twin.
    std::vector<std::unique_ptr<engine::Processor>> twins;
    const std::vector<float> values = {0.002f, 0.5f, 0.0005f, 0.001f, -0.5f, 0.6f, 0.002f, 1.0f};
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
    for (const float value : values) {
        inputs.push_back(constantInput(value));
    }
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        const engine::Outport* gate =
            rig.expander->getVoiceOutport(engine::NoteVoiceExpanderProcessor::GATE_KIND, voice);
        node.connectVoiceInport(0, voice, gate);
        twins.emplace_back(engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(layout));
        twins.back()->connectInport(0, gate);
        for (std::uint32_t k = 0; k < inputs.size(); ++k) {
            twins.back()->connectInport(k + 1, inputs[k].get());
        }
        twins.back()->refreshProcessFunc();
    }
    for (std::uint32_t k = 0; k < inputs.size(); ++k) {
        node.connectInport(k + 1, inputs[k].get());
    }
    node.updateProcessFunc(nullptr);
    ASSERT_FALSE(node.getProcessFunc().isNull());

    const auto envelopeOf = [&](std::uint32_t voice) {
        return static_cast<engine::AudioOutport*>(node.getVoiceOutport(0, voice))->getBuffer();
    };
    const auto stateOf = [&](std::uint32_t voice) {
        return static_cast<const AhdsrAtomProcessor*>(node.getProcessors()[voice])->getState();
    };
    const std::vector<std::vector<engine::NoteEvent>> blocks = {
        {engine::tests::noteOn(0, 60)}, {engine::tests::noteOn(10, 64)}, {}, {engine::tests::noteOff(5, 60)}, {},
        {}, {}, {}};
    std::vector<bool> sounded(VOICES, false);
    std::uint32_t stopped = VOICES;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        SCOPED_TRACE(block);
        if (block == 5) {
            // The voice of the held note.
            for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                stopped = stateOf(voice).stage == AhdsrAtomProcessor::Stage::SUSTAIN ? voice : stopped;
            }
            ASSERT_LT(stopped, VOICES);
            node.stopVoice(stopped);
            twins[stopped]->stop();
            const auto& active =
                *static_cast<engine::EventOutport*>(node.getVoiceOutport(1, stopped))->getEvents<engine::BoolEvent>();
            ASSERT_EQ(active.getCount(), 2u);
            EXPECT_EQ(active[1].time, 0);
            EXPECT_EQ(active[1].value, 0);
        }
        rig.run(blocks[block]);
        node.getProcessFunc()(&rig.context);
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            twins[voice]->getProcessFunc()(&rig.context);
            const engine::AudioBuffer& twin =
                *static_cast<engine::AudioOutport*>(twins[voice]->getOutport(0))->getBuffer();
            const engine::AudioBuffer& mine = *envelopeOf(voice);
            ASSERT_EQ(mine.isConstant(), twin.isConstant()) << voice;
            const std::size_t bytes = sizeof(float) * (mine.isConstant() ? 1 : FRAMES);
            EXPECT_EQ(std::memcmp(mine.getSamples(), twin.getSamples(), bytes), 0) << voice;
            sounded[voice] = sounded[voice] || mine.getSamples()[mine.isConstant() ? 0 : FRAMES - 1] != 0.0f;
        }
    }
    EXPECT_EQ(std::count(sounded.begin(), sounded.end(), true), 2) << "two notes on two voices";
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        EXPECT_EQ(stateOf(voice).stage, AhdsrAtomProcessor::Stage::IDLE) << voice << ": released, stopped or free";
        EXPECT_FALSE(stateOf(voice).active) << voice;
    }
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms

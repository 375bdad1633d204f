// The polyphonic note-voice atom's processor and node inside a device's root module: the voice table follows the
// voices the notes start and fade, the settings messages reach the voice choice, the glide time sets the glide, the
// device wakes for true mono, and the voices in use reach the shared-memory slot.
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/model/core/DecimalValueAtom.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
using engine::tests::noteOff;
using engine::tests::noteOn;
using engine::tests::pedal;
using Kind = engine::NoteVoiceExpanderProcessor::Kind;

constexpr std::uint32_t FRAMES = 64;
constexpr double RATE = 48000.0;

/// A device's root module, for its voice table; it counts the wake-ups asked of it.
class CountingModule final : public core::RootGenericModuleNode {
public:
    explicit CountingModule(std::uint32_t voices) { setVoiceCount(voices); }

    void requestWakeUp() override
    {
        ++wakeUps;
        RootGenericModuleNode::requestWakeUp();
    }

    int wakeUps = 0;

private:
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// The atom's node under a module of voices, its processor built for them, its slot a local int32.
struct VoiceRig {
    explicit VoiceRig(const PolyphonicNoteVoiceSettings& settings, std::uint32_t voices = 4,
                      core::DecimalValueAtomNode* glide = nullptr, bool withModule = true, bool withHelper = true)
        : engine(static_cast<std::int32_t>(FRAMES), RATE), module(voices),
          helper(withHelper ? new core::EngineSharedMemoryHelperNode(nullptr) : nullptr),
          node(nullptr, glide, helper.get(), nullptr)
    {
        if (helper != nullptr) {
            helper->setSlotAddress(&slot);
        }
        if (withModule) {
            node.setOwner(&module);
            node.setVoiceTable(&module.getVoiceTable());
        }
        node.setVoiceCount(voices);
        install(settings, voices);
        node.connectInport(0, &source.outport);
        node.updateProcessFunc(nullptr);
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
    }
    ~VoiceRig() { core::RetiredProcessors::instance().deleteRetired(); }

    void install(const PolyphonicNoteVoiceSettings& settings, std::uint32_t voices)
    {
        auto* description = new core::ProcessorDescription();
        const std::int32_t inports[] = {12};
        const std::int32_t outports[] = {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0};
        description->inportKinds = core::PortKinds(inports, 1);
        description->outportKinds = core::PortKinds(outports, 11);
        description->creator = &engine::ProcessorCreatorSingleton<PolyphonicNoteVoiceProcessor>::instance();
        auto* made = static_cast<PolyphonicNoteVoiceProcessor*>(
            description->creator->create(description->portLayout(), {static_cast<std::int32_t>(voices), 0}));
        made->setSettings(settings);
        auto* processors = new core::ProcessorList{made};
        core::ProcessorsArguments arguments(description, processors);
        node.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    }

    PolyphonicNoteVoiceProcessor& processor()
    {
        return *static_cast<PolyphonicNoteVoiceProcessor*>(node.getProcessors().front());
    }

    void run(const std::vector<NoteEvent>& events)
    {
        source.set(events);
        node.runIfChosen(&context);
    }

    void send(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        node.handleMessage(id, &arguments);
    }
    void sendBool(std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        node.handleMessage(id, &arguments);
    }

    /// The voice table's states, one digit per voice.
    std::string states() const
    {
        std::string text;
        for (std::uint32_t voice = 0; voice < module.getVoiceTableSize(); ++voice) {
            text += std::to_string(module.getVoiceTable().getState(voice));
        }
        return text;
    }

    const engine::EventBuffer<engine::NoteTriggerEvent>& gates(std::uint32_t voice)
    {
        return *static_cast<engine::EventOutport*>(node.getVoiceOutport(Kind::GATE_KIND, voice))
                    ->getEvents<engine::NoteTriggerEvent>();
    }
    float first(Kind kind, std::uint32_t voice)
    {
        return static_cast<engine::AudioOutport*>(node.getVoiceOutport(kind, voice))->getBuffer()->getSamples()[0];
    }

    engine::tests::TestEngine engine;
    CountingModule module;
    std::int32_t slot = -1;
    std::unique_ptr<core::EngineSharedMemoryHelperNode> helper;
    PolyphonicNoteVoiceNode node;
    engine::tests::NoteSource source;
    engine::Context context;
};

PolyphonicNoteVoiceSettings polyphonic(std::int32_t limit)
{
    PolyphonicNoteVoiceSettings settings;
    settings.requestedVoices = 4;
    settings.softVoiceLimit = limit;
    return settings;
}

TEST(PolyphonicNoteVoiceTest, VoiceTableFollowsEachNoteScript)
{
    struct Script {
        const char* name;
        PolyphonicNoteVoiceSettings settings;
        std::vector<std::vector<NoteEvent>> blocks;
        const char* states;
        std::vector<std::int32_t> slots;
    };
    PolyphonicNoteVoiceSettings sameKeyKept = polyphonic(4);
    sameKeyKept.stealSameKey = false;
    PolyphonicNoteVoiceSettings stacked = polyphonic(4);
    stacked.voiceStacking = 2;
    const std::vector<Script> scripts = {
        {"in order", polyphonic(4), {{noteOn(0, 60), noteOn(1, 62)}, {noteOn(2, 64)}}, "1110", {2, 3}},
        {"a note past the limit steals the oldest", polyphonic(3),
         {{noteOn(0, 60), noteOn(0, 62), noteOn(0, 64)}, {noteOn(5, 65)}}, "3111", {3, 4}},
        {"steal_same_key", polyphonic(4), {{noteOn(0, 60)}, {noteOn(3, 60)}}, "31", {1, 2}},
        {"same key kept", sameKeyKept, {{noteOn(0, 60)}, {noteOn(3, 60)}}, "11", {1, 2}},
        {"soft_voice_limit", polyphonic(2), {{noteOn(0, 60), noteOn(1, 62)}, {noteOn(2, 64)}}, "311", {2, 3}},
        {"stacking 2", stacked, {{noteOn(0, 60)}}, "11", {2}},
        {"sustain holds the note-off", polyphonic(4), {{pedal(0, true), noteOn(1, 60)}, {noteOff(2, 60)}}, "1",
         {1, 1}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        VoiceRig rig(script.settings);
        for (std::size_t block = 0; block < script.blocks.size(); ++block) {
            rig.run(script.blocks[block]);
            EXPECT_EQ(rig.slot, script.slots[block]) << "block " << block;
        }
        EXPECT_EQ(rig.states().substr(0, std::string(script.states).size()), script.states);
        EXPECT_EQ(rig.states().find_first_not_of('0', std::string(script.states).size()), std::string::npos);
    }
}

TEST(PolyphonicNoteVoiceTest, StolenVoiceFadesFromTheNoteFrameAndReturnsOnceFreed)
{
    VoiceRig rig(polyphonic(3));
    rig.run({noteOn(0, 60), noteOn(0, 62), noteOn(0, 64)});
    rig.run({noteOn(5, 65)});
    ASSERT_EQ(rig.states(), "3111");
    EXPECT_EQ(rig.module.getVoiceTable().getStartOffset(0), -5);
    EXPECT_TRUE(rig.module.getVoiceTable().isHeld(0));
    ASSERT_GE(rig.gates(3).getCount(), 1u);
    EXPECT_EQ(rig.gates(3)[rig.gates(3).getCount() - 1u].key, 65);

    // The voice combiner ends the fade; the next note steals the oldest playing voice and takes the freed one.
    rig.module.setVoiceState(0, core::VoiceTable::FREE);
    rig.run({});
    rig.run({noteOn(7, 67)});
    EXPECT_EQ(rig.states(), "1311");
    EXPECT_EQ(rig.module.getVoiceTable().getStartOffset(0), 0);
    EXPECT_EQ(rig.module.getVoiceTable().getStartOffset(1), -7);
    ASSERT_GE(rig.gates(0).getCount(), 1u);
    EXPECT_EQ(rig.gates(0)[rig.gates(0).getCount() - 1u].key, 67);
}

TEST(PolyphonicNoteVoiceTest, StackedVoicesSpreadFromMinusOneToOne)
{
    PolyphonicNoteVoiceSettings stacked = polyphonic(4);
    stacked.voiceStacking = 2;
    VoiceRig rig(stacked);
    rig.run({noteOn(0, 60)});
    EXPECT_EQ(rig.first(Kind::UNISON_SPREAD_KIND, 0), -1.0f);
    EXPECT_EQ(rig.first(Kind::UNISON_SPREAD_KIND, 1), 1.0f);
    EXPECT_EQ(rig.gates(0).getCount(), 1u);
    EXPECT_EQ(rig.gates(1).getCount(), 1u);
}

TEST(PolyphonicNoteVoiceTest, SustainPedalReleasesTheHeldNoteOff)
{
    VoiceRig rig(polyphonic(4));
    rig.run({pedal(0, true), noteOn(1, 60)});
    rig.run({noteOff(2, 60)});
    EXPECT_EQ(rig.gates(0).getCount(), 0u);
    rig.run({pedal(3, false)});
    ASSERT_EQ(rig.gates(0).getCount(), 1u);
    EXPECT_EQ(rig.gates(0)[0].gate, 0);
}

TEST(PolyphonicNoteVoiceTest, MessagesReachTheSettings)
{
    VoiceRig rig(polyphonic(4));
    using M = PolyphonicNoteVoiceProcessor;
    rig.send(M::RETRIGGER_MODE, 1);
    EXPECT_TRUE(rig.processor().getSettings().retriggerOnNoteOn);
    EXPECT_FALSE(rig.processor().getSettings().retriggerAlways);
    rig.send(M::RETRIGGER_MODE, 0);
    EXPECT_FALSE(rig.processor().getSettings().retriggerOnNoteOn);
    EXPECT_FALSE(rig.processor().getSettings().retriggerAlways);
    rig.send(M::RETRIGGER_MODE, 2);
    rig.send(M::VOICE_STACKING, 3);
    rig.send(M::SOFT_VOICE_LIMIT, 2);
    rig.sendBool(M::LEGATO_GLIDE, true);
    rig.sendBool(M::STEAL_SAME_KEY, false);
    rig.send(M::VOICE_PRIORITY, 2);
    rig.send(M::STEAL_FADE_TIME, 500);
    // A message without its value, and an unknown one, change nothing.
    rig.node.handleMessage(M::SOFT_VOICE_LIMIT, nullptr);
    rig.send(99, 7);

    const PolyphonicNoteVoiceSettings& settings = rig.processor().getSettings();
    EXPECT_TRUE(settings.retriggerOnNoteOn && settings.retriggerAlways);
    EXPECT_EQ(settings.voiceStacking, 3);
    EXPECT_EQ(settings.softVoiceLimit, 2);
    EXPECT_TRUE(settings.legatoGlide);
    EXPECT_FALSE(settings.stealSameKey);
    EXPECT_EQ(settings.voicePriority, 2);
    EXPECT_EQ(settings.stealFadeTime, 500);
    const engine::NoteVoiceSettings& expander = rig.processor().NoteVoiceExpanderProcessor::getSettings();
    EXPECT_EQ(expander.unisonCount, 3);
    EXPECT_EQ(expander.voiceLimit, 2);
    EXPECT_TRUE(expander.glideLegatoOnly);
    EXPECT_FALSE(expander.sameKeyStops);
}

TEST(PolyphonicNoteVoiceTest, TrueMonoWakesTheDevice)
{
    PolyphonicNoteVoiceSettings mono;
    PolyphonicNoteVoiceSettings alternating;
    alternating.alternatingVoices = true;
    {
        VoiceRig rig(mono, 2);
        EXPECT_EQ(rig.module.wakeUps, 1) << "installing the processor";
        // The single voice plays from the first block, note or none.
        rig.run({});
        EXPECT_EQ(rig.states(), "10");
    }
    VoiceRig rig(alternating, 2);
    EXPECT_EQ(rig.module.wakeUps, 0);
    using M = PolyphonicNoteVoiceProcessor;
    rig.send(M::VOICE_STACKING, 2);
    rig.send(M::REQUESTED_VOICES, 1);
    EXPECT_EQ(rig.module.wakeUps, 0);
    rig.sendBool(M::ALTERNATING_VOICES, false);
    EXPECT_EQ(rig.module.wakeUps, 1);
    rig.send(M::VOICE_STACKING, 1);
    EXPECT_EQ(rig.module.wakeUps, 2);
    rig.send(M::REQUESTED_VOICES, 1);
    EXPECT_EQ(rig.module.wakeUps, 3);
    rig.send(M::REQUESTED_VOICES, 2);
    EXPECT_EQ(rig.module.wakeUps, 3);
}

TEST(PolyphonicNoteVoiceTest, GlideTimeSetsTheIncrementAndGlideOff)
{
    core::installDecimalValueNodeFactories();
    struct Case {
        double seconds;
        float glideSeconds;
        bool glideOff;
    };
    for (const Case& row : {Case{0.0, 0.001f, true}, Case{0.0005, 0.001f, true}, Case{0.002, 0.002f, false}}) {
        SCOPED_TRACE(row.seconds);
        auto atom = test::newObject<core::DecimalValueAtom>("kestrel_core.decimal_value_atom");
        atom->setValue(row.seconds);
        auto* glide = atom->createNode<core::DecimalValueAtomNode>();
        {
            VoiceRig rig(polyphonic(4), 4, glide);
            rig.run({noteOn(0, 60)});
            EXPECT_FLOAT_EQ(rig.processor().getGlideIncrement(), 1.0f / (row.glideSeconds * static_cast<float>(RATE)));
            EXPECT_EQ(rig.processor().isGlideOff(), row.glideOff);
        }
        // Made without an engine, the node is the test's to delete.
        delete glide;
    }
    // Neither a glide time nor a helper: no glide, nothing published.
    VoiceRig missing(polyphonic(4), 4, nullptr, true, false);
    missing.run({noteOn(0, 60)});
    EXPECT_EQ(missing.slot, -1);
    EXPECT_FLOAT_EQ(missing.processor().getGlideIncrement(), 1.0f / (0.001f * static_cast<float>(RATE)));
    EXPECT_TRUE(missing.processor().isGlideOff());
}

TEST(PolyphonicNoteVoiceTest, WithoutModuleVoicesStayInUseAndNothingIsMarked)
{
    VoiceRig rig(polyphonic(2), 2, nullptr, false);
    rig.run({noteOn(0, 60), noteOn(0, 62)});
    rig.run({noteOn(1, 64)});
    // Nothing is playing as far as the voice choice can tell, so nothing is stolen: the third note goes round.
    EXPECT_EQ(rig.slot, 2);
    EXPECT_EQ(rig.states(), "00");
    ASSERT_EQ(rig.gates(0).getCount(), 2u);
    EXPECT_EQ(rig.gates(0)[1].key, 64);
}

TEST(PolyphonicNoteVoiceTest, BlocksDoNotAllocate)
{
    core::installDecimalValueNodeFactories();
    auto atom = test::newObject<core::DecimalValueAtom>("kestrel_core.decimal_value_atom");
    atom->setValue(0.05);
    auto* glide = atom->createNode<core::DecimalValueAtomNode>();
    {
        PolyphonicNoteVoiceSettings stacked = polyphonic(3);
        stacked.voiceStacking = 2;
        VoiceRig rig(stacked, 8, glide);
        const std::vector<std::vector<NoteEvent>> blocks = {
            {noteOn(0, 60), noteOn(2, 64)}, {noteOn(3, 67), noteOff(9, 60)}, {pedal(1, true), noteOff(4, 64)},
            {pedal(5, false), engine::tests::choke(8, 67)}, {}};
        rig.run(blocks[0]);
        for (const auto& block : blocks) {
            rig.source.set(block);
            const engine::tests::AllocationCounter counter;
            rig.node.runIfChosen(&rig.context);
            EXPECT_EQ(counter.getCount(), 0u);
        }
    }
    delete glide;
}

} // namespace
} // namespace kst::common_atoms

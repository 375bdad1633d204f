// The classic oscillator in a device contents the scripted front end serves over real TCP, four voices of it with
// three unison voices each, run by the real node manager and a test audio thread at 48 kHz in 256-frame blocks.
// Each engine here is made as an engine process starts (its own test engine, "audio" pool, node manager and
// session, the shared random generator at its start-up seed), so that engines made one after another in this
// process stand for engine processes started one after another: the same document renders the same blocks in
// each, whether the contents run the voices one after another or spread them over the pool, and the voices of one
// device start with phases of their own.
#include "engine/atoms/SurgeClassicOscillatorAtom.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "platform/libc/Rand.h"

#include "base/core/ThreadPool.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::RootGenericModuleNode;
using orrery::core::ModelObject;

constexpr std::uint32_t OSCILLATOR_FRAMES = 256;
constexpr std::int32_t OSCILLATOR_HOLDER = 1;
constexpr std::int32_t OSCILLATOR_CONTENTS = 10;
/// Its ports follow its id; its settings and connections follow OSCILLATOR_WIRING.
constexpr std::int32_t OSCILLATOR = 20;
constexpr std::int32_t OSCILLATOR_WIRING = 40;
/// The trigger atom whose events would reset the oscillator; nothing fires it, so the phases stay the random ones.
constexpr std::int32_t RESET_TRIGGER = 60;
constexpr std::int32_t DEVICE_VOICES = 4;
/// The first blocks of every voice, compared bit for bit.
constexpr std::uint32_t RENDERED_BLOCKS = 8;
/// What the process generator starts from when an engine process starts.
constexpr std::uint32_t START_UP_SEED = 1;

/// Pitch 57 with a detune of 0.1 semitones, three unison voices, widths 0.5, each read from its unconnected
/// inport's constant; the reset from the trigger; polyphonic, so each of the contents' voices runs a processor of
/// its own.
SmartPtr<ModelObject> newOscillator(orrery::core::Model& model, ModelObject& trigger)
{
    SmartPtr<ModelObject> created(
        model.getClass("kestrel_common_atoms.surge_classic_oscillator_atom")->newInstance());
    created->initializeProperties();
    created->setObjectId(OSCILLATOR);
    auto& atom = dynamic_cast<common_atoms::SurgeClassicOscillatorAtom&>(*created);
    std::int32_t id = OSCILLATOR;
    for (int k = 0; k < 7; ++k) {
        atom.insertIntoInPorts(newSignalPort(model, "audio_port", ++id, &core::ChannelCount::MONO).get(),
                               atom.getInPortsCount());
    }
    atom.insertIntoInPorts(newSignalPort(model, "integer_port", ++id).get(), atom.getInPortsCount());
    atom.insertIntoInPorts(newSignalPort(model, "trigger_port", ++id).get(), atom.getInPortsCount());
    atom.insertIntoOutPorts(newSignalPort(model, "audio_port", ++id, &core::ChannelCount::STEREO).get(), 0);

    std::vector<Wire> wires;
    for (const double value : {57.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.1, 3.0}) {
        wires.push_back({nullptr, value});
    }
    wires.push_back({&trigger, 0.0});
    wire(model, atom, OSCILLATOR_WIRING, wires, true);
    return created;
}

SmartPtr<FamilyHolder> newOscillatorDocument(orrery::core::Model& model)
{
    return newHolderOf(model, OSCILLATOR_HOLDER, {{"device_contents", OSCILLATOR_CONTENTS}}, [&](ModelObject& object) {
        auto& contents = dynamic_cast<core::DeviceContents&>(object);
        contents.setAllocatedVoices(DEVICE_VOICES);
        const auto trigger = newCoreObject<core::Component>(model, "trigger_atom", RESET_TRIGGER);
        trigger->insertIntoOutPorts(newSignalPort(model, "trigger_port", RESET_TRIGGER + 1).get(), 0);
        const SmartPtr<ModelObject> oscillator = newOscillator(model, *trigger);
        std::size_t place = 0;
        for (ModelObject* component : {static_cast<ModelObject*>(trigger.get()), oscillator.get()}) {
            contents.insertIntoChildComponents(component, place);
            contents.insertIntoComponentsToExecute(component, place++);
        }
    });
}

/// One engine, as an engine process starts: its own engine with an "audio" pool of workers, node manager and
/// front-end session serving the document.
class OscillatorEngine {
public:
    explicit OscillatorEngine(std::size_t workers)
    {
        platform::srand(START_UP_SEED);
        mEngine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", workers, base::core::Thread::NORMAL));
        // The oscillator takes the plain atom node its processors need.
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        mContext.blockFrames = OSCILLATOR_FRAMES;
        mContext.sampleRate = 48000.0;
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            mContents = dynamic_cast<RootGenericModuleNode*>(
                core::EngineObject::initializedNodeOf(&mFamily->object(OSCILLATOR_CONTENTS)));
            mOscillator = dynamic_cast<core::AtomNode*>(mFamily->object<core::EngineObject>(OSCILLATOR).getNode());
        });
    }
    ~OscillatorEngine()
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
    }
    OscillatorEngine(const OscillatorEngine&) = delete;
    OscillatorEngine& operator=(const OscillatorEngine&) = delete;

    /// The front end chooses how the contents run their voices.
    void setStrategy(std::int32_t strategy)
    {
        mFamily->sendAndServe(*enumStoreRequest(
            OSCILLATOR_CONTENTS, core::RootGenericModuleClass::ProcessingStrategyAttributeDefinition::ID, strategy));
    }

    /// On a thread of its own as the audio thread: applies the published batches, starts every voice as the
    /// note-voice atom would (the last first when reversed, which runs it first), and runs the blocks; each
    /// block's output of each voice, voice after voice.
    std::vector<std::vector<float>> render(bool reversed)
    {
        EXPECT_NE(mOscillator, nullptr);
        if (mOscillator == nullptr) {
            return {};
        }
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::vector<std::vector<float>> blocks(RENDERED_BLOCKS * DEVICE_VOICES);
        for (std::vector<float>& block : blocks) {
            block.reserve(2 * OSCILLATOR_FRAMES);
        }
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            for (std::uint32_t k = 0; k < DEVICE_VOICES; ++k) {
                mContents->setVoiceState(reversed ? DEVICE_VOICES - 1 - k : k, 3);
            }
            for (std::uint32_t block = 0; block < RENDERED_BLOCKS; ++block) {
                const engine::ProcessableAndProcessFunc function = mContents->getProcessFunc();
                if (!function.isNull()) {
                    function(&mContext);
                }
                for (std::uint32_t voice = 0; voice < DEVICE_VOICES; ++voice) {
                    const engine::Outport* outport = mOscillator->getVoiceOutport(0, voice);
                    const auto* buffer =
                        outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
                    if (buffer != nullptr && !buffer->isConstant()) {
                        blocks[block * DEVICE_VOICES + voice].assign(
                            buffer->getSamples(), buffer->getSamples() + 2 * OSCILLATOR_FRAMES);
                    }
                }
            }
        });
        audio.join();
        return blocks;
    }

    std::uint64_t poolTasks() const { return mEngine.getAudioPool()->getAddedTaskCount(); }

private:
    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(OSCILLATOR_FRAMES), 48000.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    engine::Context mContext;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newOscillatorDocument(schemaModel()), OSCILLATOR_HOLDER);
    RootGenericModuleNode* mContents = nullptr;
    core::AtomNode* mOscillator = nullptr;
};

TEST(ClassicOscillatorEndToEndTest, EnginesLoadingOneDocumentRenderItsVoicesAlikeOnePoolOrNoneAndEachVoiceInItsOwnPhase)
{
    std::vector<std::vector<float>> first;
    {
        OscillatorEngine engine(1);
        engine.setStrategy(RootGenericModuleNode::STRAIGHT);
        first = engine.render(false);
    }
    ASSERT_EQ(first.size(), RENDERED_BLOCKS * DEVICE_VOICES);
    for (std::size_t block = 0; block < first.size(); ++block) {
        ASSERT_EQ(first[block].size(), 2 * OSCILLATOR_FRAMES) << "every voice sounds in block " << block;
    }
    for (std::uint32_t voice = 1; voice < DEVICE_VOICES; ++voice) {
        EXPECT_NE(first[voice], first[0]) << "voice " << voice << " starts in a phase of its own";
    }

    const struct {
        std::size_t workers;
        std::int32_t strategy;
        bool reversed;
    } engines[] = {
        {1, RootGenericModuleNode::STRAIGHT, false},
        {1, RootGenericModuleNode::STRAIGHT, true},
        {8, RootGenericModuleNode::PARALLEL_VOICES, false},
        {3, RootGenericModuleNode::PARALLEL_VOICES, true},
    };
    for (const auto& row : engines) {
        SCOPED_TRACE("workers " + std::to_string(row.workers) + ", strategy " + std::to_string(row.strategy) +
                     (row.reversed ? ", voices started last first" : ""));
        OscillatorEngine engine(row.workers);
        engine.setStrategy(row.strategy);
        const std::uint64_t tasksBefore = engine.poolTasks();
        const std::vector<std::vector<float>> again = engine.render(row.reversed);
        ASSERT_EQ(again.size(), first.size());
        for (std::size_t block = 0; block < first.size(); ++block) {
            ASSERT_EQ(again[block], first[block])
                << "block " << block / DEVICE_VOICES << ", voice " << block % DEVICE_VOICES;
        }
        if (row.strategy == RootGenericModuleNode::PARALLEL_VOICES) {
            EXPECT_GT(engine.poolTasks(), tasksBefore) << "the voices ran on the pool";
        }
    }
}

} // namespace
} // namespace kst::model_test

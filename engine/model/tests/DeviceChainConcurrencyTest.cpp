// A device chain under load: the scripted front end, over real TCP, inserts and removes the chain's playback
// devices, switches their "effective_active" and stores the chain's two settings at random, while an audio thread
// applies the node manager's batches and runs the chain's node as the root of the graph after every pass, on a
// constant input. Each device's contents add their own power of two, so the output names the devices that ran:
// whenever the applied batches catch up it is the input plus the constants of the active playing devices.
#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RandomListEdits.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Drives one chain from three threads: the test thread picks an edit and sends it as a record, the
// document thread owns the model and publishes the batches, and the audio thread applies them and
// runs the node. A check happens only on steps that publish, after waiting for the audio thread,
// and compares one output sample with a sum worked out from the model. The edits come only from
// the test thread, so the model stands still while a check reads it.
constexpr std::int32_t LOADED_HOLDER = 1;
constexpr std::int32_t LOADED_CHAIN = 10;
constexpr std::int32_t FIRST_LOADED_DEVICE = 100;
constexpr std::int32_t LOADED_DEVICES = 6;
constexpr std::int32_t DEVICE_ID_STEP = 100;
constexpr float LOADED_INPUT = 1.0f;

// Indices 0 to 5 give ids 100 to 600, clear of the holder and the chain. The check inverts this
// mapping to get from a playing device back to its constant, so the two must change together.
std::int32_t loadedDeviceId(std::int32_t index)
{
    return FIRST_LOADED_DEVICE + index * DEVICE_ID_STEP;
}

/// Device i adds 2^(i - 1): every set of devices sums to its own value.
double loadedConstant(std::int32_t index)
{
    return 0.5 * static_cast<double>(1 << index);
}

// The devices are only owned by the chain here, not put in its playback list, so the output starts
// as the bare input until an edit inserts one.
SmartPtr<FamilyHolder> newLoadedDocument(orrery::core::Model& model)
{
    return newHolderOf(model, LOADED_HOLDER, {{"device_chain", LOADED_CHAIN}}, [&](ModelObject& object) {
        auto& chain = dynamic_cast<core::DeviceChain&>(object);
        for (std::int32_t index = 0; index < LOADED_DEVICES; ++index) {
            chain.insertIntoDevices(
                constantAddingDevice(model, loadedDeviceId(index), loadedConstant(index), true).get(),
                static_cast<std::size_t>(index));
        }
    });
}

TEST(DeviceChainConcurrencyTest, RandomEditsOfTheDevicesWhileTheAudioThreadRunsTheChain)
{
    constexpr int STEPS = 200;
    const engine::tests::TestEngine engine{256, 48000.0};
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(), newLoadedDocument(schemaModel()), LOADED_HOLDER);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto& chain = dynamic_cast<const core::DeviceChain&>(*session.client->getObjectById(LOADED_CHAIN));
    core::DeviceChainNode* node = nullptr;
    // The node is created on the document thread and its batch published before the audio thread
    // exists, so the first pass already finds it.
    session.onDocumentThread([&] {
        node = dynamic_cast<core::EngineObject&>(*session.client->getObjectById(LOADED_CHAIN))
                   .createNode<core::DeviceChainNode>();
        node->initialize();
        manager.publish();
    });
    ASSERT_NE(node, nullptr);

    engine::AudioOutport input(256, 2);
    input.getBuffer()->setConstant(LOADED_INPUT);
    engine::Context context;
    context.blockFrames = 256;
    context.sampleRate = 48000.0;
    std::atomic<float> output{0.0f};
    // Touched only by the audio callback, which connects the input on its first pass, after that
    // pass has applied its batches.
    bool connected = false;
    std::set<double> paths;
    std::mt19937 random(130);
    // Gives 0 to count - 1; count must be at least 1, because 0 would wrap around.
    const auto pick = [&random](std::size_t count) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    RandomListEdits playback(LOADED_CHAIN, core::DeviceChainClass::PlaybackDevicesRelationshipDefinition::ID,
                             static_cast<std::size_t>(LOADED_DEVICES));
    {
        const BatchApplyingThread audio(manager, [&] {
            if (!connected) {
                node->connectInport(core::DeviceChainNode::AUDIO_INPORT, &input);
                node->setInputActivity(core::DeviceChainNode::AUDIO_INPORT, true);
                connected = true;
            }
            ++context.blockCounter;
            node->runIfChosen(&context);
            const auto* buffer = static_cast<const engine::AudioBuffer*>(
                node->getOutport(core::DeviceChainNode::AUDIO_OUTPORT)->findBuffer());
            // Index 1 holds the second channel's first sample, whether the buffer is constant or
            // filled frame by frame. The relaxed store orders nothing by itself; the check relies
            // on waitForApplied for that.
            output.store(buffer->getSamples()[1], std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            SmartPtr<ModelObject> record;
            // Half of the steps edit the playback list; a quarter each go to a device's activity
            // and to the chain's settings.
            switch (pick(4)) {
            case 0:
                record = boolStoreRequest(loadedDeviceId(pick(LOADED_DEVICES)),
                                          core::DeviceClass::EffectiveActiveAttributeDefinition::ID, pick(3) != 0);
                break;
            case 1:
                // Positions range from -3 to 6, so bad ones occur too. No switch selector is
                // connected here, so the expected sum ignores both settings.
                record = pick(2) == 0 ? boolStoreRequest(LOADED_CHAIN,
                                                         core::DeviceChainClass::ObserveInputEventsAttributeDefinition::ID,
                                                         pick(2) == 0)
                                      : int32StoreRequest(LOADED_CHAIN,
                                                          core::DeviceChainClass::PositionOfFirstInstrumentAttributeDefinition::ID,
                                                          pick(10) - 3);
                break;
            default:
                record = playback.nextOfIds(pick, FIRST_LOADED_DEVICE, LOADED_DEVICES, DEVICE_ID_STEP);
                break;
            }
            if (!record) {
                continue;
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            session.onDocumentThread([&] { manager.publish(); });
            audio.waitForApplied();
            double expected = LOADED_INPUT;
            // With devices 100 and 300 playing and active and 200 inactive, this gives 1 + 0.5 + 2
            // = 3.5.
            session.onDocumentThread([&] {
                for (std::size_t i = 0; i < chain.getPlaybackDevicesCount(); ++i) {
                    const auto& device = dynamic_cast<const core::Device&>(*chain.getPlaybackDevicesItem(i));
                    if (device.getEffectiveActive()) {
                        expected += loadedConstant((device.getObjectId() - FIRST_LOADED_DEVICE) / DEVICE_ID_STEP);
                    }
                }
            });
            // Exact comparison works because the constants are powers of two: even all six give
            // 32.5, which a float holds exactly.
            ASSERT_EQ(output.load(std::memory_order_relaxed), static_cast<float>(expected)) << "at step " << step;
            paths.insert(expected);
        }
    }
    EXPECT_GT(paths.size(), 10u) << "the edits went through many signal paths";
    // The audio thread's scope has ended, so nothing runs the node while its document goes away.
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::model_test

// A device contents' wiring under seeded connection edits on the document thread, while an audio thread applies the
// node manager's batches and runs the contents' process function every pass, as every block would. The contents'
// mono out-port proxy reads, by its one connection: the stereo in-port proxy that carries the module's input (a
// channel converter to mono, kept across relinks while used), a mono in-port proxy without input (straight, silent),
// or a constant of its unconnected value. Whenever the applied batches catch up, the output is the one the document
// describes.
#include "engine/devices/DeviceRecords.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Builds a small contents by hand, starts an audio callback on its root node, then drives 300
// batches of random edits through the one in-port connection the settings hold. Each batch is
// published, waited for and followed by cleanup before the test works out the expected sample from
// the model and compares it with what the callback last stored. Edits, checks and teardown all run
// on the test's own thread. The callback shares only the node, the context and two atomics with
// the loop, and it ends before teardown begins.
constexpr std::uint32_t FRAMES = 256;

TEST(WiringConcurrencyTest, SeededConnectionEditsAgainstTheModuleRunningEveryBlock)
{
    constexpr int BATCHES = 300;
    orrery::core::Model& model = schemaModel();
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    RunningDeviceNodes running;
    auto& manager = running.manager;

    auto contents = newBareCoreObject<core::DeviceContents>(model, "device_contents", 1);
    SmartPtr<ModelObject> stereoIn = newProxy("proxy_in_port_component", 10, "audio_port",
                                                    &core::ChannelCount::STEREO);
    SmartPtr<ModelObject> notesIn = newProxy("proxy_in_port_component", 12, "note_port");
    SmartPtr<ModelObject> silentIn = newProxy("proxy_in_port_component", 14, "audio_port",
                                                    &core::ChannelCount::MONO);
    SmartPtr<ModelObject> out = newProxy("proxy_out_port_component", 16, "audio_port",
                                               &core::ChannelCount::MONO);
    auto settings = newBareCoreObject<core::ComponentSettings>(model, "component_settings", 20);
    dynamic_cast<core::Component&>(*out).setSettings(settings.get());
    // The settings hold exactly one connection, at index 0. The edit loop and the check both fetch
    // index 0, so a replacement must go back to the same place.
    settings->insertIntoInportConnections(newBareCoreObject(model, "inport_connection", 21).get(), 0);
    contents->insertIntoProxyInPorts(stereoIn.get(), 0);
    contents->insertIntoProxyInPorts(notesIn.get(), 1);
    contents->insertIntoProxyInPorts(silentIn.get(), 2);
    contents->insertIntoProxyOutPorts(out.get(), 0);
    contents->insertIntoComponentsToExecute(stereoIn.get(), 0);
    contents->insertIntoComponentsToExecute(silentIn.get(), 1);
    contents->insertIntoComponentsToExecute(out.get(), 2);
    // No audio thread exists yet, so this thread applies the first batch itself, and the node is
    // complete before the callback first asks for its process function.
    manager.beginBatch();
    auto* node = contents->createNode<core::RootGenericModuleNode>();
    node->initialize();   // the children's too: the out-port proxy takes its settings' node
    manager.publishBatch();
    manager.applyPublishedBatchesRtSafe();

    // The module's input: left 0.25, right 0.75 in every frame, whose mono mix is 0.5.
    engine::AudioOutport input(FRAMES, 2);
    // Samples are interleaved, left at 2 * frame and right at 2 * frame + 1, so frame 3 fills
    // elements 6 and 7.
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        input.getBuffer()->getSamples()[2 * frame] = 0.25f;
        input.getBuffer()->getSamples()[2 * frame + 1] = 0.75f;
    }
    input.getBuffer()->setStride(2);
    node->connectInport(0, &input);
    node->setInputActivity(0, true);   // a module whose input plays stays awake
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;

    // The fixed seed makes a failing batch number repeatable with the same standard library. pick
    // returns 0 to count - 1, so count must be at least 1: with 0 the unsigned subtraction would
    // wrap.
    std::mt19937 random(112);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    // Starts above the ids 1 to 21 used in the setup, so that replacement connections get ids of
    // their own.
    std::int32_t nextId = 100;
    {
        // Declared before audio, and so destroyed after it, because the callback refers to both
        // until the thread object is gone.
        std::atomic<float> first{0.0f};
        std::atomic<float> last{0.0f};
        const BatchApplyingThread audio(manager, [&] {
            const engine::ProcessableAndProcessFunc function = node->getProcessFunc();
            if (!function.isNull()) {
                function(&context);
            }
            const auto* buffer = static_cast<const engine::AudioBuffer*>(node->getOutport(0)->findBuffer());
            const float* samples = buffer->getSamples();
            first.store(samples[0], std::memory_order_relaxed);
            // For a constant buffer the first sample stands for the whole block, so the last frame
            // is not read from memory.
            last.store(buffer->isConstant() ? samples[0] : samples[FRAMES - 1], std::memory_order_relaxed);
        });
        for (int batch = 0; batch < BATCHES; ++batch) {
            manager.beginBatch();
            // One to three edits share a batch, so a connection may be relinked, or even replaced,
            // more than once before the audio thread sees the result.
            for (std::size_t edit = 1 + pick(3); edit > 0; --edit) {
                auto* connection = dynamic_cast<core::InportConnection*>(settings->getInportConnectionsItem(0));
                if (pick(4) == 0) {
                    // A new record in place of the old one.
                    settings->removeFromInportConnections(connection, 0, true);
                    const auto fresh = newBareCoreObject(model, "inport_connection", nextId++);
                    settings->insertIntoInportConnections(fresh.get(), 0);
                    // The setters below must act on the new record, since the old one has just
                    // left the list.
                    connection = dynamic_cast<core::InportConnection*>(fresh.get());
                }
                const std::size_t source = pick(3);
                connection->setProcessableSourceComponent(source == 0   ? stereoIn.get()
                                                          : source == 1 ? silentIn.get()
                                                                        : nullptr);
                // Gives -1.0 to 1.0 in steps of 0.25, for example 3 / 4.0 - 1.0 = -0.25. These
                // values are exact in float, which lets the checks compare for equality. It is set
                // even when a source is linked, where it must not reach the output.
                connection->setUnconnectedValue(static_cast<double>(pick(9)) / 4.0 - 1.0);
                connection->setHighQuality(pick(2) == 0);
                // Called once after all three setters, so the settings see the finished connection
                // and not a half-edited one.
                settings->inportConnectionChanged(connection);
            }
            manager.publishBatch();
            // The wait comes before the cleanup and the check, so both follow the audio thread's
            // work on this batch.
            audio.waitForApplied();
            manager.deliverComponentMessages();
            core::RetiredProcessors::instance().deleteRetired();

            // Read back from the model because only the batch's last edit counts: if it picks no
            // source and the value -0.25, then -0.25 is expected whatever came earlier.
            const auto* connection =
                dynamic_cast<const core::InportConnection*>(settings->getInportConnectionsItem(0));
            const ModelObject* source = connection->getProcessableSourceComponent();
            const float expected = source == stereoIn.get()   ? 0.5f
                                   : source == silentIn.get() ? 0.0f
                                                              : static_cast<float>(connection->getUnconnectedValue());
            ASSERT_EQ(first.load(std::memory_order_relaxed), expected) << "after batch " << batch;
            // Checking the last frame as well as the first catches a block that was only partly
            // filled.
            ASSERT_EQ(last.load(std::memory_order_relaxed), expected) << "after batch " << batch;
        }
    }

    // The lists are emptied and the local references dropped inside one batch, so the deletions
    // they cause are queued with it.
    manager.beginBatch();
    dynamic_cast<core::Component&>(*out).setSettings(nullptr);
    contents->removeAllComponentsToExecute();
    contents->removeAllProxyOutPorts();
    contents->removeAllProxyInPorts();
    settings = nullptr;
    stereoIn = nullptr;
    notesIn = nullptr;
    silentIn = nullptr;
    out = nullptr;
    contents = nullptr;
    manager.publishBatch();
    EXPECT_EQ(settleDeletions(manager), 0u);
}

} // namespace
} // namespace kst::model_test

// A native device processing under load: the scripted front end stores "effective_active", the readiness, the
// outputs and the contents delay and replaces or empties the contents at random over real TCP, while an audio
// thread applies the node manager's batches and runs the device's process function after every pass, as a chain
// would, with a 48 kHz engine of 256-frame blocks current. Whenever the batches catch up the node's dry delay,
// flags, contents and choice follow the model; at the end every node goes once (ASan, LSan).
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RandomDeviceEdits.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/tests/TestEngine.h"


#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace kst::model_test {
namespace {

using Members = core::DeviceClass;

TEST(DeviceNodeConcurrencyTest, ActivityReadinessDelayAndContentsEditsWhileTheAudioThreadRunsTheDevice)
{
    constexpr int STEPS = 300;
    const engine::tests::TestEngine engine(256, 48000.0);
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    LoadedDevice loaded(manager, true);
    const core::Device& device = loaded.device();
    core::NativeDeviceNode* const node = loaded.node;

    std::atomic<std::uint64_t> blocksRun{0};
    std::atomic<bool> unreadable{false};
    std::atomic<bool> ranInactive{false};
    RandomDeviceEdits edits(129, LoadedDevice::DEVICE, LoadedDevice::FIRST_CONTENTS + 1, 2048,
                            {Members::HasNoteOutputAttributeDefinition::ID,
                             Members::EffectiveActiveAttributeDefinition::ID,
                             Members::IsEngineReadyAttributeDefinition::ID});
    {
        engine::Context context;
        context.blockFrames = 256;
        const BatchApplyingThread audio(manager, [&] {
            const engine::ProcessableAndProcessFunc function = node->getProcessFunc();
            if (function.isNull()) {
                return;
            }
            // An inactive device is never chosen, so it never runs.
            if (!node->getParts().effectiveActive) {
                ranInactive.store(true, std::memory_order_relaxed);
            }
            ++context.blockCounter;
            function(&context);
            blocksRun.fetch_add(1, std::memory_order_relaxed);
            // What the chain would read next: the audio output, which must stay a readable buffer.
            const engine::Outport* out = node->getOutport(0);
            const auto* buffer = out != nullptr ? static_cast<const engine::AudioBuffer*>(out->findBuffer()) : nullptr;
            if (out != nullptr && (buffer == nullptr || !std::isfinite(buffer->getSamples()[0]))) {
                unreadable.store(true, std::memory_order_relaxed);
            }
        });
        loaded.edit(STEPS, edits, audio, [&](int step) {
            const core::DeviceNodeParts& parts = node->getParts();
            ASSERT_EQ(node->getDryDelay(), device.getDeviceContentsDelay()) << "at step " << step;
            ASSERT_EQ(parts.effectiveActive, device.getEffectiveActive()) << "at step " << step;
            ASSERT_EQ(parts.engineReady, device.getIsEngineReady()) << "at step " << step;
            const auto* contents = dynamic_cast<const core::EngineObject*>(device.getDeviceContents());
            ASSERT_EQ(parts.contents, contents != nullptr ? contents->getNode() : nullptr) << "at step " << step;
        });
    }
    EXPECT_GT(blocksRun.load(), 0u);
    EXPECT_FALSE(unreadable.load());
    EXPECT_FALSE(ranInactive.load());

    loaded.family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

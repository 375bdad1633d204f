// A native device under load: the scripted front end stores its flags and delay and replaces or empties its
// contents at random over real TCP, while an audio thread applies the node manager's batches to the device's node
// and reads the node's values and contents after every pass, as processing would. Whenever the applied batches
// catch up, the node holds the model's values and its contents' node; at the end every node goes once (ASan, LSan),
// the replaced contents' nodes among them.
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RandomDeviceEdits.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/node/NodeManager.h"


#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kst::model_test {
namespace {

TEST(DeviceConcurrencyTest, FlagEditsAndContentsReplacementsWhileTheAudioThreadAppliesAndReadsTheNode)
{
    constexpr int STEPS = 300;
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    LoadedDevice loaded(manager, false);
    const core::Device& device = loaded.device();
    const core::NativeDeviceNode* const node = loaded.node;

    std::atomic<std::uint64_t> seen{0};
    RandomDeviceEdits edits(120, LoadedDevice::DEVICE, LoadedDevice::FIRST_CONTENTS + 1, 512,
                            {core::DeviceClass::HasNoteOutputAttributeDefinition::ID,
                             core::DeviceClass::HasAudioOutputAttributeDefinition::ID,
                             core::DeviceClass::EffectiveActiveAttributeDefinition::ID,
                             core::DeviceClass::IsEngineReadyAttributeDefinition::ID});
    int replacedContents = 0;   // checks that found contents the front end sent in place of the first
    {
        const BatchApplyingThread audio(manager, [&] {
            // As a block would: the values, and the contents' node, which must be alive and held by the device.
            const core::DeviceNodeParts& parts = node->getParts();
            std::uint64_t count = parts.hasNoteOutput + parts.hasAudioOutput + parts.effectiveActive +
                                  parts.engineReady + (parts.contentsDelay > 0 ? 1 : 0);
            if (parts.contents != nullptr && parts.contents->getOwnerNode() == node) {
                ++count;
            }
            seen.fetch_add(count, std::memory_order_relaxed);
        });
        loaded.edit(STEPS, edits, audio, [&](int step) {
            const core::DeviceNodeParts& parts = node->getParts();
            ASSERT_EQ(parts.hasNoteOutput, device.getHasNoteOutput()) << "at step " << step;
            ASSERT_EQ(parts.hasAudioOutput, device.getHasAudioOutput()) << "at step " << step;
            ASSERT_EQ(parts.effectiveActive, device.getEffectiveActive()) << "at step " << step;
            ASSERT_EQ(parts.engineReady, device.getIsEngineReady()) << "at step " << step;
            ASSERT_EQ(parts.contentsDelay, device.getDeviceContentsDelay()) << "at step " << step;
            const auto* contents = dynamic_cast<const core::EngineObject*>(device.getDeviceContents());
            ASSERT_EQ(parts.contents, contents != nullptr ? contents->getNode() : nullptr) << "at step " << step;
            if (contents != nullptr && contents->getObjectId() > LoadedDevice::FIRST_CONTENTS) {
                ++replacedContents;
            }
        });
    }
    EXPECT_GT(seen.load(), 0u);
    EXPECT_GT(replacedContents, 0);

    loaded.family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

// The document thread takes the node of an object for a new holder, which asks whether another node owns it
// already, while the audio thread applies the list edits that set and clear that node's owner (TSan).
#include "engine/model/core/HeldNodeObject.h"

#include "engine/model/core/NodeFactories.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kst::model_test {
namespace {

class PlainNode final : public core::EngineObjectNode {
public:
    explicit PlainNode(core::EngineObjectInterface* object) : EngineObjectNode(object) {}
};

TEST(HeldNodeObjectConcurrencyTest, TakingANodeAsksForItsOwnerWhileTheAudioThreadSetsIt)
{
    core::installNodeFactory("kestrel_core.loop_region", core::newNodeOf<PlainNode>);
    const base::core::SmartPtr<orrery::core::ModelObject> region = newCoreObject(schemaModel(), "loop_region", 7);
    const std::unique_ptr<core::EngineObjectNode> node(core::EngineObject::nodeOf(region.get()));
    ASSERT_NE(node, nullptr);
    PlainNode list(nullptr);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (bool owned = false; !done.load(std::memory_order_relaxed); owned = !owned) {
            node->setOwner(owned ? &list : nullptr);
        }
    });
    int taken = 0;
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 500; ++attempt) {
        core::HeldNodeObject holder;
        taken += holder.take(region.get()) == node.get() ? 1 : 0;
    }
    ::testing::internal::GetCapturedStderr();
    done.store(true, std::memory_order_relaxed);
    audio.join();
    node->setOwner(nullptr);
    EXPECT_LE(taken, 500);
    core::installNodeFactory("kestrel_core.loop_region", nullptr);
}

} // namespace
} // namespace kst::model_test

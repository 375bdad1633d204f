// Switching the transport between its own tempo and a Link session while an audio thread runs the blocks and
// their Link step, in the test's own network: each switch to Link makes and enables a session on the document
// thread and each switch back frees it there, once the audio thread has let go of it; the audio thread allocates
// nothing, so it neither builds nor frees a session.
#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/AbletonLinkComponentNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/tests/OwnNetwork.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace kst::transport_test {
namespace {

using core::NodeManager;

class AbletonLinkConcurrencyTest : public ::testing::Test, protected TransportRig {
protected:
    AbletonLinkConcurrencyTest()
    {
        NodeManager::setNodeEditsEnabled(true);
        NodeManager::setRunning(&mManager);
    }
    ~AbletonLinkConcurrencyTest() override
    {
        NodeManager::setRunning(nullptr);
        NodeManager::setNodeEditsEnabled(false);
    }

    template <typename F>
    void action(F&& f)
    {
        const NodeManager::CurrentScope scope(&mManager);
        mManager.beginBatch();
        f();
        mManager.publishBatch();
    }

    NodeManager mManager;
};

TEST_F(AbletonLinkConcurrencyTest, SwitchingToLinkAndBackMakesAndFreesEachSessionOnTheDocumentThread)
{
    RUN_IN_OWN_NETWORK();
    orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
        *mTransport, make("ableton_link_component").get());
    auto& transport = dynamic_cast<core::Transport&>(*mTransport);
    auto& link = dynamic_cast<core::AbletonLinkComponent&>(*transport.getAbletonLinkComponent());
    core::TransportNode& node = build(120.0);
    action([&] { transport.transportReadyToStart(); });

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> applied{0};
    std::atomic<std::uint64_t> blocks{0};
    std::size_t allocations = 0;
    std::uint64_t linkBlocks = 0;
    std::thread audio([&] {
        const engine::tests::AllocationCounter counter;
        while (!done.load(std::memory_order_acquire)) {
            applied.fetch_add(mManager.applyPublishedBatchesRtSafe(), std::memory_order_release);
            mEngineContext.hostTimeNs = platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime());
            block(256);
            linkBlocks += node.getSyncMode() == core::TransportNode::SYNC_LINK ? 1 : 0;
            blocks.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
        }
        allocations = counter.getCount();
    });
    std::uint64_t published = 0;
    for (int change = 0; change < 200; ++change) {
        const bool toLink = change % 2 == 0;
        action([&] { toLink ? transport.requestSynchronizeToAbletonLink() : transport.requestSynchronizeToHost(); });
        ++published;
        EXPECT_EQ(link.getSession() != nullptr, toLink);
        while (applied.load(std::memory_order_acquire) < published) {
            std::this_thread::yield();
        }
        // A whole block in the new mode before the next switch: the switch and the one after it are never
        // applied together.
        const std::uint64_t seen = blocks.load(std::memory_order_acquire);
        while (blocks.load(std::memory_order_acquire) < seen + 2) {
            std::this_thread::yield();
        }
        // Frees the applied batches, and with the last one the session it let go of.
        action([&] { mManager.deliverComponentMessages(); });
        ++published;
    }
    done.store(true, std::memory_order_release);
    audio.join();
    mManager.applyPublishedBatchesRtSafe();
    mManager.deliverComponentMessages();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(linkBlocks, 0u);
    EXPECT_EQ(link.getSession(), nullptr);
    EXPECT_TRUE(node.isPlaying());
}

} // namespace
} // namespace kst::transport_test

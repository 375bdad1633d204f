// A device chain and a parallel container under load: the scripted front end, over real TCP, inserts the chain's
// devices into "playback_devices" and new nested chains into the container's "nested_device_chains", removes them
// and empties both lists at random, while an audio thread applies the node manager's batches and walks list 0 of
// both nodes after every pass, as processing would. Whenever the applied batches catch up, each list 0 holds the
// nodes of its model's list in order; at the end every node goes once (ASan, LSan), the nested chains' embedded
// device chain nodes among them.
#include "engine/devices/DeviceChain.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RandomListEdits.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::int32_t CHAIN = 10;
constexpr std::int32_t CONTAINER = 11;
constexpr std::int32_t FIRST_DEVICE = 20;
constexpr std::int32_t DEVICES = 10;
constexpr std::int32_t FIRST_NESTED = 100;
constexpr std::size_t MOST_NESTED = 6;
constexpr std::int32_t PLAYBACK = core::DeviceChainClass::PlaybackDevicesRelationshipDefinition::ID;
constexpr std::int32_t CHAINS = core::MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::ID;

SmartPtr<FamilyHolder> newDeviceChainsConcurrencyDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"device_chain", CHAIN}, {"parallel_nested_device_chain_container", CONTAINER}},
                       [&](ModelObject& object) {
                           if (auto* chain = dynamic_cast<core::DeviceChain*>(&object)) {
                               for (std::int32_t index = 0; index < DEVICES; ++index) {
                                   chain->insertIntoDevices(
                                       newCoreObject(model, "native_device", FIRST_DEVICE + index).get(),
                                       static_cast<std::size_t>(index));
                               }
                           }
                       });
}

/// The nodes of the items of a list whose node's list 0 the audio thread reads.
struct MirroredList {
    const core::EngineObjectNode* node;
    std::function<std::size_t()> count;
    std::function<ModelObject*(std::size_t)> item;
};

TEST(DeviceChainsConcurrencyTest, RandomListEditsWhileTheAudioThreadAppliesAndReadsBothListsZero)
{
    constexpr int STEPS = 300;
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(),
                                                  newDeviceChainsConcurrencyDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto& chain = dynamic_cast<const core::DeviceChain&>(*session.client->getObjectById(CHAIN));
    const auto& container =
        dynamic_cast<const core::MultiNestedDeviceChainContainer&>(*session.client->getObjectById(CONTAINER));
    std::vector<MirroredList> lists;
    session.onDocumentThread([&] {
        for (const std::int32_t id : {CHAIN, CONTAINER}) {
            dynamic_cast<core::EngineObject&>(*session.client->getObjectById(id))
                .createNode<core::EngineObjectNode>()
                ->initialize();
        }
        lists = {{chain.getNode(), [&] { return chain.getPlaybackDevicesCount(); },
                  [&](std::size_t i) { return chain.getPlaybackDevicesItem(i); }},
                 {container.getNode(), [&] { return container.getNestedDeviceChainsCount(); },
                  [&](std::size_t i) { return container.getNestedDeviceChainsItem(i); }}};
        manager.publish();
    });

    std::atomic<std::uint64_t> seen{0};
    std::mt19937 random(127);
    const auto pick = [&random](std::size_t count) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    RandomListEdits playback(CHAIN, PLAYBACK, static_cast<std::size_t>(DEVICES));
    RandomListEdits chains(CONTAINER, CHAINS, MOST_NESTED);
    std::int32_t nextNested = FIRST_NESTED;
    {
        const BatchApplyingThread audio(manager, [&] {
            std::uint64_t count = 0;
            for (const MirroredList& list : lists) {
                for (const core::EngineObjectNode* child : nodeList(list.node, 0)) {
                    count += child->getOwnerNode() == list.node ? 1 : 0;
                }
            }
            seen.fetch_add(count, std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            const SmartPtr<ModelObject> record =
                pick(2) == 0 ? playback.nextOfIds(pick, FIRST_DEVICE, DEVICES)
                             : chains.next(pick, [&](std::int32_t& id, int index) {
                                   id = nextNested++;
                                   return insertionOfData(CONTAINER, CHAINS,
                                                          *newCoreObject(schemaModel(), "nested_device_chain", id), index);
                               });
            if (!record) {
                continue;
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            session.onDocumentThread([&] { manager.publish(); });
            audio.waitForApplied();
            session.onDocumentThread([&] {
                for (const MirroredList& list : lists) {
                    ASSERT_EQ(nodeList(list.node, 0), modelNodes(list.count(), list.item)) << "at step " << step;
                }
                ASSERT_TRUE(playback.holdsTheView(lists[0].count(), lists[0].item)) << "at step " << step;
                ASSERT_TRUE(chains.holdsTheView(lists[1].count(), lists[1].item)) << "at step " << step;
            });
        }
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }
    EXPECT_GT(seen.load(), 0u);

    // The chain goes with the devices it owns, some playing and some not, the container with its chains: each list
    // 0 deletes the nodes it holds, each device that no list holds deletes its own.
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

// A modulator grid under load: the scripted front end inserts its modulators into "playback_auxiliary_devices",
// removes them and empties the list at random over real TCP, while an audio thread applies the node manager's
// batches to the grid's node and walks its list 0 after every pass, as processing would. Whenever the applied
// batches catch up, list 0 holds the nodes of the model's list in order; at the end every node goes once (ASan,
// LSan), the devices' contents nodes among them.
#include "engine/devices/AuxiliaryDeviceNodes.h"
#include "engine/devices/DeviceRecords.h"
#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/AuxiliaryDeviceContents.h"
#include "engine/model/core/AuxiliaryDeviceGrid.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RandomListEdits.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/node/NodeManager.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Grid = core::AuxiliaryDeviceGridClass;

constexpr std::int32_t GRID = 10;
constexpr std::int32_t FIRST_DEVICE = 20;
constexpr std::int32_t DEVICES = 12;
constexpr std::int32_t PLAYBACK = Grid::PlaybackAuxiliaryDevicesRelationshipDefinition::ID;

SmartPtr<FamilyHolder> newAuxiliaryDeviceGridDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"modulator_grid", GRID}}, [&](ModelObject& object) {
        auto& grid = dynamic_cast<core::AuxiliaryDeviceGrid&>(object);
        for (std::int32_t index = 0; index < DEVICES; ++index) {
            const std::int32_t id = FIRST_DEVICE + index;
            const auto device = newCoreObject<core::AuxiliaryDevice>(model, "modulator", id);
            // Every other modulator has contents, whose node its own node holds.
            if (index % 2 == 0) {
                auto contents = newCoreObject<core::AuxiliaryDeviceContents>(model, "modulator_contents", id + 100);
                contents->setCreator("Kestrel");
                device->setDeviceContents(contents.get());
            }
            grid.insertIntoAuxiliaryDevices(device.get(), static_cast<std::size_t>(index));
        }
    });
}

TEST(AuxiliaryDeviceGridConcurrencyTest, RandomPlaybackEditsWhileTheAudioThreadAppliesAndReadsListZero)
{
    constexpr int STEPS = 300;
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    auto family =
        std::make_unique<FamilySession>(sharedSchemaModel(), newAuxiliaryDeviceGridDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto& grid = dynamic_cast<const core::AuxiliaryDeviceGrid&>(*session.client->getObjectById(GRID));
    const core::EngineObjectNode* gridNode = nullptr;
    session.onDocumentThread([&] {
        auto* node = dynamic_cast<core::EngineObject&>(*session.client->getObjectById(GRID))
                         .createNode<core::EngineObjectNode>();
        node->initialize();
        gridNode = node;
        manager.publish();
    });

    std::atomic<std::uint64_t> seen{0};
    std::mt19937 random(109);
    const auto pick = [&random](std::size_t count) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    RandomListEdits playback(GRID, PLAYBACK, static_cast<std::size_t>(DEVICES));
    {
        const BatchApplyingThread audio(manager, [&] {
            std::uint64_t count = 0;
            for (const core::EngineObjectNode* child : nodeList(gridNode, 0)) {
                const auto* device = dynamic_cast<const core::AuxiliaryDeviceNode*>(child);
                count += device != nullptr && device->getOwnerNode() == gridNode ? 1 : 0;
            }
            seen.fetch_add(count, std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            const SmartPtr<ModelObject> record = playback.nextOfIds(pick, FIRST_DEVICE, DEVICES);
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
                ASSERT_EQ(nodeList(gridNode, 0),
                          modelNodes(grid.getPlaybackAuxiliaryDevicesCount(),
                                     [&](std::size_t i) { return grid.getPlaybackAuxiliaryDevicesItem(i); }))
                    << "at step " << step;
                ASSERT_TRUE(playback.holdsTheView(grid.getPlaybackAuxiliaryDevicesCount(), [&](std::size_t i) {
                    return grid.getPlaybackAuxiliaryDevicesItem(i);
                })) << "at step " << step;
            });
        }
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }
    EXPECT_GT(seen.load(), 0u);

    // The grid goes with the devices it owns, some playing and some not: the grid's node deletes those list 0
    // holds, each device that no list holds deletes its own, each with its contents' node, once.
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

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
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/node/NodeManager.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Grid = core::AuxiliaryDeviceGridClass;

constexpr std::int32_t HOLDER_ID = 1;
constexpr std::int32_t GRID = 10;
constexpr std::int32_t FIRST_DEVICE = 20;
constexpr std::int32_t DEVICES = 12;
constexpr std::int32_t PLAYBACK = Grid::PlaybackAuxiliaryDevicesRelationshipDefinition::ID;

SmartPtr<FamilyHolder> newDocument(orrery::core::Model& model)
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
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(), newDocument(schemaModel()), HOLDER_ID);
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
    // The front end's view of the playback list.
    std::vector<std::int32_t> playing;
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
            SmartPtr<ModelObject> record;
            const int action = pick(8);
            if (action == 0) {
                record = emptying(GRID, PLAYBACK);
                playing.clear();
            } else if (action <= 3 && !playing.empty()) {
                const int index = pick(playing.size());
                record = removal(GRID, PLAYBACK, static_cast<std::size_t>(index));
                playing.erase(playing.begin() + index);
            } else if (playing.size() < static_cast<std::size_t>(DEVICES)) {
                std::vector<std::int32_t> idle;
                for (std::int32_t id = FIRST_DEVICE; id < FIRST_DEVICE + DEVICES; ++id) {
                    if (std::find(playing.begin(), playing.end(), id) == playing.end()) {
                        idle.push_back(id);
                    }
                }
                const std::int32_t id = idle[static_cast<std::size_t>(pick(idle.size()))];
                const int index = pick(playing.size() + 1);
                record = frontend::RecordBuilder("insert_item_with_id_change_request")
                             .set("object_id", GRID)
                             .set("relationship_id", PLAYBACK)
                             .set("insert_index", index)
                             .set("object_id_to_insert", id)
                             .build();
                playing.insert(playing.begin() + index, id);
            } else {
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
                ASSERT_EQ(grid.getPlaybackAuxiliaryDevicesCount(), playing.size()) << "at step " << step;
                for (std::size_t index = 0; index < playing.size(); ++index) {
                    ASSERT_EQ(grid.getPlaybackAuxiliaryDevicesItem(index)->getObjectId(), playing[index])
                        << "at step " << step;
                }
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

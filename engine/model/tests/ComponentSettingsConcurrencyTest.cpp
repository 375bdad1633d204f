// A settings object's connection list under seeded random edits (insertions past the node's first room,
// removals, emptying, changes of a connection's values) on the document thread, while an audio thread applies the
// node manager's batches and reads the settings node's entries every pass. Whenever the applied batches catch up,
// the entries equal the model's list.
#include "engine/devices/DeviceRecords.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/PortHolderAtoms.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/ComponentSettingsNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;

TEST(ComponentSettingsConcurrencyTest, SeededConnectionEditsAgainstAnAudioThreadReadingTheEntries)
{
    constexpr int BATCHES = 200;
    constexpr std::size_t MOST_CONNECTIONS = 40;
    orrery::core::Model& model = schemaModel();
    RunningDeviceNodes running;
    // The contents' node keeps the child list that emptying the contents clears at the end.
    auto& manager = running.manager;

    auto contents = newBareCoreObject<core::DeviceContents>(model, "device_contents", 1);
    auto atom = newBareCoreObject<core::AudioSourceAtom>(model, "audio_source_atom", 2);
    auto settings = newBareCoreObject<core::ComponentSettings>(model, "component_settings", 3);
    atom->setSettings(settings.get());
    contents->insertIntoChildComponents(atom.get(), 0);
    manager.beginBatch();
    contents->createNode<core::EngineObjectNode>();
    atom->createNode<core::EngineObjectNode>();
    auto* node = settings->createNode<core::ComponentSettingsNode>();
    manager.publishBatch();

    std::mt19937 random(105);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    std::int32_t nextId = 100;
    {
        // The audio thread reads the entries every pass, as the component's node would every block.
        std::int64_t entrySum = 0;
        const BatchApplyingThread audio(manager, [node, &entrySum] {
            for (std::size_t index = 0; index < node->getEntryCount(); ++index) {
                entrySum += node->getEntry(index).outportIndex;
            }
        });
        for (int batch = 0; batch < BATCHES; ++batch) {
            manager.beginBatch();
            for (std::size_t edit = 1 + pick(4); edit > 0; --edit) {
                const std::size_t count = settings->getInportConnectionsCount();
                const std::size_t choice = pick(10);
                if (choice < 5 && count < MOST_CONNECTIONS) {
                    const auto connection =
                        newBareCoreObject<core::InportConnection>(model, "inport_connection", nextId);
                    connection->setEngineOutportIndex(nextId++);
                    settings->insertIntoInportConnections(connection.get(), pick(count + 1));
                } else if (choice < 8 && count > 0) {
                    const std::size_t index = pick(count);
                    settings->removeFromInportConnections(settings->getInportConnectionsItem(index), index, true);
                } else if (choice < 9 && count > 0) {
                    auto* connection =
                        dynamic_cast<core::InportConnection*>(settings->getInportConnectionsItem(pick(count)));
                    connection->setEngineOutportIndex(nextId++);
                    settings->inportConnectionChanged(connection);
                } else {
                    settings->removeAllInportConnections();
                }
            }
            manager.publishBatch();
            audio.waitForApplied();
            // The applied batches come back to be freed, with the blocks the node let go.
            manager.deliverComponentMessages();
            core::RetiredProcessors::instance().deleteRetired();
            ASSERT_EQ(node->getEntryCount(), settings->getInportConnectionsCount()) << "after batch " << batch;
            for (std::size_t index = 0; index < node->getEntryCount(); ++index) {
                const auto* connection =
                    dynamic_cast<const core::InportConnection*>(settings->getInportConnectionsItem(index));
                EXPECT_EQ(node->getEntry(index).outportIndex, connection->getEngineOutportIndex())
                    << "after batch " << batch << ", entry " << index;
            }
        }
    }
    EXPECT_GT(node->getRoom(), core::ComponentSettingsNode::RESERVED_ENTRIES) << "the room grew on the way";

    // The settings leave their atom first, so that each object queues its own node's deletion.
    manager.beginBatch();
    atom->setSettings(nullptr);
    contents->removeAllChildComponents();
    settings = nullptr;
    atom = nullptr;
    contents = nullptr;
    manager.publishBatch();
    EXPECT_EQ(settleDeletions(manager), 0u);
}

} // namespace
} // namespace kst::model_test

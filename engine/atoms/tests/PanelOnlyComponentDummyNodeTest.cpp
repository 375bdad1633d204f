// The node of the panel-only components: the inports their component had when the node was made, no port kind
// for any of them, connections that change nothing, nothing to run; and the settings node goes with it.
#include "engine/atoms/AtomRecords.h"
#include "engine/atoms/PanelOnlyComponentDummyNode.h"
#include "engine/atoms/tests/AtomsModel.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/KestrelCoreModule.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;

orrery::core::Model& model()
{
    return tests::atomsModel();
}

SmartPtr<orrery::core::ModelObject> make(const char* qualifiedName)
{
    SmartPtr<orrery::core::ModelObject> object(model().getClass(base::core::String(qualifiedName))->newInstance());
    object->initializeProperties();
    return object;
}

TEST(PanelOnlyComponentDummyNodeTest, APanelValuesNodeHasItsInportsWithoutKindsConnectionsOrProcessing)
{
    for (const char* className :
         {"kestrel_common_atoms.boolean_panel_value", "kestrel_common_atoms.string_panel_value"}) {
        SCOPED_TRACE(className);
        const node_test::NodeEditsEnabled edits;
        node_test::RecordingNodeManager nodes;
        const core::NodeManager::CurrentScope action{&nodes};

        SmartPtr<orrery::core::ModelObject> object = make(className);
        auto& panel = dynamic_cast<core::Component&>(*object);
        for (const char* port : {"kestrel_core.trigger_port", "kestrel_core.audio_port", "kestrel_core.note_port"}) {
            panel.insertIntoInPorts(make(port).get(), panel.getInPortsCount());
        }
        panel.setSettings(make("kestrel_core.component_settings").get());

        auto* node = panel.createNode<PanelOnlyComponentDummyNode>();
        ASSERT_NE(node, nullptr);
        node->initialize();   // as the owner's node does when it takes the node
        ASSERT_NE(node->getSettingsNode(), nullptr);
        // Ports added later reach the node only when it is made again.
        panel.insertIntoInPorts(make("kestrel_core.trigger_port").get(), 0);
        EXPECT_EQ(node->getNumInports(), 3u);
        EXPECT_EQ(node->getNumOutports(), 0u);
        for (std::uint32_t index = 0; index < 5; ++index) {
            EXPECT_EQ(node->getInportKind(index), PanelOnlyComponentDummyNode::NO_PORT_KIND) << index;
            node->connectInport(index, nullptr);
            node->connectVoiceInport(index, 0, nullptr);
        }
        node->refreshProcessFunc();
        EXPECT_EQ(node->getProcessFunc().function, nullptr);
        EXPECT_EQ(node->getNumInports(), 3u);

        // The object goes first; its node, then the settings node with it, when the manager deletes it.
        object = nullptr;
        ASSERT_EQ(nodes.deleted.size(), 1u);
        EXPECT_EQ(nodes.deleted.front().second, node);
    }
}

} // namespace
} // namespace kst::common_atoms

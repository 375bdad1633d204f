// The dynamics atoms' records: each class names its processor type through one shared creator; the gain
// computers' node holds the node of the atom's analysis helper, which hands its publishing flag on as the node's
// message 0, and is built without one, publishing nothing, for an atom that has none.
#include "engine/atoms/DynamicsAtomProcessors.h"
#include "engine/atoms/DynamicsAtoms.h"
#include "engine/atoms/TransferFunctionAtomNode.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/GeneratedRelationships.h"

#include <gtest/gtest.h>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

TEST(DynamicsAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    test::expectCreatorsNameTheirTypes({
        {"dynamics_gain_computer_atom", "N3kst12common_atoms33DynamicsGainComputerAtomProcessorE"},
        {"gate_gain_computer_atom", "N3kst12common_atoms29GateGainComputerAtomProcessorE"},
        {"gain_detector_atom", "N3kst12common_atoms25GainDetectorAtomProcessorE"},
        {"feedback_compressor_atom", "N3kst12common_atoms31FeedbackCompressorAtomProcessorE"},
    });
}

TEST(DynamicsAtomRecordsTest, GainComputersHoldTheirHelpersNodeAndBuildWithoutOne)
{
    core::installAnalysisNodeFactories();
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    for (const char* name : {"kestrel_common_atoms.dynamics_gain_computer_atom",
                             "kestrel_common_atoms.gate_gain_computer_atom"}) {
        SCOPED_TRACE(name);
        auto atom = test::newObject<TransferFunctionAtom>(name);
        auto helper = test::newObject<core::EngineSharedMemoryHelper>("kestrel_core.engine_shared_memory_helper");
        orrery::core::replaceValue<TransferFunctionAtomClass::EngineAnalysisHelperRelationshipDefinition>(*atom,
                                                                                                         helper.get());
        auto* node = atom->createNode<TransferFunctionAtomAtomNode>();
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->getHelperNode(), nullptr);
        EXPECT_EQ(node->getHelperNode(), helper->getNode());
        EXPECT_EQ(node->getHelperNode()->getOwnerMessageId(), TransferFunctionAtomAtomNode::HELPER_FORWARDING_MESSAGE);
        EXPECT_EQ(node->getHelperNode()->getOwner(), node);
        EXPECT_FALSE(node->isPublishing());
        EXPECT_EQ(node->getSlotAddress(), nullptr) << "no shared memory here";
        // The flag passes through the helper, and on to the atom node, whose processors ignore it.
        engine::Arguments on;
        on.addBool(true);
        node->getHelperNode()->handleMessage(core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, &on);
        EXPECT_TRUE(node->isPublishing());
        atom.reset();
    }

    auto bare = test::newObject<DynamicsGainComputerAtom>("kestrel_common_atoms.dynamics_gain_computer_atom");
    auto* node = bare->createNode<TransferFunctionAtomAtomNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getHelperNode(), nullptr);
    EXPECT_FALSE(node->isPublishing());
    ASSERT_EQ(node->getProcessors().size(), 1u);
    EXPECT_NE(dynamic_cast<DynamicsGainComputerAtomProcessor*>(node->getProcessors().front()), nullptr);
}

} // namespace
} // namespace kst::common_atoms

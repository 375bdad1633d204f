// The sample player atom's record: its one processor creator, a client edit of "module_oversampling" reaching the
// node as message 0 with a bool even when it stores nothing, and processors made with the atom's setting of the
// moment.
#include "engine/model/tests/SchemaModel.h"

#include "engine/sampling/SamplePlayerAtom.h"
#include "engine/sampling/SamplePlayerProcessor.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kst::model_test {
namespace {

using node_test::RecordingNodeManager;

// Each call makes a fresh atom through the schema's class instead of a constructor. The cast is to
// a reference, so a class that made some other type would throw std::bad_cast here rather than
// hand back null.
base::core::SmartPtr<common_atoms::SamplePlayerAtom> newPlayer()
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        schemaModel().getClass(base::core::String("kestrel_common_atoms.sample_player_atom"))->newInstance());
    object->initializeProperties();
    return base::core::SmartPtr<common_atoms::SamplePlayerAtom>(&dynamic_cast<common_atoms::SamplePlayerAtom&>(*object));
}

TEST(SamplePlayerAtomTest, ItsProcessorsAreSamplePlayersMadeWithTheModulesOversampling)
{
    const engine::ProcessorCreatorSingletonBase* creator = newPlayer()->getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    // The literal is the Itanium-mangled type name, each part led by its length (3 for kst, 12,
    // 21), so renaming the class or a namespace changes it.
    EXPECT_STREQ(creator->getTypeName(), "N3kst12common_atoms21SamplePlayerProcessorE");
    // A second atom must answer the same address: the creator is shared between atoms, not made
    // for each.
    EXPECT_EQ(newPlayer()->getProcessorCreator(), creator);

    const engine::tests::TestEngine engine(64, 48000.0);
    const auto player = newPlayer();
    // One atom serves both rounds, so the second fails if the description or the processors keep
    // the true of the first.
    for (const bool oversampled : {true, false}) {
        player->setModuleOversampling(oversampled);
        const std::unique_ptr<core::ProcessorDescription> description(player->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(player->createProcessors(*description));
        ASSERT_EQ(processors->size(), 1u);
        const auto& made = dynamic_cast<common_atoms::SamplePlayerProcessor&>(*processors->front());
        for (std::size_t slot = 0; slot < common_atoms::SamplePlayerProcessor::SLOTS; ++slot) {
            EXPECT_EQ(made.getVoice(slot).mOversampled, oversampled) << slot;
        }
    }
}

TEST(SamplePlayerAtomTest, EveryEditOfModuleOversamplingReachesTheNode)
{
    // Edits, manager and scope are declared before the player, so they are in place when its node
    // is made and outlive it.
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(64, 48000.0);
    const auto player = newPlayer();
    auto* node = player->createNode<core::EngineObjectNode>();
    // The repeated true is the edit that changes nothing; a setter that skipped equal values would
    // leave {true, false} in sent.
    for (const bool value : {true, true, false}) {
        player->setModuleOversampling(value);
    }
    std::vector<bool> sent;
    for (const RecordingNodeManager::Record& record : manager.records) {
        // Records of other kinds, nodes or message ids are passed over, so the final comparison
        // checks just this message's count and order.
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == 0) {
            ASSERT_NE(record.arguments, nullptr);
            ASSERT_EQ(record.arguments->getTag(0), engine::Arguments::BOOL);
            sent.push_back(record.arguments->getBool(0));
        }
    }
    EXPECT_EQ(sent, (std::vector<bool>{true, true, false}));
}

} // namespace
} // namespace kst::model_test

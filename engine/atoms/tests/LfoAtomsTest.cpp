// The LFO records: installed with the atom records, each with its processor; the LFO's range and alignment delay
// reach its node as messages 0 (bool) and 1 (int32) on every store from the front end, the same value again
// included, and its processors start with the atom's values.
#include "engine/atoms/LfoAtomProcessor.h"
#include "engine/atoms/LfoAtoms.h"
#include "engine/atoms/MultiphaseLfoAtomProcessor.h"
#include "engine/atoms/TriangleLfoProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ProcessorDescription.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <typeinfo>
#include <vector>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

// Compares the type name reported by each record's creator with the one typeid gives, as text and
// not by pointer, so a record wired to another processor class fails here. No processor is
// created.
TEST(LfoAtomsTest, EachRecordMakesItsProcessor)
{
    const struct {
        const char* name;
        const char* processor;
    } rows[] = {
        {"kestrel_common_atoms.lfo_atom", typeid(LfoAtomProcessor).name()},
        {"kestrel_common_atoms.multiphase_lfo_atom", typeid(MultiphaseLfoAtomProcessor).name()},
        {"kestrel_common_atoms.triangle_lfo_atom", typeid(TriangleLfoProcessor).name()},
    };
    for (const auto& row : rows) {
        auto atom = test::newObject<core::Atom>(row.name);
        ASSERT_NE(atom.get(), nullptr) << row.name;
        ASSERT_NE(atom->getProcessorCreator(), nullptr) << row.name;
        EXPECT_STREQ(atom->getProcessorCreator()->getTypeName(), row.processor);
        EXPECT_TRUE(atom->hasProcessorPerVoice()) << row.name;
    }
}

TEST(LfoAtomsTest, SettingsGoToTheNodeOnEveryStoreAndIntoNewProcessors)
{
    const node_test::NodeEditsEnabled edits;
    const engine::tests::TestEngine engine(64, 48000.0);
    RecordingNodeManager manager;
    // The manager is declared before its scope, so it outlives it. Both must stand before the node
    // is created and the setters run, since the messages are expected to arrive at this manager.
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = test::newObject<LfoAtom>("kestrel_common_atoms.lfo_atom");
    EXPECT_TRUE(atom->getBipolar()) << "the schema's default";
    auto* node = atom->createNode<core::AbstractAtomNode>();
    // Drops whatever creating the node has recorded, so that only the four stores below are
    // counted.
    manager.records.clear();
    atom->setBipolar(false);
    // The repeated store is the point of the test: a setter that skipped equal values would record
    // one message here instead of two.
    atom->setBipolar(false);
    atom->setTransportTimeAlignmentDelay(INT_MAX);
    atom->setTransportTimeAlignmentDelay(INT_MAX);

    std::vector<std::uint32_t> ids;
    for (const auto& record : manager.records) {
        // Other kinds of records, and messages to other nodes, are left out of the order checked
        // below.
        if (record.kind != RecordingNodeManager::Kind::MESSAGE || record.node != node) {
            continue;
        }
        ids.push_back(record.messageId);
        ASSERT_EQ(record.arguments->getCount(), 1);
        if (record.messageId == LfoAtomProcessor::BIPOLAR_MESSAGE) {
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::BOOL);
            EXPECT_FALSE(record.arguments->getBool(0));
        } else {
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            EXPECT_EQ(record.arguments->getInt32(0), INT_MAX);
        }
    }
    // Two range messages followed by two delay messages, in the order of the stores.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 0, 1, 1}));

    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    // The reference cast throws if the list holds another kind of processor. The values were
    // stored before the processor was made, so it must have received them at creation and not by
    // message.
    const auto& lfo = dynamic_cast<const LfoAtomProcessor&>(*processors->front());
    EXPECT_FALSE(lfo.getState().bipolar);
    EXPECT_EQ(lfo.getState().alignmentDelay, INT_MAX);
    // Releases the atom while the manager and its scope still exist.
    atom.reset();
}

} // namespace
} // namespace kst::common_atoms

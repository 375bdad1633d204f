// The voice atoms' records with their nodes: the polyphonic node holds the nodes of the glide time, the helper and
// the stack-spread source, the processors take the atoms' settings, the voice count reaches the stack-spread
// source, and a replaced or deleted relationship never leaves the node with a node that is gone; the atom's delete
// record reaches the mappings of the stack-spread source it holds.
#include "engine/atoms/MonophonicNoteVoiceAtomProcessor.h"
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"

#include "engine/node/RetiredProcessors.h"

#include "orrery/core/GeneratedRelationships.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

// Checks the traffic between the voice atoms and their nodes by reading the records that a
// RecordingNodeManager collects. The manager must be the current one, through CurrentScope, before
// an atom makes its node or changes, and the tests clear the records first when they want those of
// a single step. Recorded messages and deletions take effect on a node when a test hands them to
// applyAsAudioThread, so the order of records and their effect can be checked apart. The atoms are
// released while the manager is still there.
void installVoiceDomains()
{
    core::installDecimalValueNodeFactories();
    core::installModulationNodeFactories();
    core::installAnalysisNodeFactories();
}

/// A note-voice atom with a glide time, a helper and a stack-spread source.
base::core::SmartPtr<PolyphonicNoteVoiceAtom> fullAtom()
{
    // The factories go in before an atom exists, so that the related objects can get their nodes
    // when createNode runs. This happens anew in each test that calls fullAtom, so the installers
    // have to stand being called repeatedly.
    installVoiceDomains();
    auto atom = test::newObject<PolyphonicNoteVoiceAtom>("kestrel_common_atoms.polyphonic_note_voice_atom");
    // The temporary pointer lets go at the end of the statement; from then on the atom keeps the
    // glide time alive. The same holds for the two objects after it.
    atom->setGlideTime(test::newObject("kestrel_core.decimal_value_atom").get());
    atom->setVoiceStackSpread(test::newObject("kestrel_core.modulation_source_atom").get());
    orrery::core::replaceValue<PolyphonicNoteVoiceAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(
        *atom, test::newObject("kestrel_core.engine_shared_memory_helper").get());
    return atom;
}

core::EngineObjectNode* nodeOfObject(orrery::core::ModelObject* object)
{
    // The object must not be null, since it is dereferenced. One that is no EngineObject makes the
    // reference cast throw std::bad_cast, which fails the test instead of giving a null node.
    return dynamic_cast<core::EngineObject&>(*object).getNode();
}

TEST(VoiceAtomRecordsTest, NodeHoldsTheRelationshipsNodesAndTheProcessorTakesTheSettings)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = fullAtom();
    // Set before createNode, so the processor has to take the settings when it is made; no message
    // is needed to bring them over. The three counts 8, 6 and 2 differ, so swapped fields would
    // show.
    atom->setUserRequestedVoices(8);
    atom->setSoftVoiceLimit(6);
    atom->setVoiceStacking(2);
    atom->setMonoMode(&MonoMode::ALTERNATING_VOICES);
    atom->setRetriggerMode(&core::VoiceRetriggerMode::ON_NOTE_ON);
    atom->setVoicePriority(&core::VoicePriority::HIGHEST);
    atom->setLegatoGlide(true);
    atom->setStealSameKey(false);
    atom->setStealFadeTime(300);

    auto* node = atom->createNode<PolyphonicNoteVoiceNode>();
    EXPECT_EQ(node->getGlideNode(), nodeOfObject(atom->getGlideTime()));
    // Needed beside the comparison above it, which would also hold if both sides were null.
    EXPECT_NE(node->getGlideNode(), nullptr);
    EXPECT_EQ(node->getStackSpreadNode(), nodeOfObject(atom->getVoiceStackSpread()));
    EXPECT_NE(node->getStackSpreadNode(), nullptr);
    EXPECT_EQ(node->getHelperNode(), nodeOfObject(atom->getEngineSharedMemoryHelper()));
    EXPECT_EQ(node->getSlotAddress(), nullptr) << "no shared memory here";
    EXPECT_TRUE(node->hasVoiceOutports());
    EXPECT_FALSE(node->hasVoiceInports());
    EXPECT_FALSE(node->allowsParallelVoices());

    ASSERT_EQ(node->getProcessors().size(), 1u);
    // The cast to a reference throws if the creator made another kind of processor.
    const auto& processor = dynamic_cast<const PolyphonicNoteVoiceProcessor&>(*node->getProcessors().front());
    EXPECT_EQ(processor.getNode(), node);
    const PolyphonicNoteVoiceSettings& settings = processor.getSettings();
    EXPECT_EQ(settings.requestedVoices, 8);
    EXPECT_EQ(settings.softVoiceLimit, 6);
    EXPECT_EQ(settings.voiceStacking, 2);
    EXPECT_TRUE(settings.alternatingVoices);
    // One retrigger mode of the atom becomes two flags in the settings. ON_NOTE_ON must set this
    // one and leave retriggerAlways false.
    EXPECT_TRUE(settings.retriggerOnNoteOn);
    EXPECT_FALSE(settings.retriggerAlways);
    EXPECT_EQ(settings.voicePriority, 2);
    EXPECT_TRUE(settings.legatoGlide);
    EXPECT_FALSE(settings.stealSameKey);
    EXPECT_EQ(settings.stealFadeTime, 300);

    // The voice count goes to the stack-spread source as well.
    manager.records.clear();
    atom->sendVoiceCountToNode();
    // Looks for one matching record among others, because the call also has other receivers to
    // serve; neither its place nor the number of records is fixed.
    EXPECT_TRUE(std::any_of(manager.records.begin(), manager.records.end(), [&](const auto& record) {
        return record.node == node->getStackSpreadNode() &&
               record.messageId == core::ComponentNode::VOICE_COUNT_MESSAGE;
    }));
    atom.reset();
}

TEST(VoiceAtomRecordsTest, MonophonicProcessorsTakeTheKeytrack)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = test::newObject<MonophonicNoteVoiceAtom>("kestrel_common_atoms.monophonic_note_voice_atom");
    for (const bool keytrack : {false, true}) {
        atom->setKeytrack(keytrack);
        const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
        core::ProcessorList* processors = atom->createProcessors(*description);
        // The description stays with its unique_ptr, so the arguments get null in its place and
        // take the processors alone. Passing it here as well would give it two owners.
        const core::ProcessorsArguments owner(nullptr, processors);
        ASSERT_EQ(processors->size(), 1u);
        // Both values are tried with the same atom, so the processors must read the setting anew
        // each time they are made.
        EXPECT_EQ(dynamic_cast<AbstractMonophonicVoiceAtomProcessor&>(*processors->front()).isKeytrack(), keytrack);
    }
}

TEST(VoiceAtomRecordsTest, ReplacedRelationshipIsForgottenBeforeItsNodeGoes)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = fullAtom();
    auto* node = atom->createNode<PolyphonicNoteVoiceNode>();
    // Kept for comparing addresses after the change; the nodes behind them may be on their way out
    // and are not dereferenced.
    core::EngineObjectNode* oldGlide = node->getGlideNode();
    core::EngineObjectNode* oldSpread = node->getStackSpreadNode();
    manager.records.clear();
    // One relationship gets a new object and the other gets none; both must announce the old
    // node's end in the same way.
    atom->setGlideTime(test::newObject("kestrel_core.decimal_value_atom").get());
    atom->setVoiceStackSpread(nullptr);

    std::vector<const RecordingNodeManager::Record*> forgets;
    std::vector<core::EngineObjectNode*> order;
    for (const auto& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node &&
            record.messageId == PolyphonicNoteVoiceNode::FORGET_HELD_NODE_MESSAGE) {
            // Forget messages and deletions go into one list, since their order among each other
            // is what counts. A forget message is entered as the voice node, a deletion as the
            // node that goes.
            order.push_back(node);
            node_test::applyAsAudioThread(record);
        } else if (record.kind == RecordingNodeManager::Kind::DELETE_NODE) {
            order.push_back(record.node);
        }
    }
    // For each relationship the voice node drops its pointer first and the old node is deleted
    // after. The other way round, the voice node could reach into freed memory between the two
    // records.
    const std::vector<core::EngineObjectNode*> expected = {node, oldGlide, node, oldSpread};
    EXPECT_EQ(order, expected);
    // Null although the atom has a new glide time: the loop applied the forget messages and no
    // others.
    EXPECT_EQ(node->getGlideNode(), nullptr);
    EXPECT_EQ(node->getStackSpreadNode(), nullptr);
    atom.reset();
}

TEST(VoiceAtomRecordsTest, TheAtomsDeleteRecordMakesTheMappingsOfItsStackSpreadLetGoOfItBeforeTheRelease)
{
    // Outlives the nodes, which the manager deletes when it goes: ASan sees a source it still names.
    core::DeviceModulationMappingNode mapping(nullptr, core::DeviceModulationMappingNode::Settings{});
    core::DeviceModulationMappingNode auxiliary(nullptr, core::DeviceModulationMappingNode::Settings{});
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = fullAtom();
    auto* node = atom->createNode<PolyphonicNoteVoiceNode>();
    core::EngineObjectNode* spread = node->getStackSpreadNode();
    ASSERT_NE(spread, nullptr);
    // One mapping takes the node as its source, the other as its auxiliary source. These are two
    // separate pointers, and both must be cleared later.
    spread->addChildNode(core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, &mapping, 0);
    spread->addChildNode(core::ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST, &auxiliary, 0);
    ASSERT_EQ(static_cast<core::EngineObjectNode*>(mapping.getSourceNode()), spread);
    ASSERT_EQ(static_cast<core::EngineObjectNode*>(auxiliary.getAuxiliarySourceNode()), spread);
    manager.records.clear();

    atom.reset();   // the front end deletes the atom: one record, the voice node's
    std::size_t deletes = 0;
    for (const auto& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::DELETE_NODE) {
            ++deletes;
            // The stack-spread node gets no deletion record of its own, so the voice node's record
            // has to pass the news on to it, and it to its mappings.
            EXPECT_EQ(record.node, node);
            node_test::applyAsAudioThread(record);
        }
    }
    EXPECT_EQ(deletes, 1u);
    // Checked while the manager still exists, so the mappings have let go before the nodes are
    // released at the end of the scope.
    EXPECT_EQ(mapping.getSourceNode(), nullptr);
    EXPECT_EQ(auxiliary.getAuxiliarySourceNode(), nullptr);
}

TEST(VoiceAtomRecordsTest, DeletingTheAtomWithItsRelationshipsFreesEachNodeOnce)
{
    // The manager deletes the objects and then their nodes when it goes; ASan sees a node freed twice.
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = fullAtom();
    atom->createNode<PolyphonicNoteVoiceNode>();
    atom.reset();
    // One entry although the atom holds three more objects: they go with it and are not handed in
    // separately.
    ASSERT_EQ(manager.deleted.size(), 1u);
}

} // namespace
} // namespace kst::common_atoms

// The nodes of a project's hardware-controller mappings, built through the node manager from trees of their
// objects: what each node copies, which nodes are made and which are not, and list 0 following the model's list
// edits once each batch applies.
#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/midi_mappings/tests/MappingModel.h"
#include "engine/midi_mappings/tests/TestSwitchNode.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/node/tests/TestValueNode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace kst::mappings_test {
namespace {

using core::EngineObject;
using core::EngineObjectNode;

/// Boolean value atoms get switch nodes, other value atoms plain value nodes, while a test runs. Value atoms'
/// nodes have no parent here, so the test's end deletes them.
class ValueAtomNodes {
public:
    // Both factories pass their new node through made(), which is how the destructor finds it
    // again. A decimal value atom has no factory under its own name here and gets the one
    // installed for value_atom.
    ValueAtomNodes()
    {
        core::installNodeFactory("kestrel_core.boolean_value_atom",
                                 [](EngineObject& object) { return made(new TestSwitchNode(&object)); });
        core::installNodeFactory("kestrel_core.value_atom",
                                 [](EngineObject& object) { return made(new node_test::TestValueNode(&object)); });
    }
    // The factories go first, so that no later test makes nodes that nobody would delete. Clearing
    // the list matters because it is static: pointers left in it would be deleted again at the end
    // of the next test.
    ~ValueAtomNodes()
    {
        core::installNodeFactory("kestrel_core.boolean_value_atom", nullptr);
        core::installNodeFactory("kestrel_core.value_atom", nullptr);
        for (EngineObjectNode* node : sMade) {
            delete node;
        }
        sMade.clear();
    }

private:
    static EngineObjectNode* made(EngineObjectNode* node)
    {
        sMade.push_back(node);
        return node;
    }

    // Static so that the factory lambdas, which capture nothing, can reach it. It is shared by all
    // instances, so only one ValueAtomNodes may exist at a time: the first to be destroyed would
    // delete the nodes of the other too.
    static inline std::vector<EngineObjectNode*> sMade;
};

// Returns the node without giving up ownership, or null when the object has none. The object
// itself must not be null, as it is dereferenced for the cast.
EngineObjectNode* nodeOf(ModelObject* object)
{
    return dynamic_cast<EngineObject&>(*object).getNode();
}

// Copies a node list into a vector of base pointers, so that containers of different types can be
// compared with the expected nodes by ==, order included.
template <typename Node>
std::vector<EngineObjectNode*> nodes(const Node& container)
{
    return {container.begin(), container.end()};
}

class HardwareMappingNodeTest : public ::testing::Test {
protected:
    // No engine runs the nodes: an object released outside an action leaves its node, which the root node, the
    // engine's here, takes with it.
    ~HardwareMappingNodeTest() override
    {
        // The order is written out because the members alone would go the other way round:
        // mRootNode is declared after mController and would be destroyed before it, taking the
        // nodes from under their objects.
        mController = nullptr;
        mRootNode.reset();
    }

    /// Builds the controller's node as the document node does when it holds the controller.
    core::HardwareControllerMappingsNode& build()
    {
        // mRootNode owns the tree from here, and the returned reference is good only as long as it
        // does. A test must have set mController before the call.
        mRootNode.reset(mController->createNode<core::HardwareControllerMappingsNode>());
        return *mRootNode;
    }
    /// One action of the document thread, then the audio thread's step before a chunk.
    template <typename F>
    void actionAndChunk(F&& f)
    {
        {
            // The inner block ends this scope before the batch is applied, so applying runs with
            // no manager current. The edits made by f must fall between beginBatch and
            // publishBatch to travel as one batch.
            const core::NodeManager::CurrentScope scope(mManager.get());
            mManager->beginBatch();
            f();
            mManager->publishBatch();
        }
        // The node lists change here, not while f runs: until this call the edits are only
        // published.
        mManager->applyPublishedBatchesRtSafe();
        // The tick deletes the released nodes with their objects.
        const core::NodeManager::CurrentScope scope(mManager.get());
        // Whatever the delivery queues goes into a batch that is published but not applied within
        // this call. It waits for the next actionAndChunk.
        mManager->beginBatch();
        mManager->deliverComponentMessages();
        mManager->publishBatch();
    }

    // Declared first, so the factories are in place before a test makes a node, and destroyed
    // last, so the value atoms' nodes outlive the mapping nodes that point at them.
    const ValueAtomNodes mValueAtomNodes;
    const node_test::NodeEditsEnabled mEdits;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
    SmartPtr<core::HardwareControllerMappings> mController;
    std::unique_ptr<core::HardwareControllerMappingsNode> mRootNode;
};

// Builds one controller with fixed and manual controls and compares the copies in its nodes with
// the model. Which value atoms have a node, and when they got it, decides what the mappings point
// at.
TEST_F(HardwareMappingNodeTest, AControllersTreeOfNodesCopiesWhatTheAudioThreadNeeds)
{
    const SmartPtr<ModelObject> onOff = make("boolean_value_atom", 90);
    const SmartPtr<ModelObject> level = make("decimal_value_atom", 91);
    const SmartPtr<ModelObject> toggle = actionMapping(10, onOff.get(), 0);
    const SmartPtr<ModelObject> idle = actionMapping(11, level.get(), 2);
    const SmartPtr<ModelObject> pressButton =
        button(20, actionMappings(23, {toggle.get(), idle.get()}).get(), actionMappings(24).get());
    // The range is reversed on purpose, to show below that the node keeps both ends as they are.
    // The second mapping refers to the same switch as the toggle action does.
    const SmartPtr<ModelObject> first = parameterMapping("relative", 30, level.get(), 0.9, 0.1);
    const SmartPtr<ModelObject> second = parameterMapping("relative", 31, onOff.get());
    const SmartPtr<ModelObject> encoder = continuousControl("relative", 40, {first.get(), second.get()});
    const SmartPtr<ModelObject> fader = continuousControl("absolute", 50);
    mController = controller(60, {pressButton.get(), encoder.get()}, {fader.get()});
    // The level has its node before the controller's; the switch gets its own when its mapping asks for it.
    dynamic_cast<EngineObject&>(*level).makeNodeIfMissing();

    const core::HardwareControllerMappingsNode& root = build();
    // Fixed controls and manual ones are kept apart: the button and the encoder are found among
    // the indexed controls, and only the fader is in the list of children.
    ASSERT_EQ(nodes(root.getIndexedControls()),
              (std::vector<EngineObjectNode*>{nodeOf(pressButton.get()), nodeOf(encoder.get())}));
    ASSERT_EQ(nodes(root.getChildren()), std::vector<EngineObjectNode*>{nodeOf(fader.get())});

    const auto& buttonNode = dynamic_cast<const core::HardwareButtonMappingsNode&>(*nodeOf(pressButton.get()));
    ASSERT_NE(buttonNode.getPressedActions(), nullptr);
    ASSERT_NE(buttonNode.getReleasedActions(), nullptr);
    EXPECT_TRUE(buttonNode.getReleasedActions()->getChildren().empty());
    ASSERT_EQ(nodes(buttonNode.getPressedActions()->getChildren()),
              (std::vector<EngineObjectNode*>{nodeOf(toggle.get()), nodeOf(idle.get())}));
    const auto& toggleNode = dynamic_cast<const core::HardwareActionMappingNode&>(*nodeOf(toggle.get()));
    EXPECT_EQ(toggleNode.getEngineActionId(), 0);
    // The switch had no node when its action mapping's node was built: the mapping acts on nothing.
    EXPECT_EQ(toggleNode.getTarget(), nullptr);
    // Here the target has a node, made before the build, but one of a kind that cannot be an
    // action target. The toggle above ends up with null for the other reason, a switch that had no
    // node yet.
    const auto& idleNode = dynamic_cast<const core::HardwareActionMappingNode&>(*nodeOf(idle.get()));
    EXPECT_EQ(idleNode.getEngineActionId(), 2);
    EXPECT_EQ(idleNode.getTarget(), nullptr) << "a level's node is no action target";
    for (ModelObject* control : {pressButton.get(), encoder.get(), fader.get()}) {
        using Class = core::HardwareControlMappingsClass;
        // The relationship is looked up in the control's actual class, so the same line serves a
        // button, an encoder and a fader. The mappings object itself must exist, since nodeOf
        // dereferences it.
        EXPECT_EQ(nodeOf(Class::BeginTouchActionMappingsRelationshipDefinition::in(*control->getClassDefinition())
                             .getValue(*control)),
                  nullptr)
            << "touch mappings get no node";
    }

    const auto& encoderNode = dynamic_cast<const core::RelativeHardwareControlMappingsNode&>(*nodeOf(encoder.get()));
    EXPECT_EQ(encoderNode.getSensitivity(), 2.0);
    EXPECT_EQ(encoderNode.getStepSize(), 0.1);
    ASSERT_EQ(nodes(encoderNode.getChildren()),
              (std::vector<EngineObjectNode*>{nodeOf(first.get()), nodeOf(second.get())}));
    const auto& firstNode =
        dynamic_cast<const core::RelativeHardwareControlParameterMappingNode&>(*nodeOf(first.get()));
    EXPECT_EQ(firstNode.getParameter(), nodeOf(level.get()));
    // Minimum 0.9 and maximum 0.1 arrive unsorted, so code that uses the node must cope with a
    // range that runs downwards.
    EXPECT_EQ(firstNode.getMin(), 0.9);
    EXPECT_EQ(firstNode.getMax(), 0.1);
    EXPECT_EQ(firstNode.getSensitivity(), 1.5);
    EXPECT_EQ(firstNode.getRemainder(), 0.0);
    // The button's nodes are built before the encoder's, so the switch gets its node too late for
    // the toggle action but in time for this mapping.
    EXPECT_EQ(dynamic_cast<const core::HardwareControlParameterMappingNode&>(*nodeOf(second.get())).getParameter(),
              nodeOf(onOff.get()));

    const auto& faderNode = dynamic_cast<const core::AbsoluteHardwareControlMappingsNode&>(*nodeOf(fader.get()));
    EXPECT_TRUE(faderNode.takesOverImmediately());
    EXPECT_FALSE(faderNode.isTouched());
}

// Checks both ways of finding a control: a zero top byte makes the number a position among the
// fixed controls, and any other top byte makes it an id to search for among the manual ones.
TEST_F(HardwareMappingNodeTest, AnEventsControlIsFoundByIndexWhenTheTopByteIsZeroElseByItsId)
{
    using ControlId = core::HardwareControlMappingsClass::ControlIdAttributeDefinition;
    // Their own control ids are left as built and play no part in the lookup, which goes by
    // position alone.
    const SmartPtr<ModelObject> indexed[] = {continuousControl("absolute", 20), continuousControl("relative", 30)};
    const SmartPtr<ModelObject> manual[] = {continuousControl("absolute", 40),
                                            button(50, actionMappings(53).get(), actionMappings(54).get())};
    // Both ids have a top byte other than zero, 0x01 here and 0xFF for -1, so neither can be
    // mistaken for an index.
    setAsRead<ControlId>(*manual[0], std::int64_t{0x0100000000000000});
    setAsRead<ControlId>(*manual[1], std::int64_t{-1});
    mController = controller(60, {indexed[0].get(), indexed[1].get()}, {manual[0].get(), manual[1].get()});
    const core::HardwareControllerMappingsNode& root = build();
    EXPECT_EQ(root.getControllerId(), 77);

    // For example, 1 has a zero top byte and gives the second fixed control, while 2 is one past
    // the end and gives null. As a signed number -1 is smaller than the count of two, yet its top
    // byte is 0xFF, so it must go to the search by id.
    const struct {
        std::int64_t controlId;
        ModelObject* found;
    } rows[] = {
        {0, indexed[0].get()},
        {1, indexed[1].get()},
        {2, nullptr},                        // past the indexed controls
        {0x00FFFFFFFFFFFFFF, nullptr},       // the largest index
        {0x0100000000000000, manual[0].get()},
        {-1, manual[1].get()},
        {0x0200000000000000, nullptr},       // no manual control has it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.controlId);
        EXPECT_EQ(root.findControl(row.controlId), row.found != nullptr ? nodeOf(row.found) : nullptr);
    }
}

TEST_F(HardwareMappingNodeTest, AnActionTargetsNodeIsKeptAndAnAbsoluteMappingStartsNotCaught)
{
    const SmartPtr<ModelObject> onOff = make("boolean_value_atom", 90);
    // Unlike in the test of the whole tree, the switch has its node before the controller's is
    // built, so the action mapping finds a target.
    dynamic_cast<EngineObject&>(*onOff).makeNodeIfMissing();
    const SmartPtr<ModelObject> toggle = actionMapping(10, onOff.get(), 1);
    const SmartPtr<ModelObject> caught = parameterMapping("absolute", 30, onOff.get());
    // Set to true so that the node's false below can only be its own starting state and not a
    // copy.
    setAsRead<core::AbsoluteHardwareControlParameterMappingClass::HasBeenCaughtAttributeDefinition>(*caught, true);
    mController = controller(60, {button(20, actionMappings(23, {toggle.get()}).get(), actionMappings(24).get()).get(),
                                  continuousControl("absolute", 50, {caught.get()}).get()});
    build();
    // The node is cast to the target interface before comparing, because getTarget() gives a
    // pointer of that type. If the switch's node were no target, the cast would give null.
    EXPECT_EQ(dynamic_cast<const core::HardwareActionMappingNode&>(*nodeOf(toggle.get())).getTarget(),
              dynamic_cast<core::HardwareActionMappingTarget*>(nodeOf(onOff.get())));
    const auto& node = dynamic_cast<const core::AbsoluteHardwareControlParameterMappingNode&>(*nodeOf(caught.get()));
    EXPECT_FALSE(node.isCaught()) << "the document's catch state is not the node's";
    // Both start at -1.0, which lies outside the 0.0...1.0 that normalized values are held to.
    EXPECT_EQ(node.getLastHardwareValue(), -1.0);
    EXPECT_EQ(node.getLastSetValue(), -1.0);
    EXPECT_EQ(node.getParameter(), nodeOf(onOff.get()));
}

// Runs the same three edits on the manual controls, the parameter mappings and the action
// mappings, and after each applied batch compares the node's list with the nodes of the model's
// items.
TEST_F(HardwareMappingNodeTest, ListZeroFollowsEachListOnceTheBatchApplies)
{
    const SmartPtr<ModelObject> level = make("decimal_value_atom", 91);
    const SmartPtr<ModelObject> encoder =
        continuousControl("relative", 40, {parameterMapping("relative", 30, level.get()).get()});
    const SmartPtr<ModelObject> actions = actionMappings(23, {actionMapping(10, level.get(), 0).get()});
    mController = controller(60, {button(20, actions.get(), actionMappings(24).get()).get(), encoder.get()},
                             {continuousControl("absolute", 50).get()});
    auto& encoderMappings = dynamic_cast<core::ContinuousHardwareControlMappings&>(*encoder);
    auto& actionList = dynamic_cast<core::HardwareActionMappings&>(*actions);
    build();
    // Each list's items but those the test holds go with their removal, their nodes after the audio thread
    // released them.
    const auto nodesOf = [](std::size_t count, const std::function<ModelObject*(std::size_t)>& item) {
        // Collects the nodes in model order at the moment of the call. An item without a node
        // would appear as null and break the comparison.
        std::vector<EngineObjectNode*> result;
        for (std::size_t index = 0; index < count; ++index) {
            result.push_back(nodeOf(item(index)));
        }
        return result;
    };
    // The entries are functions and not stored vectors because both sides must be read afresh
    // after each edit. Removals likewise look up the item at index 0 when they run, since the item
    // and its index are passed together.
    const struct {
        const char* name;
        std::function<std::vector<EngineObjectNode*>()> model;
        std::function<std::vector<EngineObjectNode*>()> node;
        // Index 1 is the end of the list, as all three start with one item. The new object is a
        // temporary, so from then on the list keeps it alive.
        std::function<void()> insertAtOne;
        std::function<void()> removeFirst;
        std::function<void()> removeAll;
    } lists[] = {
        {"manual controls",
         [&] {
             return nodesOf(mController->getManuallyMappedHardwareControlsCount(),
                            [&](std::size_t index) { return mController->getManuallyMappedHardwareControlsItem(index); });
         },
         [&] { return nodes(mRootNode->getChildren()); },
         [&] { mController->insertIntoManuallyMappedHardwareControls(continuousControl("absolute", 51).get(), 1); },
         [&] {
             mController->removeFromManuallyMappedHardwareControls(
                 mController->getManuallyMappedHardwareControlsItem(0), 0, false);
         },
         [&] { mController->removeAllManuallyMappedHardwareControls(); }},
        {"parameter mappings",
         [&] {
             return nodesOf(encoderMappings.getParameterMappingsCount(),
                            [&](std::size_t index) { return encoderMappings.getParameterMappingsItem(index); });
         },
         [&] { return nodes(dynamic_cast<core::ContinuousHardwareControlNode&>(*encoderMappings.getNode()).getChildren()); },
         [&] { encoderMappings.insertIntoParameterMappings(parameterMapping("relative", 31, level.get()).get(), 1); },
         [&] { encoderMappings.removeFromParameterMappings(encoderMappings.getParameterMappingsItem(0), 0, false); },
         [&] { encoderMappings.removeAllParameterMappings(); }},
        {"action mappings",
         [&] {
             return nodesOf(actionList.getActionMappingsCount(),
                            [&](std::size_t index) { return actionList.getActionMappingsItem(index); });
         },
         [&] { return nodes(dynamic_cast<core::HardwareActionMappingsNode&>(*actionList.getNode()).getChildren()); },
         [&] { actionList.insertIntoActionMappings(actionMapping(11, level.get(), 1).get(), 1); },
         [&] { actionList.removeFromActionMappings(actionList.getActionMappingsItem(0), 0, false); },
         [&] { actionList.removeAllActionMappings(); }},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        // The order matters: from [A], the insertion gives [A, B], removing the first leaves [B],
        // and removing all leaves nothing. Another order could ask for an index that the list does
        // not have.
        for (const auto& edit : {list.insertAtOne, list.removeFirst, list.removeAll}) {
            actionAndChunk(edit);
            // Pointers are compared in sequence, so a node at the wrong position fails as well as
            // one missing or left over.
            EXPECT_EQ(list.node(), list.model());
        }
        // Equality alone would also hold if the last edit had removed nothing on either side, so
        // emptiness is checked separately.
        EXPECT_TRUE(list.node().empty());
    }
}

} // namespace
} // namespace kst::mappings_test

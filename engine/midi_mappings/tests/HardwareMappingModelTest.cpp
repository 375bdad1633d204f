// The model side of a project's hardware-controller mappings: the members each class registers, in order; what
// reading the front end's data requires and refuses; the node messages that values from the front end send, the
// values refused before anything is stored, and the catch state that the node reports back.
#include "engine/midi_mappings/tests/MappingModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/JsonMembers.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "engine/graph/Arguments.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kst::mappings_test {
namespace {

using node_test::RecordingNodeManager;

// Renders a class's registered members as name(id), for example "control_id(10961)", in the
// sequence that getMembers() yields. Comparing two such vectors therefore checks names, ids, count
// and order in one step, and a mismatch prints readable text.
std::vector<std::string> memberKeys(std::int32_t classId)
{
    std::vector<std::string> keys;
    for (const auto& member : coreModel().getClass(classId)->getMembers()) {
        keys.push_back(member->getName().toUtf8() + "(" + std::to_string(member->getId()) + ")");
    }
    return keys;
}

// Looks classes up by numeric id and compares their full member lists. Inherited members are
// expected ahead of a class's own, so the expected lists are built by extending the list of the
// class above.
TEST(HardwareMappingModelTest, EachClassListsItsMembersInOrder)
{
    // This member heads the expected list of all the rows below, either written out or inherited
    // through control, continuous or parameter.
    const std::string id = "managed_object_ID(14)";
    const std::vector<std::string> control = {id, "control_id(10961)", "begin_touch_action_mappings(10949)",
                                              "end_touch_action_mappings(10950)"};
    // Takes keys by value, so the append works on a copy and the shared prefixes control,
    // continuous and parameter stay usable for later rows.
    const auto with = [](std::vector<std::string> keys, std::initializer_list<const char*> more) {
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    const std::vector<std::string> continuous = with(control, {"parameter_mappings(10752)"});
    const std::vector<std::string> parameter = {id, "parameter(10672)", "min_normalized_value(10673)",
                                                "max_normalized_value(10674)"};
    // Class 3555, for example, expects six keys: the four of control, then parameter_mappings,
    // then its own should_take_over_immediately. A member inserted in a base class has to be added
    // to the shared prefix, which then changes the rows of all classes built on it.
    const struct {
        std::int32_t classId;
        std::vector<std::string> keys;
    } rows[] = {
        {3570, {id, "hardware_controller_id(10927)", "hardware_controls(10777)",
                "manually_mapped_hardware_controls(10956)"}},
        {3553, control},
        {3572, continuous},
        {3555, with(continuous, {"should_take_over_immediately(10778)"})},
        {3554, with(continuous, {"sensitivity(10760)", "step_size(10864)"})},
        {3571, with(control, {"pressed_action_mappings(10946)", "released_action_mappings(10947)"})},
        {3675, {id}},
        {3668, {id, "target_object(10944)", "engine_action_id(10945)"}},
        {3669, {id, "action_mappings(10948)"}},
        {3556, parameter},
        {3557, with(parameter, {"has_been_caught(10754)"})},
        {3578, with(parameter, {"sensitivity(10792)"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.classId);
        // Whole vectors are compared, so an unexpected extra member fails the row just as a
        // missing or moved one does.
        EXPECT_EQ(memberKeys(row.classId), row.keys);
    }
}

// Reads through the general engine_object class although the callers pass controllers, controls
// and mappings: the text names the concrete class, and callers cast the result down to it. The
// stream is made from text's own pointer and size, and reading ends before the return, so a caller
// may pass a temporary string.
SmartPtr<ModelObject> read(const std::string& text)
{
    const SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
    return coreModel().getClass(base::core::String("kestrel_core.engine_object"))
        ->readObject(*input, *orrery::core::ReadOptions::ALL_PROPERTIES);
}

// Turns the outcome of a read into a string that table rows can compare: empty when the text was
// accepted, else the exception's message. The object read is dropped at once. An exception of
// another type is not caught and fails the test by itself.
std::string readFailure(const std::string& text)
{
    try {
        read(text);
    } catch (const base::core::Exception& exception) {
        return exception.getMessage().toUtf8();
    }
    return "";
}

// The class in the message is the one that declares the member, not the class of the object being
// read. A button without its control_id is thus reported against hardware_control_mappings, and
// its rows must name that class.
std::string missing(const std::string& member, const std::string& declaringClass)
{
    return "Required property " + member + " in class kestrel_core." + declaringClass + " not found.";
}

/// text with its first occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    // A pattern that no longer occurs is reported here with its text. Otherwise an unchanged
    // document would be read and the test would fail later for a reason that is hard to trace.
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for the position npos, so a missing pattern
    // returns the text as it came and lets the test go on.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Serializes small object trees, takes one member at a time out of the text and reads it again.
// Values and references are expected to be reported as missing, while lists and the catch state
// may be absent. Afterwards the test looks at what absent members become, and at content that is
// present but refused.
TEST(HardwareMappingModelTest, ReadingNeedsEveryValueAndReferenceButNoListAndRefusesAForeignMapping)
{
    const SmartPtr<ModelObject> atom = make("boolean_value_atom", 90);
    // The mappings serve twice: on their own as rows for their own members, and as items in the
    // lists of the two controls. A change to one of them therefore also shows in the text of its
    // control.
    const SmartPtr<ModelObject> absolute = parameterMapping("absolute", 20, atom.get());
    const SmartPtr<ModelObject> relative = parameterMapping("relative", 21, atom.get());
    const SmartPtr<ModelObject> absoluteControl = continuousControl("absolute", 30, {absolute.get()});
    const SmartPtr<ModelObject> relativeControl = continuousControl("relative", 40, {relative.get()});
    const SmartPtr<ModelObject> action = actionMapping(50, atom.get(), 1);
    const SmartPtr<ModelObject> pressButton =
        button(60, actionMappings(63, {action.get()}).get(), actionMappings(64).get());
    // Its controls refer to no object outside it, so that each list may be left out alone.
    const SmartPtr<ModelObject> controllerMappings =
        controller(70, {button(71, actionMappings(74).get(), actionMappings(75).get()).get()},
                   {continuousControl("relative", 80).get()});

    // An empty failure means that the text must still read without the member. The member is given
    // with its id, in the form it has in the text, because two different members are called
    // sensitivity: 10760 on the control and 10792 on the parameter mapping.
    const struct {
        const char* name;
        ModelObject* object;
        const char* member;
        std::string failure;
    } rows[] = {
        {"controller id", controllerMappings.get(), "hardware_controller_id(10927)",
         missing("hardware_controller_id", "hardware_controller_mappings")},
        {"control id", pressButton.get(), "control_id(10961)", missing("control_id", "hardware_control_mappings")},
        {"begin touch", pressButton.get(), "begin_touch_action_mappings(10949)",
         missing("begin_touch_action_mappings", "hardware_control_mappings")},
        {"end touch", relativeControl.get(), "end_touch_action_mappings(10950)",
         missing("end_touch_action_mappings", "hardware_control_mappings")},
        {"pressed actions", pressButton.get(), "pressed_action_mappings(10946)",
         missing("pressed_action_mappings", "hardware_button_mappings")},
        {"released actions", pressButton.get(), "released_action_mappings(10947)",
         missing("released_action_mappings", "hardware_button_mappings")},
        {"take-over switch", absoluteControl.get(), "should_take_over_immediately(10778)",
         missing("should_take_over_immediately", "absolute_hardware_control_mappings")},
        {"control sensitivity", relativeControl.get(), "sensitivity(10760)",
         missing("sensitivity", "relative_hardware_control_mappings")},
        {"step size", relativeControl.get(), "step_size(10864)",
         missing("step_size", "relative_hardware_control_mappings")},
        {"target", action.get(), "target_object(10944)", missing("target_object", "hardware_action_mapping")},
        {"action id", action.get(), "engine_action_id(10945)", missing("engine_action_id", "hardware_action_mapping")},
        {"parameter", absolute.get(), "parameter(10672)", missing("parameter", "hardware_control_parameter_mapping")},
        {"minimum", relative.get(), "min_normalized_value(10673)",
         missing("min_normalized_value", "hardware_control_parameter_mapping")},
        {"maximum", absolute.get(), "max_normalized_value(10674)",
         missing("max_normalized_value", "hardware_control_parameter_mapping")},
        {"mapping sensitivity", relative.get(), "sensitivity(10792)",
         missing("sensitivity", "relative_hardware_control_parameter_mapping")},
        // The lists and the catch state may be left out.
        {"fixed controls", controllerMappings.get(), "hardware_controls(10777)", ""},
        {"manual controls", controllerMappings.get(), "manually_mapped_hardware_controls(10956)", ""},
        {"parameter mappings", absoluteControl.get(), "parameter_mappings(10752)", ""},
        {"action mappings", pressButton.get(), "action_mappings(10948)", ""},
        {"catch state", absolute.get(), "has_been_caught(10754)", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The complete text has to read first. Only then does a failure in the next check come
        // from the member taken out and not from something else in the object.
        EXPECT_EQ(readFailure(frontend::toJSONLine(*row.object)), "");
        EXPECT_EQ(readFailure(frontend::testing::withoutMember(*row.object, row.member)), row.failure);
    }

    // withoutMember takes an object and returns text, so removing two members needs two rounds:
    // the text without the fixed controls is read back into an object, and that object's text then
    // loses the manual controls. The counts below show that absent lists end up empty.
    const SmartPtr<ModelObject> bare = read(frontend::testing::withoutMember(
        *read(frontend::testing::withoutMember(*controllerMappings, "hardware_controls(10777)")),
        "manually_mapped_hardware_controls(10956)"));
    EXPECT_EQ(dynamic_cast<core::HardwareControllerMappings&>(*bare).getHardwareControlsCount(), 0u);
    EXPECT_EQ(dynamic_cast<core::HardwareControllerMappings&>(*bare).getManuallyMappedHardwareControlsCount(), 0u);
    // Two later steps rely on this true. Reading without the member must give false, which could
    // not be told from a copied value if the source were false too. The replacement for the
    // foreign mapping also searches for the member with the value true, in the text of the control
    // that lists this same object.
    setAsRead<core::AbsoluteHardwareControlParameterMappingClass::HasBeenCaughtAttributeDefinition>(*absolute, true);
    EXPECT_FALSE(dynamic_cast<core::AbsoluteHardwareControlParameterMapping&>(
                     *read(frontend::testing::withoutMember(*absolute, "has_been_caught(10754)")))
                     .getHasBeenCaught());

    // An absolute control's list takes absolute parameter mappings only.
    const std::string foreign = replaced(
        replaced(frontend::toJSONLine(*absoluteControl), "absolute_hardware_control_parameter_mapping(3557)",
                 "relative_hardware_control_parameter_mapping(3578)"),
        "\"has_been_caught(10754)\" : true", "\"sensitivity(10792)\" : 1.0");
    // Both the class and the class's own member were exchanged, so the item is a complete relative
    // mapping with its required sensitivity. The type is then the one thing left to refuse. The
    // message names continuous_hardware_control_mappings, which declares the list, although it is
    // the absolute control that narrows what the list takes.
    EXPECT_EQ(readFailure(foreign),
              "Property parameter_mappings in class kestrel_core.continuous_hardware_control_mappings: Expected an "
              "object of type kestrel_core.absolute_hardware_control_parameter_mapping but found an object of type "
              "kestrel_core.relative_hardware_control_parameter_mapping.");

    // The range holds each end alone: a reversed range reads.
    EXPECT_EQ(readFailure(frontend::toJSONLine(*parameterMapping("absolute", 22, atom.get(), 0.9, 0.1))), "");
    // Building the mapping with 1.2 raises nothing; the limit acts when the text is read. The
    // maximum of 0.1 is within its range, so the message can only be about the minimum.
    EXPECT_EQ(readFailure(frontend::toJSONLine(*parameterMapping("absolute", 23, atom.get(), 1.2, 0.1))),
              "Invalid value 1.2 for attribute min_normalized_value in class "
              "kestrel_core.hardware_control_parameter_mapping:\nExpected a value in the range 0.0...1.0.");
}

/// A mapping with a node, whose messages a recording manager keeps.
class NodeMessageTest : public ::testing::Test {
protected:
    /// The object's node, made now; nothing holds such a node here, so the test's end deletes it.
    core::EngineObjectNode* nodeOf(ModelObject& object)
    {
        core::EngineObjectNode* node = dynamic_cast<core::EngineObject&>(object).makeNodeIfMissing();
        // From here mNodes owns the node. Call this once per object: a second owning pointer to
        // the same node would delete it twice.
        mNodes.emplace_back(node);
        return node;
    }

    /// Sets member from the front end, as the client does, inside an action of the recording manager.
    template <typename Value>
    void fromFrontEnd(ModelObject& object, const char* member, Value value)
    {
        // The recording manager is current only until this function returns or throws, so messages
        // queued by the set land in mManager.records, and code outside the call runs without it.
        const core::NodeManager::CurrentScope action(&mManager);
        auto* attribute = object.getClassDefinition()->getMember(base::core::String(member));
        // The static type of value picks the attribute kind, and the reference casts throw
        // std::bad_cast when the member is of another kind. A double member therefore needs a
        // double argument: a plain 1 would take the int32 branch and fail.
        if constexpr (std::is_same_v<Value, bool>) {
            dynamic_cast<orrery::core::BoolAttributeDefinition&>(*attribute).setValueFromClient(object, value);
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
            dynamic_cast<orrery::core::Int32AttributeDefinition&>(*attribute).setValueFromClient(object, value);
        } else {
            dynamic_cast<orrery::core::DoubleAttributeDefinition&>(*attribute).setValueFromClient(object, value);
        }
    }
    /// The failure of setting member from the front end; empty when it was taken.
    std::string refusal(ModelObject& object, const char* member, double value)
    {
        // Only the project's own exception counts as a refusal. A std::bad_cast from a member that
        // does not hold a double passes through and fails the test instead of looking like a
        // refused value.
        try {
            fromFrontEnd(object, member, value);
        } catch (const base::core::Exception& exception) {
            return exception.getMessage().toUtf8();
        }
        return "";
    }

    // Members are destroyed in reverse order, so the nodes in mNodes go while the manager still
    // exists, and mEdits goes last. The objects that a test body holds in local pointers are
    // released before any of these.
    const node_test::NodeEditsEnabled mEdits;
    RecordingNodeManager mManager;
    std::vector<std::unique_ptr<core::EngineObjectNode>> mNodes;
    const SmartPtr<ModelObject> mAtom = make("boolean_value_atom", 90);
};

// Sets a value once without a node and twice with one. Sending must depend on whether a node
// exists, not on whether the value changed.
TEST_F(NodeMessageTest, EachValueFromTheFrontEndSendsItsMessageEqualOrNot)
{
    const SmartPtr<ModelObject> relativeControl = continuousControl("relative", 40);
    // A second relative control, because the first already has a node once its own row has run,
    // and a row must begin with an object that has none. The mapping called sensitive is separate
    // from relative for the same reason.
    const SmartPtr<ModelObject> steppedControl = continuousControl("relative", 41);
    const SmartPtr<ModelObject> action = actionMapping(50, mAtom.get(), 1);
    const SmartPtr<ModelObject> absolute = parameterMapping("absolute", 20, mAtom.get());
    const SmartPtr<ModelObject> relative = parameterMapping("relative", 21, mAtom.get());
    const SmartPtr<ModelObject> sensitive = parameterMapping("relative", 22, mAtom.get());
    const struct {
        const char* name;
        ModelObject* object;
        const char* member;
        double value;   // an int32 for the action id
        std::uint32_t messageId;
    } rows[] = {
        {"control sensitivity", relativeControl.get(), "sensitivity", 2.0, 0},
        {"step size", steppedControl.get(), "step_size", 0.25, 1},
        {"action id", action.get(), "engine_action_id", 1, 0},
        {"minimum", absolute.get(), "min_normalized_value", 0.2, 0},
        {"maximum", relative.get(), "max_normalized_value", 0.75, 1},
        {"mapping sensitivity", sensitive.get(), "sensitivity", 1.5, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& object = dynamic_cast<core::EngineObject&>(*row.object);
        const bool integer = std::string(row.member) == "engine_action_id";
        // The table keeps all values as double, so the action id is cast back here to reach the
        // int32 branch of fromFrontEnd.
        const auto send = [&] {
            if (integer) {
                fromFrontEnd(object, row.member, static_cast<std::int32_t>(row.value));
            } else {
                fromFrontEnd(object, row.member, row.value);
            }
        };
        // Drops the two messages of the row before, so that the emptiness check below speaks of
        // this row alone.
        mManager.records.clear();
        send();
        EXPECT_TRUE(mManager.records.empty()) << "no node: nothing sent";
        ASSERT_NE(nodeOf(object), nullptr);
        // The model already took this value while there was no node, so both sends repeat what is
        // stored. A check that skips equal values would leave the list empty here and fail the
        // count of two.
        send();
        send();
        ASSERT_EQ(mManager.records.size(), 2u) << "the same value twice, sent twice";
        for (const RecordingNodeManager::Record& record : mManager.records) {
            EXPECT_EQ(record.node, object.getNode());
            EXPECT_EQ(record.messageId, row.messageId);
            ASSERT_TRUE(record.arguments);
            ASSERT_EQ(record.arguments->getCount(), 1);
            EXPECT_EQ(record.arguments->getTag(0), integer ? engine::Arguments::INT32 : engine::Arguments::DOUBLE);
            // The conditional's two branches meet in double, so the int32 1 compares as 1.0. Exact
            // equality is right, since the value is passed on without arithmetic.
            EXPECT_EQ(integer ? record.arguments->getInt32(0) : record.arguments->getDouble(0), row.value);
        }
    }
}

// Tries values that the double attributes must reject, then checks that neither a message nor a
// stored value came of them.
TEST_F(NodeMessageTest, FactorsThatAreNotFiniteAndNormalizedValuesOutsideTheRangeAreRefused)
{
    const SmartPtr<ModelObject> controlObject = continuousControl("relative", 40);
    const SmartPtr<ModelObject> mappingObject = parameterMapping("absolute", 20, mAtom.get());
    auto& control = dynamic_cast<core::RelativeHardwareControlMappings&>(*controlObject);
    auto& mapping = dynamic_cast<core::HardwareControlParameterMapping&>(*mappingObject);
    // Both objects get nodes first. Without them the empty record list at the end would prove
    // nothing, as a value for an object without a node is never sent anyway.
    nodeOf(control);
    nodeOf(mapping);
    const double infinity = std::numeric_limits<double>::infinity();
    // The two control factors only have to be finite, while the normalized ends must also lie in
    // 0.0...1.0. NaN for an end is reported as not finite rather than as out of range. The
    // expected text is the full message, including how the value is printed, such as "-inf".
    const struct {
        const char* name;
        ModelObject* object;
        const char* member;
        double value;
        std::string refusal;
    } rows[] = {
        {"NaN sensitivity", &control, "sensitivity", std::nan(""),
         "Invalid value nan for attribute sensitivity in class kestrel_core.relative_hardware_control_mappings:\n"
         "Expected a finite number."},
        {"infinite step", &control, "step_size", -infinity,
         "Invalid value -inf for attribute step_size in class kestrel_core.relative_hardware_control_mappings:\n"
         "Expected a finite number."},
        {"minimum above 1", &mapping, "min_normalized_value", 1.5,
         "Invalid value 1.5 for attribute min_normalized_value in class "
         "kestrel_core.hardware_control_parameter_mapping:\nExpected a value in the range 0.0...1.0."},
        {"negative maximum", &mapping, "max_normalized_value", -0.5,
         "Invalid value -0.5 for attribute max_normalized_value in class "
         "kestrel_core.hardware_control_parameter_mapping:\nExpected a value in the range 0.0...1.0."},
        {"NaN minimum", &mapping, "min_normalized_value", std::nan(""),
         "Invalid value nan for attribute min_normalized_value in class "
         "kestrel_core.hardware_control_parameter_mapping:\nExpected a finite number."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(*row.object, row.member, row.value), row.refusal);
    }
    EXPECT_TRUE(mManager.records.empty());
    // These are the values the objects were built with. Together with the empty record list they
    // show that a refusal comes before storing as well as before sending.
    EXPECT_EQ(control.getSensitivity(), 2.0);
    EXPECT_EQ(control.getStepSize(), 0.1);
    EXPECT_EQ(mapping.getMinNormalizedValue(), 0.2);
    EXPECT_EQ(mapping.getMaxNormalizedValue(), 0.6);
}

// Follows the one value that a node reports to the model. A set from the front end is stored but
// not forwarded, and a message from the node is taken only with the right id and a bool argument.
TEST_F(NodeMessageTest, TheCatchStateFromTheNodeIsStoredAndFromTheFrontEndReachesNoNode)
{
    const SmartPtr<ModelObject> object = parameterMapping("absolute", 20, mAtom.get());
    auto& mapping = dynamic_cast<core::AbsoluteHardwareControlParameterMapping&>(*object);
    nodeOf(mapping);
    // The mapping has a node and the recording manager is current during this call, so the empty
    // list below means that this member queues nothing, not that there was no receiver.
    fromFrontEnd(mapping, "has_been_caught", true);
    EXPECT_TRUE(mapping.getHasBeenCaught());
    EXPECT_TRUE(mManager.records.empty());

    // Hands the message straight to the mapping, with no manager current and no queue between. The
    // arguments live only for the duration of the call.
    const auto fromNode = [&](std::uint32_t messageId, const std::function<void(engine::Arguments&)>& fill) {
        engine::Arguments arguments;
        fill(arguments);
        mapping.handleNodeMessage(messageId, &arguments);
    };
    // The state is true at this point, so the false from the node is a visible change.
    fromNode(2, [](engine::Arguments& arguments) { arguments.addBool(false); });
    EXPECT_FALSE(mapping.getHasBeenCaught());
    // The next three messages start from false and must leave it so: a true under id 3, an int32 1
    // under the right id, which would count as true if its tag were ignored, and a message with no
    // argument at all.
    fromNode(3, [](engine::Arguments& arguments) { arguments.addBool(true); });
    fromNode(2, [](engine::Arguments& arguments) { arguments.addInt32(1); });
    fromNode(2, [](engine::Arguments&) {});
    EXPECT_FALSE(mapping.getHasBeenCaught()) << "other ids and malformed messages change nothing";
    // A well-formed message still works after the malformed ones, which also shows that the state
    // was not simply stuck at false.
    fromNode(2, [](engine::Arguments& arguments) { arguments.addBool(true); });
    EXPECT_TRUE(mapping.getHasBeenCaught());
}

} // namespace
} // namespace kst::mappings_test

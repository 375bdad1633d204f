// Controller events on the nodes of one control, as the document node hands them over: faders and knobs taking
// over a parameter under each take-over mode, encoders moving stepped and continuous parameters with remainders,
// buttons running their actions, touches reaching the value atoms, and what the nodes ignore or refuse.
#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/midi_mappings/tests/MappingModel.h"
#include "engine/midi_mappings/tests/TestSwitchNode.h"

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"
#include "engine/node/tests/TestValueNode.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::mappings_test {
namespace {

using core::HardwareControlMappingsNode;
using node_test::TestValueNode;
using Kind = engine_configuration::HardwareControllerEvent::Kind;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

/// An object that keeps the messages its nodes send it: the id, then a bool argument when there is one.
class RecordingObject final : public core::EngineObjectInterface {
public:
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        std::string line = std::to_string(messageId);
        // The tag is checked before getBool reads the argument. A message with other arguments is
        // kept as its id alone, so \"2 true\" is message 2 with one true bool.
        if (arguments != nullptr && arguments->getCount() == 1 && arguments->getTag(0) == engine::Arguments::BOOL) {
            line += arguments->getBool(0) ? " true" : " false";
        }
        messages.push_back(line);
    }
    ModelObject& getModelObject() noexcept override { return *mModelObject; }
    // Nothing to free: the tests hold these objects by value, so their scope ends them.
    void deleteAfterNodeRelease() override {}

    std::vector<std::string> messages;

private:
    const SmartPtr<ModelObject> mModelObject = make("hardware_action_mappings");
};

/// A parameter with its value atom's object, and a mapping onto it.
struct Mapped {
    // Declared before parameter, whose constructor takes its address; members are destroyed in
    // reverse, so the atom also outlives the parameter.
    RecordingObject atom;
    RecordingObject mapping;
    TestValueNode parameter;

    explicit Mapped(double value, double step = 0.0) : parameter(&atom, value, step) {}
};

// Runs each test under a NodeManager of its own. The take-over mode is a process-wide setting, so
// its value is read before the test body can change it and put back afterwards, or one test's mode
// would leak into the next.
class HardwareControlEventTest : public ::testing::Test {
protected:
    HardwareControlEventTest() { core::NodeManager::setRunning(mManager.get()); }
    ~HardwareControlEventTest() override
    {
        // Members are destroyed after this body, so the manager stops being the running one while
        // it still exists.
        core::NodeManager::setRunning(nullptr);
        core::publishSetting(core::ProcessSettings::controllerTakeOverMode, mMode);
    }

    /// The messages the nodes sent object since the last call, once the document thread's tick delivered them.
    std::vector<std::string> delivered(RecordingObject& object)
    {
        // Delivery is not limited to object: messages for others land in their own lists and wait
        // there. Only object's list is emptied, so two objects can be asked one after the other
        // without losing anything.
        mManager->deliverComponentMessages();
        return std::exchange(object.messages, {});
    }
    static void setMode(std::int32_t mode)
    {
        core::publishSetting(core::ProcessSettings::controllerTakeOverMode, mode);
    }

    /// A fader of one mapping onto mapped's parameter over min..max.
    static std::unique_ptr<core::AbsoluteHardwareControlMappingsNode> fader(Mapped& mapped, bool takeOverImmediately,
                                                                            double min = 0.0, double max = 1.0)
    {
        // The node gets no object of its own; the reports of a catch go to the mapping's object,
        // which is where the tests look for them.
        auto control = std::make_unique<core::AbsoluteHardwareControlMappingsNode>(nullptr, takeOverImmediately);
        control->adopt(new core::AbsoluteHardwareControlParameterMappingNode(&mapped.mapping, &mapped.parameter, min,
                                                                             max));
        return control;
    }

private:
    const std::int32_t mMode = core::ProcessSettings::controllerTakeOverMode.load();
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
};

TEST_F(HardwareControlEventTest, AFaderTakesOverAsTheModeSays)
{
    // In the catch rows a fader takes over within 0.05 of the parameter or by jumping across it; a
    // first value of 0.9 has no earlier one to have jumped from, so 0.5 stays. In the scaling rows
    // the first value only sets the position. From 0.4 to 0.5 the fader moves 0.1 with 0.5 left to
    // the end while the parameter has 0.2 left, so it moves 0.1 * 0.2 / 0.5 = 0.04, to 0.84. At
    // 0.995 too little travel is left to divide by, and the parameter stays.
    const struct {
        const char* name;
        std::int32_t mode;
        bool takeOverImmediately;
        double min, max, parameter;
        // Each pair is a fader value sent and the parameter expected right after it. The immediate
        // rows map into the range: 0.2 + 0.5 * (0.6 - 0.2) = 0.4, and reversed 0.6 + 0.25 * (0.2 -
        // 0.6) = 0.5.
        std::vector<std::pair<double, double>> hardwareThenParameter;
        std::vector<std::string> catchReports;
    } rows[] = {
        {"catch: follows once within 0.05", 1, false, 0.0, 1.0, 0.5,
         {{0.1, 0.5}, {0.3, 0.5}, {0.45, 0.45}, {0.6, 0.6}}, {"2 true"}},
        {"catch: a jump up across the parameter", 1, false, 0.0, 1.0, 0.5, {{0.2, 0.5}, {0.8, 0.8}}, {"2 true"}},
        {"catch: a jump down across the parameter", 1, false, 0.0, 1.0, 0.5, {{0.8, 0.5}, {0.2, 0.2}}, {"2 true"}},
        {"catch: the first value far off", 1, false, 0.0, 1.0, 0.5, {{0.9, 0.5}}, {}},
        {"scaling: toward the upper end", 3, false, 0.0, 1.0, 0.8, {{0.4, 0.8}, {0.5, 0.84}}, {}},
        {"scaling: toward the lower end", 3, false, 0.0, 1.0, 0.2, {{0.6, 0.2}, {0.5, 0.16}}, {}},
        {"scaling: within 0.01 of the end", 3, false, 0.0, 1.0, 0.8, {{0.4, 0.8}, {0.995, 0.8}}, {}},
        {"immediate, within the range", 0, false, 0.2, 0.6, 0.9, {{0.5, 0.4}, {1.0, 0.6}}, {"2 true"}},
        {"immediate, a reversed range", 0, false, 0.6, 0.2, 0.9, {{0.25, 0.5}}, {"2 true"}},
        {"taking over immediately whatever the mode", 1, true, 0.0, 1.0, 0.9, {{0.1, 0.1}}, {"2 true"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setMode(row.mode);
        Mapped mapped(row.parameter);
        const auto control = fader(mapped, row.takeOverImmediately, row.min, row.max);
        std::int32_t time = 0;
        for (const auto& [hardware, parameter] : row.hardwareThenParameter) {
            control->handleEvent(Kind::ABSOLUTE_VALUE, time += 256, hardware);
            EXPECT_NEAR(mapped.parameter.value, parameter, 1e-12) << "hardware " << hardware;
        }
        // A catch is reported once, not per value: the first row follows at 0.45 and 0.6 but
        // expects a single \"2 true\".
        EXPECT_EQ(delivered(mapped.mapping), row.catchReports);
        for (const TestValueNode::Input& input : mapped.parameter.inputs) {
            // The source of an input is the control's node, not the mapping node that lies between
            // it and the parameter.
            EXPECT_EQ(input.source, control.get());
        }
    }
}

TEST_F(HardwareControlEventTest, ACaughtFaderLetsGoWhenSomethingElseMovesTheParameterNotWhenItRounds)
{
    setMode(1);
    Mapped mapped(0.5);
    const auto control = fader(mapped, false);
    control->handleEvent(Kind::ABSOLUTE_VALUE, 0, 0.5);
    EXPECT_EQ(delivered(mapped.mapping), std::vector<std::string>{"2 true"});

    // Written straight into the value, not sent as an input, so the fader can notice it only by
    // comparing the parameter with what it set last.
    mapped.parameter.value = 0.9;   // automation
    control->handleEvent(Kind::ABSOLUTE_VALUE, 256, 0.55);
    EXPECT_EQ(mapped.parameter.value, 0.9);
    EXPECT_EQ(delivered(mapped.mapping), std::vector<std::string>{"2 false"});
    // 0.88 lies within 0.05 of the 0.9 now held, so the fader catches again without having to
    // cross it.
    control->handleEvent(Kind::ABSOLUTE_VALUE, 512, 0.88);
    EXPECT_EQ(mapped.parameter.value, 0.88);
    EXPECT_EQ(delivered(mapped.mapping), std::vector<std::string>{"2 true"});

    // A stepped parameter holds what it rounded to, which is what the fader set.
    Mapped stepped(0.5, 0.25);
    // With steps of 0.25, 0.6 rounds to 0.5 and 0.7 to 0.75. At 0.7 the parameter is 0.2 away and
    // not crossed, too far for a new catch, so reaching 0.75 shows that the fader never let go at
    // 0.6.
    const auto steppedControl = fader(stepped, false);
    for (const auto& [hardware, parameter] : {std::pair{0.5, 0.5}, {0.6, 0.5}, {0.7, 0.75}}) {
        steppedControl->handleEvent(Kind::ABSOLUTE_VALUE, 0, hardware);
        EXPECT_EQ(stepped.parameter.value, parameter) << "hardware " << hardware;
    }
    EXPECT_EQ(delivered(stepped.mapping), std::vector<std::string>{"2 true"});
}

TEST_F(HardwareControlEventTest, AnUnknownTakeOverModeEndsTheProcess)
{
    // In this style the child process runs the test again from its start instead of going on from
    // a fork in the middle, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setMode(2);
    Mapped mapped(0.5);
    // The flag must be false here: a fader that takes over immediately does so whatever the mode,
    // and would not reach the unknown one.
    const auto control = fader(mapped, false);
    EXPECT_DEATH(control->handleEvent(Kind::ABSOLUTE_VALUE, 0, 0.9), "Illegal state: Unknown take over mode");
}

TEST_F(HardwareControlEventTest, AnEncoderMovesByItsAmountsWithRemainders)
{
    // Stepped rows gather amounts until they fill whole steps: 0.06 + 0.06 = 0.12 gives one step
    // of 0.1 and leaves 0.02, while -0.25 gives two steps down and leaves -0.05. In doubles 0.3 /
    // 0.1 falls just below 3, yet three steps are expected. After a turn back the old 0.06 is
    // dropped rather than cancelled, leaving -0.06 and not 0. Continuous rows move by the product
    // of amount and sensitivities and stop at the range: 0.5 + 0.3 ends at 0.6.
    const struct {
        const char* name;
        double step;   // 0: a continuous parameter
        double min, max;
        // The step size belongs to the control and is apart from the parameter's own step: the
        // continuous rows carry 0.1 as well, without effect, and with 0 a stepped parameter does
        // not move.
        double controlSensitivity, mappingSensitivity, stepSize;
        std::vector<double> amounts;
        double parameter;   // from 0.5
        std::vector<std::int32_t> steps;
        double remainder;
    } rows[] = {
        {"stepped: two small moves make one step", 0.1, 0.0, 1.0, 1.0, 1.0, 0.1, {0.06, 0.06}, 0.6, {1}, 0.02},
        {"stepped: many steps at once", 0.1, 0.0, 1.0, 1.0, 1.0, 0.1, {-0.25}, 0.3, {-2}, -0.05},
        {"stepped: whole steps short by rounding", 0.1, 0.0, 1.0, 1.0, 1.0, 0.1, {0.3}, 0.8, {3}, 0.0},
        {"stepped: a turn back drops the remainder", 0.1, 0.0, 1.0, 1.0, 1.0, 0.1, {0.06, -0.06}, 0.5, {}, -0.06},
        {"stepped: a step size of 0", 0.1, 0.0, 1.0, 1.0, 1.0, 0.0, {0.5}, 0.5, {}, 0.0},
        {"stepped: a reversed range", 0.1, 1.0, 0.0, 1.0, 1.0, 0.1, {0.1}, 0.4, {-1}, 0.0},
        {"continuous: both sensitivities", 0.0, 0.0, 1.0, 2.0, 1.5, 0.1, {0.1}, 0.8, {}, 0.0},
        {"continuous: stopped by the range", 0.0, 0.2, 0.6, 1.0, 1.0, 0.1, {0.3}, 0.6, {}, 0.0},
        {"continuous: a reversed range", 0.0, 1.0, 0.0, 1.0, 1.0, 0.1, {0.1}, 0.4, {}, 0.0},
        {"continuous: an amount of 0", 0.0, 0.0, 1.0, 1.0, 1.0, 0.1, {0.0}, 0.5, {}, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Mapped mapped(0.5, row.step);
        core::RelativeHardwareControlMappingsNode control(nullptr, row.controlSensitivity, row.stepSize);
        // The plain pointer is kept because the remainder is read from the mapping node after the
        // control has adopted it.
        auto* mapping = new core::RelativeHardwareControlParameterMappingNode(
            &mapped.mapping, &mapped.parameter, row.min, row.max, row.mappingSensitivity);
        control.adopt(mapping);
        for (const double amount : row.amounts) {
            control.handleEvent(Kind::RELATIVE_ADJUSTMENT, 256, amount);
        }
        EXPECT_NEAR(mapped.parameter.value, row.parameter, 1e-12);
        EXPECT_NEAR(mapping->getRemainder(), row.remainder, 1e-12);
        std::vector<std::int32_t> steps;
        for (const TestValueNode::Input& input : mapped.parameter.inputs) {
            EXPECT_EQ(input.source, &control);
            // Inputs of a continuous movement carry 0 steps; they are left out so that those rows
            // can expect an empty list although the parameter moved.
            if (input.steps != 0) {
                steps.push_back(input.steps);
            }
        }
        EXPECT_EQ(steps, row.steps);
        // An unchanged value alone would not tell a dropped amount from an input that moves by
        // nothing, so this row also looks at the inputs.
        if (row.amounts == std::vector<double>{0.0}) {
            EXPECT_TRUE(mapped.parameter.inputs.empty()) << "no arithmetic, no input";
        }
    }
}

TEST_F(HardwareControlEventTest, AButtonRunsTheActionsOfItsPressOrReleaseInOrderOnTheirTargets)
{
    TestSwitchNode first;
    TestSwitchNode second;
    auto* pressed = new core::HardwareActionMappingsNode(nullptr);
    pressed->adopt(new core::HardwareActionMappingNode(nullptr, 0, &first));
    pressed->adopt(new core::HardwareActionMappingNode(nullptr, 1, &second));
    // An action without a target sits before the last one on purpose: the list has to go on past
    // it, as action 2 on first shows.
    pressed->adopt(new core::HardwareActionMappingNode(nullptr, 1, nullptr));
    pressed->adopt(new core::HardwareActionMappingNode(nullptr, 2, &first));
    auto* released = new core::HardwareActionMappingsNode(nullptr);
    released->adopt(new core::HardwareActionMappingNode(nullptr, 2, &second));
    core::HardwareButtonMappingsNode button(nullptr, pressed, released);

    button.handleEvent(Kind::BUTTON_PRESSED, 256, 1.0);
    EXPECT_EQ(first.actions, (std::vector<TestSwitchNode::Action>{{0, 256, &button}, {2, 256, &button}}));
    EXPECT_EQ(second.actions, (std::vector<TestSwitchNode::Action>{{1, 256, &button}}));
    // The value of a button event plays no part: a release carrying NaN still runs its action.
    button.handleEvent(Kind::BUTTON_RELEASED, 512, NaN);
    EXPECT_EQ(first.actions.size(), 2u);
    EXPECT_EQ(second.actions, (std::vector<TestSwitchNode::Action>{{1, 256, &button}, {2, 512, &button}}));

    // A button may lack both lists; its events then do nothing.
    core::HardwareButtonMappingsNode bare(nullptr, nullptr, nullptr);
    bare.handleEvent(Kind::BUTTON_PRESSED, 0, 1.0);
    bare.handleEvent(Kind::BUTTON_RELEASED, 0, 1.0);
}

TEST_F(HardwareControlEventTest, ATouchReachesEachMappedValueAtomOnceAlsoMappingsAddedOrRemovedMeanwhile)
{
    Mapped first(0.5);
    Mapped second(0.5);
    const auto control = fader(first, false);
    control->adopt(new core::AbsoluteHardwareControlParameterMappingNode(&second.mapping, &second.parameter, 0, 1));
    const auto touches = [&](Mapped& mapped) { return delivered(mapped.atom); };

    control->handleEvent(Kind::BEGIN_TOUCH, 0, NaN);
    // A second begin while already touched sends nothing more, so each atom below expects a single
    // 29, the message of a begun touch; 30 is that of an ended one.
    control->handleEvent(Kind::BEGIN_TOUCH, 256, NaN);
    EXPECT_TRUE(control->isTouched());
    EXPECT_EQ(touches(first), std::vector<std::string>{"29"});
    EXPECT_EQ(touches(second), std::vector<std::string>{"29"});

    // A mapping that joins a touched control has missed the begin, so its atom is told on joining.
    // One that leaves is told of the end at once, since the later END_TOUCH no longer reaches it.
    Mapped added(0.5);
    control->addChildNode(
        0, new core::AbsoluteHardwareControlParameterMappingNode(&added.mapping, &added.parameter, 0, 1), 2);
    EXPECT_EQ(touches(added), std::vector<std::string>{"29"});
    // Takes hold of the node before it is detached; release() further down hands it back to the
    // control when it is added again.
    std::unique_ptr<core::EngineObjectNode> removed(control->getChildren().at(0));
    control->removeChildNode(0, removed.get(), 0);
    EXPECT_EQ(touches(first), std::vector<std::string>{"30"});

    control->handleEvent(Kind::END_TOUCH, 512, NaN);
    EXPECT_FALSE(control->isTouched());
    EXPECT_EQ(touches(second), std::vector<std::string>{"30"});
    EXPECT_EQ(touches(added), std::vector<std::string>{"30"});

    // Untouched, list edits tell the value atoms nothing.
    const std::unique_ptr<core::EngineObjectNode> removedAfter(control->getChildren().at(0));
    control->removeChildNode(0, removedAfter.get(), 0);
    control->addChildNode(0, removed.release(), 0);
    // This covers END_TOUCH as well: first had left by then and must not get a second 30.
    EXPECT_TRUE(touches(first).empty());
    EXPECT_TRUE(touches(second).empty());
}

TEST_F(HardwareControlEventTest, ValuesThatAreNotFiniteAndKindsAControlDoesNotHaveMoveNothing)
{
    setMode(0);
    Mapped faded(0.5);
    // Taking over immediately leaves the catch rules no say, so only the check of the value or of
    // the kind can keep the parameter still.
    const auto absolute = fader(faded, true);
    Mapped turned(0.5);
    core::RelativeHardwareControlMappingsNode relative(nullptr, 1.0, 0.1);
    relative.adopt(new core::RelativeHardwareControlParameterMappingNode(&turned.mapping, &turned.parameter, 0, 1, 1));
    const std::pair<std::int32_t, double> events[] = {
        {Kind::ABSOLUTE_VALUE, NaN}, {Kind::ABSOLUTE_VALUE, INF},       {Kind::RELATIVE_ADJUSTMENT, NaN},
        {Kind::RELATIVE_ADJUSTMENT, -INF}, {Kind::BUTTON_PRESSED, 1.0}, {Kind::BUTTON_RELEASED, 1.0},
    };
    for (const auto& [kind, value] : events) {
        absolute->handleEvent(kind, 0, value);
        relative.handleEvent(kind, 0, value);
    }
    // These values are finite and would move the other sort of control; here the kind alone makes
    // them ignored.
    absolute->handleEvent(Kind::RELATIVE_ADJUSTMENT, 0, 0.1);
    relative.handleEvent(Kind::ABSOLUTE_VALUE, 0, 0.9);
    EXPECT_TRUE(faded.parameter.inputs.empty());
    EXPECT_TRUE(turned.parameter.inputs.empty());

    // A huge sensitivity makes an infinite movement, which is dropped too.
    core::RelativeHardwareControlMappingsNode wild(nullptr, 1e308, 0.1);
    // 1e308 * 1e308 overflows to infinity although amount and sensitivities are all finite, so
    // testing the incoming amount would not be enough.
    wild.adopt(new core::RelativeHardwareControlParameterMappingNode(&turned.mapping, &turned.parameter, 0, 1, 1e308));
    wild.handleEvent(Kind::RELATIVE_ADJUSTMENT, 0, 1.0);
    EXPECT_TRUE(turned.parameter.inputs.empty());

    // Shows that the fader was working all along, so the empty inputs above come from the events
    // being dropped.
    absolute->handleEvent(Kind::ABSOLUTE_VALUE, 0, 0.7);
    EXPECT_EQ(faded.parameter.value, 0.7) << "a finite value still moves the parameter";
}

TEST_F(HardwareControlEventTest, AnUnknownEventKindEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core::HardwareButtonMappingsNode button(nullptr, nullptr, nullptr);
    // Neither number names a kind. Even a button without actions ends the process on them, whereas
    // a known kind that a control does not have is merely ignored.
    for (const std::int32_t kind : {6, -1}) {
        EXPECT_DEATH(button.handleEvent(kind, 0, 0.0), "Illegal state: Unknown hardware controller event type");
    }
}

} // namespace
} // namespace kst::mappings_test

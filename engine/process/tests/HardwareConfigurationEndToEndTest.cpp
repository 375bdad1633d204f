// Hardware controllers, direct MIDI input mappings, MIDI preferences and output device settings between the scripted
// front end and a client over real TCP: controls carry their controller's id however they arrive, the members that
// cannot change are refused with a report and the next edit served, a refused insert leaves the document as it
// was, and what the engine and the front end change reaches the other side as the members say. Movements of the
// controls from the front end reach the running project's event ring, and those that MIDI brings reach the front
// end as the controls' operations and values.
#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"
#include "engine/model/engine_configuration/HardwareButton.h"
#include "engine/model/engine_configuration/HardwareControl.h"
#include "engine/model/engine_configuration/HardwareController.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"
#include "engine/model/engine_configuration/RelativeHardwareControl.h"
#include "engine/model/engine_configuration/DirectMidiInputMapping.h"
#include "engine/model/engine_configuration/DirectMidiInputMappings.h"
#include "engine/model/preferences/MidiOutputDeviceSettings.h"
#include "engine/model/preferences/MidiPreferences.h"
#include "engine/node/ProcessSettings.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/HardwareControllerEventsDrain.h"
#include "engine/process/tests/MidiConfigurationText.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"
#include "orrery/client/tests/Refusals.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::client::testing::DocumentSession;
using orrery::client::testing::ITEM;
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

// Tests address objects by these ids over the wire, so each id must stay unique in the document.
// newDocument also uses 2 for the settings and hands 3 to holdPreferences as its first id, and the
// tests insert objects under 14, 15, 30 and 31; a new constant has to avoid them all.
constexpr std::int32_t ROOT_ID = 1;
// Has to agree with the id that the MIDI preferences get from holdPreferences, which newDocument
// calls with ROOT_ID + 2. If either offset moves alone, the take-over mode test sends its edits to
// another object.
constexpr std::int32_t MIDI_PREFERENCES_ID = ROOT_ID + 4;
constexpr std::int32_t CONTROLLER_ID = 10;
constexpr std::int32_t BUTTON_ID = 11;
constexpr std::int32_t ABSOLUTE_ID = 12;
constexpr std::int32_t MANUAL_ID = 13;
constexpr std::int32_t INPUT_MAPPINGS_ID = 20;
constexpr std::int32_t MAPPING_ID = 21;
constexpr std::int32_t RELATIVE_ID = 40;
constexpr std::int32_t FOURTH_ID = 41;

SmartPtr<ModelObject> readAll(orrery::core::Model& model, std::int32_t classId, const std::string& text)
{
    return readObject(model, classId, text, *orrery::core::ReadOptions::ALL_PROPERTIES);
}

/// The engine configuration with a controller holding a button, two absolute controls around a relative one and a
/// manually mapped relative control, and the mappings of MIDI input 0: one button mapping on the controller's
/// button.
SmartPtr<ModelObject> newDocument(orrery::core::Model& model)
{
    // The configuration is put together in memory and handed over whole, so the session starts
    // with these ids in place and no insert records have to be served first.
    const SmartPtr<ModelObject> root = newObject(model, EngineConfigurationClass::ID);
    root->setObjectId(ROOT_ID);
    auto& configuration = dynamic_cast<EngineConfiguration&>(*root);
    const SmartPtr<ModelObject> tuning = newObject(model, ZelsolaSettingsClass::ID);
    tuning->setObjectId(ROOT_ID + 1);
    configuration.setZelsolaSettings(tuning.get());
    holdPreferences(model, *root, ROOT_ID + 2);

    // The order of the fixed controls matters: button at 0, absolute at 1, relative at 2 and the
    // second absolute at 3. The MIDI movements test addresses them by these positions, and
    // newDocument itself takes the button from position 0.
    const SmartPtr<ModelObject> controller = readAll(
        model, HardwareControllerClass::ID,
        object("hardware_controller", HardwareControllerClass::ID, CONTROLLER_ID,
               "\"hardware_controls(10777)\" : [" + control("hardware_button", 3633, BUTTON_ID) + "," +
                   control("absolute_hardware_control", 3635, ABSOLUTE_ID) + "," +
                   control("relative_hardware_control", 3636, RELATIVE_ID) + "," +
                   control("absolute_hardware_control", 3635, FOURTH_ID) + "],\"manually_mapped_hardware_controls(10953)\" : [" +
                   control("relative_hardware_control", 3636, MANUAL_ID) + "]"));
    configuration.insertIntoHardwareControllers(controller.get(), 0);

    const SmartPtr<ModelObject> inputs =
        readAll(model, DirectMidiInputMappingsClass::ID,
                object("direct_midi_input_mappings", DirectMidiInputMappingsClass::ID, INPUT_MAPPINGS_ID,
                       "\"midi_input_id(10670)\" : 0,\"mappings(10671)\" : [" +
                           buttonMapping(CONTROL_CHANGE_7, MAPPING_ID, 99) + "]"));
    // The text of the mapping brings a control of its own under id 99. It is replaced by the
    // controller's button before the mappings join the configuration, so the document holds one
    // button, BUTTON_ID, which the controller and the mapping share.
    ModelObject& mapping = *dynamic_cast<DirectMidiInputMappings&>(*inputs).getMappingsAt(0);
    DirectMidiInputMappingClass::HardwareControlRelationshipDefinition::in(*mapping.getClassDefinition())
        .replaceValue(mapping, dynamic_cast<HardwareController&>(*controller).getHardwareControlsAt(0));
    configuration.insertIntoDirectMidiInputMappings(inputs.get(), 0);
    return root;
}

// Builds the record that sets one member of one object. The record class decides the field:
// enum_value_change_request carries its ordinal in enum_value_id, the other classes used here
// carry value. Value is deduced from the argument, so callers write std::int64_t{9} or
// double(pulse) to get the type that the record class names.
template <typename Value>
SmartPtr<ModelObject> change(const char* className, std::int32_t objectId, std::int32_t memberId, const char* field,
                             Value value)
{
    return RecordBuilder(className).set("object_id", objectId).set("property_id", memberId).set(field, value).build();
}

// Builds a record that carries the new object as JSON text, which the client has to read before it
// can insert anything. The insert index is fixed at 0: an accepted insert becomes the first item
// and moves the present ones up by one.
SmartPtr<ModelObject> insertData(std::int32_t objectId, std::int32_t listId, const std::string& data)
{
    return RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", objectId)
        .set("relationship_id", listId)
        .set("insert_index", 0)
        .set("object_data", String(data.c_str()))
        .build();
}

/// One session of a document whose root has an int32 or double member that the front end may change: a change
/// of it after each record shows that the client served the record.
class ServedSession {
public:
    // pulse builds a change of the chosen root member to a given number, and pulseOf reads that
    // member back as an int32. Both must mean the same member, and the tests must not use it for
    // anything else, or sendAndServe waits for a number that does not come.
    ServedSession(const SmartPtr<orrery::core::Model>& model, SmartPtr<ModelObject> document,
                  std::function<SmartPtr<ModelObject>(std::int32_t)> pulse,
                  std::function<std::int32_t(ModelObject&)> pulseOf)
        : session(model, std::move(document)), mPulse(std::move(pulse)), mPulseOf(std::move(pulseOf))
    {
        // Started last, when the document and both pulse functions are in place.
        session.start();
    }

    // Reads the client's live document, so the callers stay on the document thread, inside
    // onDocumentThread or the wait of sendAndServe.
    ModelObject& root() const { return *session.manager().getRootObject(); }
    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        // The id must be in the document, and an object of another class than T makes the cast
        // throw std::bad_cast. Tests that expect an id to be absent therefore ask getObjectById
        // themselves and compare with null.
        return dynamic_cast<T&>(*session.client->getObjectById(id));
    }

    // Returns once the client has served the record, whether it was accepted or refused. The pulse
    // follows on the same connection, so seeing its number in the root means that the record
    // before it has been dealt with and that the session still takes edits. The result of the
    // record itself is left for the test to check.
    void sendAndServe(ModelObject& record)
    {
        session.connection->send(record);
        // The number rises with each call, so a pulse left by an earlier record cannot satisfy the
        // wait: the third call sends 3 while the member still holds 2.
        session.connection->send(*mPulse(++mCount));
        EXPECT_TRUE(session.waitOnDocumentThreadUntil([&] { return mPulseOf(root()) == mCount; }));
    }

    // Open to the tests, which need its connection, client and document thread directly; the
    // fixture below keeps a reference to it.
    DocumentSession session;

private:
    std::function<SmartPtr<ModelObject>(std::int32_t)> mPulse;
    std::function<std::int32_t(ModelObject&)> mPulseOf;
    // The number of the last pulse sent. It is compared as an int32 even where the member is a
    // double, which is exact because pulses are whole numbers.
    std::int32_t mCount = 0;
};

// Gives each test a fresh document and session, with the recording correction offset as the pulse
// member. The members depend on their order: mServed is built from mModel, and mSession refers
// into mServed.
class HardwareConfigurationEndToEndTest : public ::testing::Test {
protected:
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    ServedSession mServed{
        mModel, newDocument(*mModel),
        [](std::int32_t pulse) {
            return change("int32_value_change_request", ROOT_ID,
                          EngineConfigurationClass::RecordingCorrectionOffsetAttributeDefinition::ID, "value", pulse);
        },
        [](ModelObject& root) { return dynamic_cast<EngineConfiguration&>(root).getRecordingCorrectionOffset(); }};
    DocumentSession& mSession = mServed.session;
};

std::int32_t controllerIdOf(ModelObject& control)
{
    return dynamic_cast<HardwareControl&>(control).getControllerObjectId();
}

// A control gets its controller's id on both ways into the document, with the initial read and
// with a later insert, and for the fixed and the manually mapped list alike. Removal does not
// reset the id.
TEST_F(HardwareConfigurationEndToEndTest, ControlsCarryTheirControllersIdAfterReadAndInsertAndKeepItWhenRemoved)
{
    mSession.onDocumentThread([&] {
        for (const std::int32_t id : {BUTTON_ID, ABSOLUTE_ID, MANUAL_ID}) {
            EXPECT_EQ(controllerIdOf(mServed.object(id)), CONTROLLER_ID) << id;
        }
    });
    using Controller = HardwareControllerClass;
    mServed.sendAndServe(*insertData(CONTROLLER_ID, Controller::ManuallyMappedHardwareControlsRelationshipDefinition::ID,
                                     control("hardware_button", 3633, 14)));
    // Holds the inserted control past its removal from the list, so that its controller id can
    // still be read afterwards.
    SmartPtr<ModelObject> inserted;
    mSession.onDocumentThread([&] {
        auto& controller = mServed.object<HardwareController>(CONTROLLER_ID);
        // One manually mapped control was there from the start; the new one, id 14, stands before
        // it at index 0. That is why the removal below names index 0.
        ASSERT_EQ(controller.getManuallyMappedHardwareControlsCount(), 2u);
        inserted = controller.getManuallyMappedHardwareControlsAt(0);
        EXPECT_EQ(inserted->getObjectId(), 14);
        EXPECT_EQ(controllerIdOf(*inserted), CONTROLLER_ID);
    });
    mServed.sendAndServe(*RecordBuilder("remove_item_change_request")
                              .set("object_id", CONTROLLER_ID)
                              .set("relationship_id", Controller::ManuallyMappedHardwareControlsRelationshipDefinition::ID)
                              .set("index_to_remove", 0)
                              .build());
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mServed.object<HardwareController>(CONTROLLER_ID).getManuallyMappedHardwareControlsCount(), 1u);
        EXPECT_EQ(controllerIdOf(*inserted), CONTROLLER_ID);
        // Lets go of the control here so that the test's reference is dropped on the document
        // thread and not at the end of the test body on the test's own thread.
        inserted = nullptr;
    });
}

// Both presses are made in one visit to the document thread and arrive as one composite, in call
// order. The time is passed on as given, even a negative one such as -3.
TEST_F(HardwareConfigurationEndToEndTest, EachPressFromTheEngineIsSentInOrderWithItsPressureAndTime)
{
    mSession.onDocumentThread([&] {
        auto& button = mServed.object<HardwareButton>(BUTTON_ID);
        button.pressedFromEngine(0.5, 7);
        button.pressedFromEngine(0.25, -3);
    });
    const auto press = [](const char* arguments) {
        return ITEM + "invoke_operation_request " + std::to_string(BUTTON_ID) + "." +
               std::to_string(HardwareButtonClass::PressedFromEngineOperationDefinition::ID) + "(" + arguments + ")";
    };
    // Three lines are one header for the composite and one item for each of the two presses.
    EXPECT_THAT(orrery::client::testing::receiveLines(3, [&] { return mSession.receive(); }),
                ::testing::ElementsAre("composite_request",
                                       press("double_protocol_value = 0.5, int64_protocol_value = 7"),
                                       press("double_protocol_value = 0.25, int64_protocol_value = -3")));
}

// Each record is refused for the member it names, not for its content: the id value and the
// inserted button are well formed. The pulse after each record shows that a refusal does not end
// the session.
TEST_F(HardwareConfigurationEndToEndTest, MembersThatCannotChangeAreRefusedAndTheNextEditServed)
{
    using Controller = HardwareControllerClass;
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"control id",
         change("int64_value_change_request", BUTTON_ID, HardwareControlClass::ControlIdAttributeDefinition::ID,
                "value", std::int64_t{9}),
         "The value of the control_id attribute cannot be changed"},
        {"insert into the fixed controls",
         insertData(CONTROLLER_ID, Controller::HardwareControlsRelationshipDefinition::ID,
                    control("hardware_button", 3633, 15)),
         "Cannot edit items"},
        {"removal from the fixed controls",
         RecordBuilder("remove_item_change_request")
             .set("object_id", CONTROLLER_ID)
             .set("relationship_id", Controller::HardwareControlsRelationshipDefinition::ID)
             .set("index_to_remove", 0)
             .build(),
         "Cannot edit items"},
    };
    orrery::client::testing::expectEachRefused(cases, [this](ModelObject& record) { mServed.sendAndServe(record); });
    mSession.onDocumentThread([&] {
        auto& controller = mServed.object<HardwareController>(CONTROLLER_ID);
        // All four fixed controls are left with the button still first, its control id is 3 and
        // not the 9 that was sent, and the button offered as 15 was not left registered under its
        // id.
        ASSERT_EQ(controller.getHardwareControlsCount(), 4u);
        EXPECT_EQ(controller.getHardwareControlsAt(0)->getObjectId(), BUTTON_ID);
        EXPECT_EQ(HardwareControlClass::ControlIdAttributeDefinition::in(*mServed.object(BUTTON_ID).getClassDefinition())
                      .getValue(mServed.object(BUTTON_ID)),
                  3);
        EXPECT_EQ(mSession.client->getObjectById(15), nullptr);
    });
}

// Here the lists do accept inserts, and it is the object's own data that fails: an expression code
// the reader does not take, and a control without the control_id it must have.
TEST_F(HardwareConfigurationEndToEndTest, ARefusedInsertLeavesTheDocumentAsItWas)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"mapping of an unknown expression code",
         insertData(INPUT_MAPPINGS_ID, DirectMidiInputMappingsClass::MappingsRelationshipDefinition::ID,
                    buttonMapping("27,0,0,0", 30, 31)),
         "Invalid MIDI event Expression type"},
        {"control without its id",
         insertData(CONTROLLER_ID, HardwareControllerClass::ManuallyMappedHardwareControlsRelationshipDefinition::ID,
                    object("hardware_button", 3633, 30, "")),
         missing("control_id", "hardware_control")},
    };
    orrery::client::testing::expectEachRefused(cases, [this](ModelObject& record) { mServed.sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mServed.object<DirectMidiInputMappings>(INPUT_MAPPINGS_ID).getMappingsCount(), 1u);
        EXPECT_EQ(mServed.object<HardwareController>(CONTROLLER_ID).getManuallyMappedHardwareControlsCount(), 1u);
        // The mapping would have brought two objects, itself as 30 and its control as 31, and the
        // second case uses 30 again for its button. Neither id may be known to the client after
        // the failed reads.
        EXPECT_EQ(mSession.client->getObjectById(30), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(31), nullptr);
    });
}

// Publishing has to follow the record and not a change of value: the third step sends 0 when the
// second has already stored 0, and the published mode must still be written.
TEST_F(HardwareConfigurationEndToEndTest, TheTakeOverModeFromTheFrontEndIsPublishedEvenWhenEqual)
{
    std::atomic<std::int32_t>& published = kst::core::ProcessSettings::controllerTakeOverMode;
    const std::int32_t mode = prefs::MidiPreferencesClass::ControllerTakeOverModeAttributeDefinition::ID;
    const struct {
        const char* name;
        std::int32_t ordinal;
    } steps[] = {{"catch again", 1}, {"immediate", 0}, {"immediate again", 0}, {"value scaling", 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // 7 is none of the ordinals sent, so finding the step's ordinal afterwards proves that
        // this step wrote it. Without the reset, the second immediate would pass on the 0 left by
        // the first.
        published.store(7);
        mServed.sendAndServe(*change("enum_value_change_request", MIDI_PREFERENCES_ID, mode, "enum_value_id",
                                     step.ordinal));
        EXPECT_EQ(published.load(), step.ordinal);
    }
    // The published mode is static and outlives the test; later tests in this process find 1 and
    // not the 3 of the last step.
    published.store(1);
}

TEST_F(HardwareConfigurationEndToEndTest, TheNoteInputSwitchFromTheFrontEndIsStoredAndNotSentBack)
{
    // Neither this switch nor the pulse sent after it may be echoed. The engine active change
    // below serves as a marker: if something had been sent back, it would be received first and
    // the match would fail.
    mServed.sendAndServe(*change("bool_value_change_request", MAPPING_ID,
                                 DirectMidiInputMappingClass::ShouldApplyEvenIfUsedAsNoteInputAttributeDefinition::ID,
                                 "value", false));
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(mServed.object<DirectMidiInputMapping>(MAPPING_ID).getShouldApplyEvenIfUsedAsNoteInput());
        // The next record the front end gets is this one: the switch sent nothing back.
        mServed.object<EngineConfiguration>(ROOT_ID).changeIsEngineActive(true);
    });
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::StartsWith(
                    "bool_value_change_request 1/" +
                    std::to_string(EngineConfigurationClass::IsEngineActiveAttributeDefinition::ID))));
}

// Builds a call of an operation, with each amount added in order as a double argument. The touch
// operations are called without amounts and so carry no arguments.
SmartPtr<ModelObject> invoke(std::int32_t objectId, std::int32_t operationId, std::vector<double> amounts = {})
{
    RecordBuilder record("invoke_operation_request");
    record.set("object_id", objectId).set("operation_id", operationId);
    for (const double amount : amounts) {
        record.add("arguments", RecordBuilder("double_protocol_value").set("value", amount).build());
    }
    return record.build();
}

// Movements take the way from a record through the document to the current rings and on to the
// project's ring. The test covers a project that takes them, then one that renders offline, then
// no project at all.
TEST_F(HardwareConfigurationEndToEndTest, MovementsFromTheFrontEndReachARunningProjectWhileItDoesNotRenderOffline)
{
    const auto project = std::make_unique<HardwareControllerEventRing>();
    HardwareControllerEventRings* rings = nullptr;
    mSession.onDocumentThread([&] {
        // The rings belong to the configuration but are made current through a static setter, so
        // both settings are undone before the test ends, ahead of the ring and the document they
        // point to.
        rings = &mServed.object<EngineConfiguration>(ROOT_ID).getHardwareControllerEventRings();
        HardwareControllerEventRings::setCurrent(rings);
        rings->setProjectRing(project.get());
    });
    const std::int32_t value = AbsoluteHardwareControlClass::ValueAttributeDefinition::ID;
    const auto position = [&](double at) {
        mServed.sendAndServe(*change("double_value_change_request", ABSOLUTE_ID, value, "value", at));
    };
    const auto adjust = [&](double amount) {
        mServed.sendAndServe(
            *invoke(RELATIVE_ID, RelativeHardwareControlClass::AdjustedFromApplicationOperationDefinition::ID, {amount}));
    };
    position(0.5);
    position(0.5);
    mServed.sendAndServe(*invoke(ABSOLUTE_ID, HardwareControlClass::BeginTouchFromApplicationOperationDefinition::ID));
    adjust(0.25);
    // Not a finite amount: the record is served but adds no event, so six records leave five
    // events.
    adjust(std::nan(""));
    mServed.sendAndServe(*invoke(ABSOLUTE_ID, HardwareControlClass::EndTouchFromApplicationOperationDefinition::ID));
    // Can be read straight away, because each sendAndServe above has waited until its record was
    // served.
    const std::vector<HardwareControllerEvent> events = drain(*project);
    const std::vector<std::pair<std::int32_t, double>> expected = {
        {HardwareControllerEvent::ABSOLUTE_VALUE, 0.5},
        {HardwareControllerEvent::ABSOLUTE_VALUE, 0.5},
        {HardwareControllerEvent::BEGIN_TOUCH, 0.0},
        {HardwareControllerEvent::RELATIVE_ADJUSTMENT, 0.25},
        {HardwareControllerEvent::END_TOUCH, 0.0},
    };
    ASSERT_EQ(events.size(), expected.size()) << "an equal position is an event; an adjustment that is not finite not";
    for (std::size_t index = 0; index < events.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(events[index].kind, expected[index].first);
        EXPECT_EQ(events[index].controllerId, CONTROLLER_ID);
        // The control_id member that the controls were read with, not their object id or position.
        // The absolute and the relative control both carry 3, so the kind is what tells their
        // events apart.
        EXPECT_EQ(events[index].controlId, 3);
        EXPECT_EQ(events[index].value, expected[index].second);
        EXPECT_GT(events[index].timeNs, 0);
        // Times may be equal but must not go back; the first event has no predecessor and is
        // compared with 0.
        EXPECT_GE(events[index].timeNs, index > 0 ? events[index - 1].timeNs : 0);
    }

    // The two conditions are tested one at a time: 0.75 is sent with a project ring set but
    // rendering offline, 0.25 after rendering offline has ended but with the ring taken away.
    mSession.onDocumentThread([&] { rings->setRenderingOffline(true); });
    position(0.75);
    mSession.onDocumentThread([&] {
        rings->setRenderingOffline(false);
        rings->setProjectRing(nullptr);
    });
    position(0.25);
    EXPECT_TRUE(drain(*project).empty()) << "nothing while rendering offline or without a project";
    mSession.onDocumentThread([&] {
        // The movement without a project still changed the document; what is held back is the
        // event, not the value.
        EXPECT_EQ(mServed.object<AbsoluteHardwareControl>(ABSOLUTE_ID).getValue(), 0.25);
        HardwareControllerEventRings::setCurrent(nullptr);
    });
}

TEST_F(HardwareConfigurationEndToEndTest, MovementsFromMidiReachTheFrontEndAsTheControlsOperationsAndValues)
{
    using Event = HardwareControllerEvent;
    // The third number is the control's position among the controller's fixed controls, so 0 is
    // the button, 2 the relative control and 3 the second absolute one. The last two events name a
    // controller that does not exist, 109, and a position past the four controls; both must vanish
    // without a record.
    const Event events[] = {
        {Event::BEGIN_TOUCH, CONTROLLER_ID, 0, 100, 0.0},
        {Event::BUTTON_PRESSED, CONTROLLER_ID, 0, 200, 0.5},
        {Event::BUTTON_RELEASED, CONTROLLER_ID, 0, 300, 1.0},
        {Event::END_TOUCH, CONTROLLER_ID, 0, 400, 0.0},
        {Event::ABSOLUTE_VALUE, CONTROLLER_ID, 3, 500, 0.75},
        {Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 2, 600, 0.25},
        {Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 2, 700, 0.5},
        {Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 2, 800, 0.0},
        {Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 2, 900, -0.5},
        {Event::ABSOLUTE_VALUE, CONTROLLER_ID + 99, 3, 1000, 0.25},
        {Event::ABSOLUTE_VALUE, CONTROLLER_ID, 7, 1100, 0.25},
    };
    mSession.onDocumentThread([&] {
        auto& root = mServed.object<EngineConfiguration>(ROOT_ID);
        for (const Event& event : events) {
            root.getHardwareControllerEventRings().writeFromMidi(event);
        }
        // One tick after all the writes, so that the whole batch is taken together and leaves as a
        // single composite.
        root.onTick();
    });
    const auto operation = [](std::int32_t objectId, std::int32_t operationId, const std::string& arguments) {
        return ITEM + "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(" +
               arguments + ")";
    };
    using Button = HardwareButtonClass;
    using Relative = RelativeHardwareControlClass;
    // Eight lines are the header and seven items. The adjustments 0.25 and 0.5 arrive as one of
    // 0.75, the 0.0 yields no operation, and -0.5 comes by itself instead of reducing the sum to
    // 0.25. The absolute value, although its event came before the adjustments, is sent last.
    EXPECT_THAT(
        orrery::client::testing::receiveLines(8, [&] { return mSession.receive(); }),
        ::testing::ElementsAre(
            "composite_request",
            operation(BUTTON_ID, HardwareControlClass::BeginTouchFromEngineOperationDefinition::ID,
                      "int64_protocol_value = 100"),
            operation(BUTTON_ID, Button::PressedFromEngineOperationDefinition::ID,
                      "double_protocol_value = 0.5, int64_protocol_value = 200"),
            operation(BUTTON_ID, Button::ReleasedFromEngineOperationDefinition::ID,
                      "double_protocol_value = 1.0, int64_protocol_value = 300"),
            operation(BUTTON_ID, HardwareControlClass::EndTouchFromEngineOperationDefinition::ID,
                      "int64_protocol_value = 400"),
            operation(RELATIVE_ID, Relative::AdjustedFromEngineOperationDefinition::ID, "double_protocol_value = 0.75"),
            operation(RELATIVE_ID, Relative::AdjustedFromEngineOperationDefinition::ID, "double_protocol_value = -0.5"),
            ITEM + "double_value_change_request " + std::to_string(FOURTH_ID) + "/" +
                std::to_string(AbsoluteHardwareControlClass::ValueAttributeDefinition::ID) + " = 0.75"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mServed.object<AbsoluteHardwareControl>(FOURTH_ID).getValue(), 0.75);
        // This control has control_id 3, as the test before sees in its events, yet the MIDI event
        // numbered 3 left it at 0.0: position decides here, not the control_id.
        EXPECT_EQ(mServed.object<AbsoluteHardwareControl>(ABSOLUTE_ID).getValue(), 0.0);
    });
}

// Uses the settings object itself as the root of the document, so the pulse has to be a member of
// that class, the offset in milliseconds.
TEST(MidiOutputDeviceSettingsEndToEndTest, TheNameIsRefusedAndTheNextEditServed)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const SmartPtr<ModelObject> settings = newObject(*model, prefs::MidiOutputDeviceSettingsClass::ID);
    settings->setObjectId(ROOT_ID);
    // Put in the way a read would store it, since the client refuses a change of the name once the
    // session runs.
    storeRead<orrery::core::StringAttributeDefinition>(*settings, "name", String("Port 1"));
    using Settings = prefs::MidiOutputDeviceSettingsClass;
    ServedSession served(
        model, settings,
        [](std::int32_t pulse) {
            return change("double_value_change_request", ROOT_ID, Settings::OffsetMsAttributeDefinition::ID, "value",
                          double(pulse));
        },
        [](ModelObject& root) {
            // Pulses are whole numbers, so the cast back from the double loses nothing.
            return std::int32_t(dynamic_cast<prefs::MidiOutputDeviceSettings&>(root).getOffsetMs());
        });
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {{"name", change("string_value_change_request", ROOT_ID, Settings::NameAttributeDefinition::ID,
                                 "value", String("Port 2")),
                  "The value of the name attribute cannot be changed"}};
    orrery::client::testing::expectEachRefused(cases, [&](ModelObject& record) { served.sendAndServe(record); });
    // The name from before the session is still there, so the refused record was not partly
    // applied.
    served.session.onDocumentThread([&] {
        EXPECT_EQ(dynamic_cast<prefs::MidiOutputDeviceSettings&>(served.root()).getName(), String("Port 1"));
    });
}

} // namespace
} // namespace kst::engine_configuration::testing

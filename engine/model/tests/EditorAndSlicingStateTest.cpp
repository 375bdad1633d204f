// The editor state and slicing objects that the engine only keeps for the front end: the defaults of what the
// data leaves out, the slice counts held in 16 bits with the range a value from the front end must pass, the
// engine's silent stores that answer the value they replaced, and the list of automation follow exceptions.
#include "engine/model/core/AutomationFollowSettings.h"
#include "engine/model/core/EditorSelectionUndoSnapshotState.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NoteEditorClipLayer.h"
#include "engine/model/core/SliceInPlaceOperation.h"
#include "engine/model/core/SliceInPlaceSettings.h"
#include "engine/model/core/SliceToDeviceOperation.h"
#include "engine/model/core/SliceToDeviceSettings.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/ReadJson.h"
#include "engine/model/tests/SchemaModel.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/StringInputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

/// The JSON data of object without the members named, given as "name(id)".
std::string withoutMembers(ModelObject& object, std::initializer_list<const char*> keys)
{
    // The object is written out in full first and the members are then cut from the text, so
    // everything not named stays as the writer put it.
    std::string data = frontend::toJSONLine(object);
    for (const char* key : keys) {
        // An empty replacement makes withMember drop the member instead of giving it a value.
        data = withMember(data, key, "");
    }
    return data;
}

// Every case writes a new object, cuts the named members from its data and reads the rest into a
// second object. The checks look at that second object, so they show what the reader fills in for
// a member that is not there.
TEST(EditorAndSlicingStateTest, DataWithoutTheMembersThatHaveDefaultsGivesTheDefaults)
{
    orrery::core::Model& model = schemaModel();
    const auto inPlace = readJSON<core::SliceInPlaceSettings>(withoutMembers(
        *newCoreObject(model, "slice_in_place_settings", 10), {"slice_mode(10729)", "grid_subdivision(10734)"}));
    ASSERT_TRUE(inPlace);
    // Enumeration values are compared by address: the getter must answer the one shared constant,
    // not an equal copy.
    EXPECT_EQ(inPlace->getSliceMode(), &core::SliceInPlaceMode::EIGHTH);
    EXPECT_EQ(inPlace->getGridSubdivision(), &core::QuantizeGridSubdivision::STRAIGHT);

    const auto toDevice = readJSON<core::SliceToDeviceSettings>(withoutMembers(
        *newCoreObject(model, "slice_to_device_settings", 20), {"slice_source_mode(4770)", "slice_mode(4390)"}));
    ASSERT_TRUE(toDevice);
    EXPECT_EQ(toDevice->getSliceSourceMode(), &core::SliceSourceMode::BOUNCE_AND_SLICE);
    EXPECT_EQ(toDevice->getSliceMode(), &core::SliceToDeviceMode::EIGHTH_NOTE);
    // The two "onset" values are distinct constants of distinct enumerations.
    EXPECT_EQ(core::SliceInPlaceMode::ONSET.getValue(), 1001);
    // The same name stands for 1001 in one enumeration and 1 in the other, so a number from one
    // must not be used with the other.
    EXPECT_EQ(core::SliceToDeviceMode::ONSET.getValue(), 1);

    // All five members are dropped together, so each default has to hold without help from the
    // others: the limit is on at 128 slices, while nothing is created yet and slicing is not
    // possible.
    const auto operation = readJSON<core::SliceToDeviceOperation>(withoutMembers(
        *newCoreObject(model, "slice_to_device_operation", 30),
        {"should_limit_number_of_slices_created(4787)", "max_slices_to_create(4786)", "num_slices_created(4775)",
         "can_slice(5181)", "cannot_slice_reason(5182)"}));
    ASSERT_TRUE(operation);
    EXPECT_TRUE(operation->getShouldLimitNumberOfSlicesCreated());
    EXPECT_EQ(operation->getMaxSlicesToCreate(), 128);
    EXPECT_EQ(operation->getNumSlicesCreated(), 0);
    EXPECT_FALSE(operation->getCanSlice());
    EXPECT_EQ(operation->getCannotSliceReason(), String(""));

    const auto layer = readJSON<core::NoteEditorClipLayer>(
        withoutMembers(*newCoreObject(model, "note_editor_clip_layer", 40), {"is_locked(4380)"}));
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->getIsLocked());
    // This default is true, unlike the lock above, so a reader that merely zeroed absent members
    // would fail here.
    const auto follow = readJSON<core::AutomationFollowSettings>(withoutMembers(
        *newCoreObject(model, "automation_follow_settings", 50), {"is_automation_follow_enabled(3576)"}));
    ASSERT_TRUE(follow);
    EXPECT_TRUE(follow->getIsAutomationFollowEnabled());
}

TEST(EditorAndSlicingStateTest, AnEditorSnapshotTakesEveryKindOfSelectionSnapshotAndNeedsOne)
{
    orrery::core::Model& model = schemaModel();
    for (const char* kind : {"time_selection_undo_snapshot_state", "event_selection_undo_snapshot_state",
                             "selection_undo_snapshot_state"}) {
        SCOPED_TRACE(kind);
        const auto snapshot = newCoreObject<core::EditorSelectionUndoSnapshotState>(
            model, "editor_selection_undo_snapshot_state", 60);
        const auto selection = newCoreObject(model, kind, 61);
        // The relationship is set through its definition, which takes the selection as a plain
        // model object, so one loop body serves all three kinds.
        core::EditorSelectionUndoSnapshotStateClass::EventOrTimeSelectionSnapshotStateRelationshipDefinition::in(
            *snapshot->getClassDefinition())
            .replaceValue(*snapshot, selection.get());
        const auto read = readJSON<core::EditorSelectionUndoSnapshotState>(frontend::toJSONLine(*snapshot));
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->getEventOrTimeSelectionSnapshotState());
        // The class name is compared after the round trip because the member must come back as the
        // concrete kind that was stored, not merely as some selection snapshot.
        EXPECT_EQ(read->getEventOrTimeSelectionSnapshotState()->getClassDefinition()->getName(), String(kind));
    }
    const auto snapshot = newCoreObject(model, "editor_selection_undo_snapshot_state", 70);
    // This member has no default to fall back on: when it is absent the whole read throws, unlike
    // the members dropped in the test before.
    EXPECT_THROW(readJSON<ModelObject>(withMember(frontend::toJSONLine(*snapshot),
                                                  "event_or_time_selection_snapshot_state(10656)", "")),
                 base::core::Exception);
}

TEST(EditorAndSlicingStateTest, TheSliceCountsKeepTheirRangeAndAreExactInside)
{
    const auto operation =
        newCoreObject<core::SliceToDeviceOperation>(schemaModel(), "slice_to_device_operation", 80);
    using Operation = core::SliceToDeviceOperationClass;
    auto& maximum = Operation::MaxSlicesToCreateAttributeDefinition::in(*operation->getClassDefinition());
    auto& created = Operation::NumSlicesCreatedAttributeDefinition::in(*operation->getClassDefinition());
    // The two definitions have different types, so both are cast to their common base to share one
    // list and one loop.
    for (orrery::core::Int32AttributeDefinition* count :
         {static_cast<orrery::core::Int32AttributeDefinition*>(&maximum),
          static_cast<orrery::core::Int32AttributeDefinition*>(&created)}) {
        SCOPED_TRACE(count->getName().toUtf8());
        // Both ends of the range, 0 and 128, are allowed. 77 comes last on purpose, since it is
        // the value the refused stores below must leave in place.
        for (const std::int32_t inside : {0, 128, 77}) {
            count->setValueFromClient(*operation, inside);
            EXPECT_EQ(count->getValue(*operation), inside);
        }
        // 65613 would keep 77 in 16 bits, -65459 too: the range refuses them before the store.
        for (const std::int32_t outside : {-1, 129, 65613, -65459}) {
            // For the two large numbers only the exception proves the refusal: 65613 - 65536 is
            // 77, so a truncated store would leave the same value as no store. For -1 and 129 the
            // value check below would notice a store as well.
            EXPECT_THROW(count->setValueFromClient(*operation, outside), orrery::core::ValueOutOfRangeException)
                << outside;
            EXPECT_EQ(count->getValue(*operation), 77);
        }
    }
    // Data from the front end with a count outside the range is refused as a whole.
    const std::string data = frontend::toJSONLine(*operation);
    // The two reads cover one side of the range each: 65613 lies above 128 for the maximum, and -1
    // below 0 for the created count.
    EXPECT_THROW(readJSON<ModelObject>(withMember(data, "max_slices_to_create(4786)", "65613")),
                 base::core::Exception);
    EXPECT_THROW(readJSON<ModelObject>(withMember(data, "num_slices_created(4775)", "-1")),
                 base::core::Exception);
}

TEST(EditorAndSlicingStateTest, SilentStoresAnswerTheValueTheyReplaced)
{
    orrery::core::Model& model = schemaModel();
    const auto layer = newCoreObject<core::NoteEditorClipLayer>(model, "note_editor_clip_layer", 90);
    // The three stores are a chain: false over false answers false, true over false still answers
    // false, and true over true answers true. The second is the telling one, as a setter that
    // answered the new value would give true there.
    EXPECT_FALSE(layer->setIsLockedSilently(false));
    EXPECT_FALSE(layer->getIsLocked());
    EXPECT_FALSE(layer->setIsLockedSilently(true));
    EXPECT_TRUE(layer->getIsLocked());
    EXPECT_TRUE(layer->setIsLockedSilently(true));

    const auto follow = newCoreObject<core::AutomationFollowSettings>(model, "automation_follow_settings", 91);
    // The answer of this first store is ignored; it only sets a known start, so that the next
    // store has a true value to replace with false.
    follow->setIsAutomationFollowEnabledSilently(true);
    EXPECT_TRUE(follow->setIsAutomationFollowEnabledSilently(false));
    EXPECT_FALSE(follow->getIsAutomationFollowEnabled());

    const auto operation = newCoreObject<core::SliceToDeviceOperation>(model, "slice_to_device_operation", 92);
    // The first answer also shows that a new operation starts out unable to slice. The second
    // shows that the first store took effect.
    EXPECT_FALSE(operation->setCanSliceSilently(true));
    EXPECT_TRUE(operation->setCanSliceSilently(true));
    EXPECT_TRUE(operation->getCanSlice());
    operation->setShouldLimitNumberOfSlicesCreatedSilently(true);
    EXPECT_TRUE(operation->setShouldLimitNumberOfSlicesCreatedSilently(false));

    const auto inPlace = newCoreObject<core::SliceInPlaceOperation>(model, "slice_in_place_operation", 93);
    // The flag is put to false first, so the answer of the next store does not depend on how a new
    // operation starts.
    inPlace->setSupportsSliceAtAudioMarkersSilently(false);
    EXPECT_FALSE(inPlace->setSupportsSliceAtAudioMarkersSilently(true));
    EXPECT_TRUE(inPlace->getSupportsSliceAtAudioMarkers());
}

TEST(EditorAndSlicingStateTest, FollowExceptionsAppendAtTheCountAndLeaveTheLanesToTheirOwners)
{
    orrery::core::Model& model = schemaModel();
    const auto follow = newCoreObject<core::AutomationFollowSettings>(model, "automation_follow_settings", 100);
    // This object never enters the list. It serves below as something to search for that cannot be
    // found.
    const auto owner = newCoreObject(model, "automation_follow_settings", 101);
    const auto first = newCoreObject(model, "permanent_automation_lane", 102);
    const auto second = newCoreObject(model, "permanent_automation_lane", 103);
    ChangeCounter counter;
    follow->addModelChangeListener(&counter);
    follow->removeAllAutomationFollowExceptions();   // empty: nothing to tell
    EXPECT_EQ(counter.emptied, 0);

    // A search that finds nothing answers the count, which is 0 here, although 0 is also the index
    // of the first entry once there is one. Callers must therefore compare the answer with the
    // count and not with zero.
    EXPECT_EQ(follow->indexOfAutomationFollowExceptions(first.get()), 0u);   // absent: the count
    follow->insertIntoAutomationFollowExceptions(first.get(), 0);
    // The index equal to the count is a valid place to insert and appends: the count is 1 here, so
    // the second lane lands at index 1.
    follow->insertIntoAutomationFollowExceptions(second.get(), follow->getAutomationFollowExceptionsCount());
    ASSERT_EQ(follow->getAutomationFollowExceptionsCount(), 2u);
    EXPECT_EQ(follow->getAutomationFollowExceptionsItem(1), second.get());
    // With two lanes in the list, the answer for an absent object has moved from 0 to 2.
    EXPECT_EQ(follow->indexOfAutomationFollowExceptions(owner.get()), 2u);
    // A shared list holds the lanes without owning them.
    EXPECT_EQ(first->getOwnerReference(), nullptr);

    follow->removeAllAutomationFollowExceptions();
    // The counter is declared after the settings object and so is destroyed before it; it has to
    // be taken off the listeners while it still exists.
    follow->removeModelChangeListener(&counter);
    // Clearing two lanes tells the listener once, not once for each lane, and the earlier call on
    // the empty list added nothing.
    EXPECT_EQ(counter.emptied, 1);
    EXPECT_EQ(follow->getAutomationFollowExceptionsCount(), 0u);
    // Only the test's own pointer is left, so the list gave back the reference it held on the lane
    // when it was cleared.
    EXPECT_EQ(first->getRefCount(), 1);
}

} // namespace
} // namespace kst::model_test

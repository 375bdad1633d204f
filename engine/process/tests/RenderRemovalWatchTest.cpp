// What the response threads hear as the removal of the rendering task: the task's index taken out of the
// document's queue, alone or inside composites, or the queue emptied; any other list, object or index, and a
// removal heard before the render or after it ended, leave the render alone. Another project made active stops
// the render and every render after it in the queue.
#include "engine/process/RenderRemovalWatch.h"

#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/engine_configuration/EngineConfigurationBase.h"

#include "tools/frontend/RecordBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// The tests share one watch instance and drive it in the order a render does: arm it with a
// document and a task index, feed it messages, ask for the result, disarm it. The messages are
// model objects built from class and member names, so the watch has to read the change out of the
// object's fields. Because the instance outlives each test, each one leaves it disarmed, and the
// one that begins a queue also ends it.
constexpr std::int32_t DOCUMENT = 1;
constexpr std::int32_t QUEUE = KestrelDocumentClass::QueuedRenderingTasksRelationshipDefinition::ID;

// A negative index leaves "index_to_remove" unset, as the emptying and insert rows need. Index 0
// is a real position and is stored.
SmartPtr<ModelObject> listChange(const char* className, std::int32_t object, std::int32_t list, std::int32_t index = -1)
{
    frontend::RecordBuilder builder(className);
    builder.set("object_id", object).set("relationship_id", list);
    if (index >= 0) {
        builder.set("index_to_remove", index);
    }
    return builder.build();
}

// An item may itself be a composite, so calls can be nested to any depth.
SmartPtr<ModelObject> composite(const std::vector<SmartPtr<ModelObject>>& items)
{
    frontend::RecordBuilder builder("composite_request");
    for (const SmartPtr<ModelObject>& item : items) {
        builder.add("requests", item);
    }
    return builder.build();
}

TEST(RenderRemovalWatchTest, OnlyTheRenderingTasksRemovalOrTheQueuesEmptyingMarksTheRenderRemoved)
{
    // The armed task is index 2 in each row. The nested row holds index 0 in the outer composite
    // and index 2 in the inner one, so the watch must go on past an item that does not match and
    // descend into the next.
    const struct {
        const char* name;
        SmartPtr<ModelObject> message;
        bool removed;
    } rows[] = {
        {"its index removed", listChange("remove_item_change_request", DOCUMENT, QUEUE, 2), true},
        {"its index deleted", listChange("delete_item_change_request", DOCUMENT, QUEUE, 2), true},
        {"the queue emptied", listChange("remove_all_items_change_request", DOCUMENT, QUEUE), true},
        {"inside nested composites",
         composite({listChange("remove_item_change_request", DOCUMENT, QUEUE, 0),
                    composite({listChange("remove_item_change_request", DOCUMENT, QUEUE, 2)})}),
         true},
        {"another index", listChange("remove_item_change_request", DOCUMENT, QUEUE, 1), false},
        {"another object's list", listChange("remove_item_change_request", DOCUMENT + 1, QUEUE, 2), false},
        {"another list", listChange("remove_item_change_request", DOCUMENT, QUEUE + 1, 2), false},
        {"an insert", listChange("insert_item_with_id_change_request", DOCUMENT, QUEUE), false},
        {"no list change", frontend::RecordBuilder("int32_value_change_request").set("object_id", DOCUMENT).build(),
         false},
    };
    RenderRemovalWatch& watch = RenderRemovalWatch::instance();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        watch.arm(DOCUMENT, 2);
        // Arming must start clean, since the row before may have ended with a removal heard.
        EXPECT_FALSE(watch.isRemoved());
        watch.noteMessage(*row.message);
        EXPECT_EQ(watch.isRemoved(), row.removed);
        watch.disarm();
        EXPECT_FALSE(watch.isRemoved()) << "after the render";
    }
}

TEST(RenderRemovalWatchTest, ARemovalHeardOutsideARenderReachesNoRender)
{
    RenderRemovalWatch& watch = RenderRemovalWatch::instance();
    const SmartPtr<ModelObject> removal = listChange("remove_item_change_request", DOCUMENT, QUEUE, 0);
    // Disarming first puts the watch between renders, whatever state it was in, so the next
    // message has no render to mark.
    watch.disarm();
    watch.noteMessage(*removal);
    watch.arm(DOCUMENT, 0);
    EXPECT_FALSE(watch.isRemoved()) << "heard before this render";
    // This time the removal matches the armed render. Arming again with the same document and
    // index must still forget it.
    watch.noteMessage(*removal);
    watch.disarm();
    watch.arm(DOCUMENT, 0);
    EXPECT_FALSE(watch.isRemoved()) << "heard for the render before";
    watch.disarm();
}

TEST(RenderRemovalWatchTest, AnotherActiveProjectStopsTheRenderAndTheRestOfTheQueue)
{
    constexpr std::int32_t PROJECT = 7;
    // The new project's id travels in "value"; the property id is taken from the class definition,
    // so the message names the active-document attribute.
    const auto active = [](std::int32_t project) {
        return frontend::RecordBuilder("int32_value_change_request")
            .set("object_id", 1)
            .set("property_id", static_cast<std::int32_t>(
                                    engine_configuration::EngineConfigurationClass::
                                        ActiveDocumentServiceIdAttributeDefinition::ID))
            .set("value", project)
            .build();
    };
    RenderRemovalWatch& watch = RenderRemovalWatch::instance();
    watch.beginQueue(PROJECT);
    watch.arm(DOCUMENT, 0);
    watch.noteMessage(*active(PROJECT));
    EXPECT_FALSE(watch.isRemoved()) << "the same project again";
    // -1 differs from the queue's project 7, so both the render and the project count as gone.
    watch.noteMessage(*active(-1));
    EXPECT_TRUE(watch.isRemoved());
    EXPECT_TRUE(watch.isProjectGone());
    watch.disarm();
    // Unlike a task's removal, a gone project belongs to the queue, so disarming and arming for
    // index 1 does not clear it.
    watch.arm(DOCUMENT, 1);
    EXPECT_TRUE(watch.isRemoved()) << "the next task of the gone project";
    watch.disarm();
    watch.endQueue();
    EXPECT_FALSE(watch.isRemoved()) << "a render outside the queue";
    // After endQueue there is no project to compare with, so the same message changes nothing.
    watch.noteMessage(*active(-1));
    EXPECT_FALSE(watch.isProjectGone()) << "no queue is processed";
}

} // namespace
} // namespace kst::core

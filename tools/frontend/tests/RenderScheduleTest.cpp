/*
 * Checks when a RenderSchedule reports the script and the render as due. Each test builds a
 * schedule from the script's requests and the sheet, then feeds it received records one at a time,
 * and expectDue compares the two flags that take returns. The schedule remembers what it has seen
 * between calls, so the order of the expectDue lines is part of each test.
 */
#include "tools/frontend/RenderStep.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/sheet/TestSheetModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace frontend {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

// Set on the sheet and written into every request by invoke, so that both name the same object.
constexpr std::int32_t SHEET_ID = 5;

class RenderScheduleTest : public ::testing::Test {
protected:
    RenderScheduleTest()
        : mModel(makeDocumentModel({[](orrery::core::Model& model) { test_sheet::TestSheetModule::registerIn(model); }})),
          mSheet(mModel->getClass(String("frontend_test_sheet.sheet"))->newInstance())
    {
        mSheet->initializeProperties();
        mSheet->setObjectId(SHEET_ID);
    }

    SmartPtr<ModelObject> invoke(const char* operation) const
    {
        // The record carries the operation as the numeric id of the sheet class's member, which is
        // looked up here by its name.
        return RecordBuilder("invoke_operation_request")
            .set("object_id", SHEET_ID)
            .set("operation_id",
                 static_cast<std::int32_t>(mSheet->getClassDefinition()->getMember(String(operation))->getId()))
            .build();
    }

    static SmartPtr<ModelObject> composite(std::initializer_list<SmartPtr<ModelObject>> requests)
    {
        RecordBuilder builder("composite_request");
        for (const SmartPtr<ModelObject>& request : requests) {
            builder.add("requests", request);
        }
        return builder.build();
    }

    static void expectDue(RenderSchedule& schedule, const SmartPtr<ModelObject>& record, bool script, bool render)
    {
        const RenderSchedule::Due due = schedule.take(*record);
        EXPECT_EQ(due.script, script);
        EXPECT_EQ(due.render, render);
    }

    SmartPtr<orrery::core::Model> mModel;
    SmartPtr<ModelObject> mSheet;
};

// The script asks the same contents to load twice, once inside a composite: the one answer, a failed load
// here, is all the render waits for, and the connection announced inside a composite counts.
TEST_F(RenderScheduleTest, TheScriptIsDueOnceConnectedAndTheRenderOnceEveryLoadIsAnswered)
{
    RenderSchedule schedule({invoke("ask_engine_to_load_plugin"), composite({invoke("ask_engine_to_load_plugin")})},
                            *mSheet);
    expectDue(schedule, RecordBuilder("user_removed_event").set("user_id", 1).build(), false, false);
    expectDue(schedule, composite({RecordBuilder("user_removed_event").set("user_id", 1).build(),
                                   invoke("engine_connected")}),
              true, false);
    // A second connection does not make the script due again, and the load is still unanswered, so
    // the render keeps waiting.
    expectDue(schedule, invoke("engine_connected"), false, false);
    expectDue(schedule, invoke("engine_failed_to_load_plugin"), false, true);
    // The failure already answered the load, so a later success for it must not make the render
    // due a second time.
    expectDue(schedule, invoke("engine_loaded_plugin"), false, false);
}

TEST_F(RenderScheduleTest, WithoutLoadsTheRenderIsDueWithTheConnection)
{
    // The script's one request is not a load, so there is no answer to wait for.
    RenderSchedule schedule({invoke("engine_loaded_plugin")}, *mSheet);
    // An answer that comes before the connection makes nothing due.
    expectDue(schedule, invoke("engine_loaded_plugin"), false, false);
    expectDue(schedule, invoke("engine_connected"), true, true);
    expectDue(schedule, invoke("engine_connected"), false, false);
}

} // namespace
} // namespace frontend

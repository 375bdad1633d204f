// The plain document classes that the engine only holds for the front end (assigned controllers, remote-control
// page groups and page ids, the UI grid with its items and points) between the scripted front end and a client over
// real TCP: what the replica holds, the front end's edits, inserts at the end of a list and beyond it, objects that
// lack a required member; then the front end's setters answering whether they changed anything, and the int32
// members kept in narrow fields holding their ranges.
#include "engine/model/core/AssignedController.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LabelUiItem.h"
#include "engine/model/core/RemoteControlsPageId.h"
#include "engine/model/core/UiGrid.h"
#include "engine/model/core/XyUiItem.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include "base/core/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// Sends a document of plain objects to a client and checks that its replica stores them, takes
// edits and insertions, and refuses bad data without keeping any of it. The builder and the
// session tests share the ids below; objects made inside those tests use ids from 30 up, so a
// lookup by id tells whether a refused object slipped in. Requests go through sendAndServe, and
// the results are then read on the document thread. The last two tests need no session and call
// setters and attribute definitions directly.
enum : std::int32_t {
    CONTROLLER = 10,
    PAGE_ID = 11,
    PAGE_GROUP = 12,
    PRESET_PAGE_GROUP = 13,
    PLUGIN_PAGE_GROUP = 14,
    GRID = 15,
    KNOB = 16,
    LABEL = 17,
    XY = 18,
    POINT = 19,
    PLUGIN_CONTENTS = 20,
};

const base::core::UUID ASSIGNMENT{std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

template <typename T = ModelObject>
SmartPtr<T> make(const char* className, std::int32_t id)
{
    return newBareCoreObject<T>(schemaModel(), className, id);
}

// Builds the document bottom-up: points go into the XY item and items into the grid before the
// grid goes into the holder. The values are chosen to differ from those the edit test stores
// later, so an edit that was lost is noticed.
SmartPtr<FamilyHolder> newDocumentOnlyFamiliesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };

    const auto controller = make<core::AssignedController>("assigned_controller", CONTROLLER);
    controller->setAssignmentId(ASSIGNMENT);
    // A negative index is a valid value here and has to arrive as -3.
    controller->setIndexInGroup(-3);
    add(*controller);
    const auto page = make<core::RemoteControlsPageId>("remote_controls_page_id", PAGE_ID);
    page->setPageName("Filter");
    page->setPageIndex(2);
    page->setIsPresetPage(true);
    add(*page);
    add(*make("remote_controls_page_group", PAGE_GROUP));
    add(*make("remote_controls_preset_page_group", PRESET_PAGE_GROUP));
    add(*make("plugin_remote_controls_page_group", PLUGIN_PAGE_GROUP));

    // The flag stays false although the grid holds items: it is stored as it comes, not derived from the list.
    const auto grid = make<core::UiGrid>("ui_grid", GRID);
    const auto label = make<core::LabelUiItem>("label_ui_item", LABEL);
    label->setText("Cutoff");
    const auto xy = make<core::XyUiItem>("xy_ui_item", XY);
    xy->insertIntoPoints(make("xy_ui_item_point", POINT).get(), 0);
    grid->insertIntoItems(make("knob_ui_item", KNOB).get(), 0);
    grid->insertIntoItems(label.get(), 1);
    grid->insertIntoItems(xy.get(), 2);
    add(*grid);
    add(*newCoreObject(schemaModel(), "vst3_plugin_device_contents", PLUGIN_CONTENTS));
    return holder;
}

class DocumentOnlyFamiliesTest : public FamilySessionTest {
protected:
    DocumentOnlyFamiliesTest() : FamilySessionTest(&newDocumentOnlyFamiliesDocument, HOLDER_ID) {}

    /// The request that inserts the object of JSON data into list listId of object objectId at index.
    static SmartPtr<ModelObject> insertInto(std::int32_t objectId, std::int32_t listId, std::int32_t index,
                                            const std::string& data)
    {
        // The index goes into the record unchecked, so a test can send -1 or a position past the
        // end and leave the refusal to the client. The data is text that already holds the
        // object's JSON.
        return RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", objectId)
            .set("relationship_id", listId)
            .set("insert_index", index)
            .set("object_data", String(data.c_str()))
            .build();
    }
};

TEST_F(DocumentOnlyFamiliesTest, TheReplicaHoldsWhatTheFrontEndSent)
{
    mSession.onDocumentThread([&] {
        auto& controller = object<core::AssignedController>(CONTROLLER);
        EXPECT_EQ(controller.getAssignmentId(), ASSIGNMENT);
        EXPECT_EQ(controller.getIndexInGroup(), -3);
        auto& page = object<core::RemoteControlsPageId>(PAGE_ID);
        EXPECT_EQ(page.getPageName(), String("Filter"));
        EXPECT_EQ(page.getPageIndex(), 2);
        EXPECT_TRUE(page.getIsPresetPage());
        // A page group is its class and nothing else.
        for (const auto& [id, name] : {std::pair{PAGE_GROUP, "remote_controls_page_group"},
                                       std::pair{PRESET_PAGE_GROUP, "remote_controls_preset_page_group"},
                                       std::pair{PLUGIN_PAGE_GROUP, "plugin_remote_controls_page_group"}}) {
            // The definition's name is the bare class name, without the "kestrel_core." prefix
            // that the reports below carry.
            EXPECT_EQ(object(id).getClassDefinition()->getName(), String(name));
            EXPECT_EQ(object(id).getClassDefinition()->getMembers().size(), 1u) << name;
        }
        auto& grid = object<core::UiGrid>(GRID);
        EXPECT_FALSE(grid.getHasItems());
        // ASSERT leaves the lambda at once, which keeps the reads by index below from running on a
        // list that is too short.
        ASSERT_EQ(grid.getItemsCount(), 3u);
        EXPECT_EQ(grid.getItemsItem(0), &object(KNOB));
        EXPECT_EQ(grid.getItemsItem(1), &object(LABEL));
        EXPECT_EQ(grid.getItemsItem(2), &object(XY));
        EXPECT_EQ(object<core::LabelUiItem>(LABEL).getText(), String("Cutoff"));
        ASSERT_EQ(object<core::XyUiItem>(XY).getPointsCount(), 1u);
        EXPECT_EQ(object<core::XyUiItem>(XY).getPointsItem(0), &object(POINT));
    });
}

// Each request targets one member by its id, and the record type has to match the member's type:
// string, int32 or bool. The page goes from "Filter", 2 and true to "Envelope", 7 and false.
TEST_F(DocumentOnlyFamiliesTest, TheFrontEndsEditsAreStored)
{
    using Page = core::RemoteControlsPageIdClass;
    sendAndServe(*change("string_value_change_request", PAGE_ID, Page::PageNameAttributeDefinition::ID, "value",
                         String("Envelope")));
    sendAndServe(*change("int32_value_change_request", PAGE_ID, Page::PageIndexAttributeDefinition::ID, "value", 7));
    sendAndServe(*change("bool_value_change_request", PAGE_ID, Page::IsPresetPageAttributeDefinition::ID, "value",
                         false));
    sendAndServe(*change("int32_value_change_request", CONTROLLER,
                         core::AssignedControllerClass::IndexInGroupAttributeDefinition::ID, "value", 4));
    sendAndServe(*change("bool_value_change_request", GRID, core::UiGridClass::HasItemsAttributeDefinition::ID,
                         "value", true));
    sendAndServe(*change("string_value_change_request", LABEL, core::LabelUiItemClass::TextAttributeDefinition::ID,
                         "value", String("Resonance")));
    mSession.onDocumentThread([&] {
        auto& page = object<core::RemoteControlsPageId>(PAGE_ID);
        EXPECT_EQ(page.getPageName(), String("Envelope"));
        EXPECT_EQ(page.getPageIndex(), 7);
        EXPECT_FALSE(page.getIsPresetPage());
        EXPECT_EQ(object<core::AssignedController>(CONTROLLER).getIndexInGroup(), 4);
        EXPECT_TRUE(object<core::UiGrid>(GRID).getHasItems());
        // Setting the flag by request must not touch the list either: it still has its three
        // items.
        EXPECT_EQ(object<core::UiGrid>(GRID).getItemsCount(), 3u);
        EXPECT_EQ(object<core::LabelUiItem>(LABEL).getText(), String("Resonance"));
    });
}

// The valid position for an insertion runs from 0 up to and including the count. The grid has 3
// items, so 3 appends and makes it 4; then 5 is one too far. The XY item has 1 point, so 1 appends
// and makes it 2; then 3 is one too far.
TEST_F(DocumentOnlyFamiliesTest, AnIndexEqualToTheCountAppendsAndOneBeyondItIsRefused)
{
    const std::int32_t items = core::UiGridClass::ItemsRelationshipDefinition::ID;
    const std::int32_t points = core::XyUiItemClass::PointsRelationshipDefinition::ID;
    // These two come before the refused cases, whose indexes are worked out from the longer lists.
    sendAndServe(*insertInto(GRID, items, 3, frontend::toJSONLine(*make("knob_ui_item", 30))));
    sendAndServe(*insertInto(XY, points, 1, frontend::toJSONLine(*make("xy_ui_item_point", 31))));

    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"item beyond the end", insertInto(GRID, items, 5, frontend::toJSONLine(*make("knob_ui_item", 32))),
         "The insert index 5"},
        {"point beyond the end", insertInto(XY, points, 3, frontend::toJSONLine(*make("xy_ui_item_point", 33))),
         "The insert index 3"},
        {"negative index", insertInto(GRID, items, -1, frontend::toJSONLine(*make("knob_ui_item", 34))),
         "The insert index -1"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        auto& grid = object<core::UiGrid>(GRID);
        // Still 4, so none of the refused insertions changed the list, and the appended item
        // stands behind the XY item.
        ASSERT_EQ(grid.getItemsCount(), 4u);
        EXPECT_EQ(grid.getItemsItem(2), &object(XY));
        EXPECT_EQ(grid.getItemsItem(3), &object(30));
        auto& xy = object<core::XyUiItem>(XY);
        ASSERT_EQ(xy.getPointsCount(), 2u);
        EXPECT_EQ(xy.getPointsItem(0), &object(POINT));
        EXPECT_EQ(xy.getPointsItem(1), &object(31));
        // The objects were readable and only their position was wrong; even so the client may not
        // keep them under their ids.
        for (std::int32_t id = 32; id <= 34; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
    });
}

// Separates two kinds of member: without a required one the whole object is refused with a report,
// while a missing label text is replaced by its default. Each record is a complete object with a
// single member cut from its text.
TEST_F(DocumentOnlyFamiliesTest, AnObjectLackingARequiredMemberIsUnreadableAndTheTextTakesItsDefault)
{
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"assignment id", insertData(withoutMember(*make("assigned_controller", 50), "assignment_id(2795)")),
         missing("assignment_id", "assigned_controller")},
        {"index in group", insertData(withoutMember(*make("assigned_controller", 51), "index_in_group(2796)")),
         missing("index_in_group", "assigned_controller")},
        {"page name", insertData(withoutMember(*make("remote_controls_page_id", 52), "page_name(7026)")),
         missing("page_name", "remote_controls_page_id")},
        {"page index", insertData(withoutMember(*make("remote_controls_page_id", 53), "page_index(7027)")),
         missing("page_index", "remote_controls_page_id")},
        {"preset page", insertData(withoutMember(*make("remote_controls_page_id", 54), "is_preset_page(7028)")),
         missing("is_preset_page", "remote_controls_page_id")},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        // The report is written to stderr while the record is served, so the capture has to be
        // open around this call.
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }

    // The abstract item cannot be made from the front end's data.
    ::testing::internal::CaptureStderr();
    std::string abstractItem = frontend::toJSONLine(*make("knob_ui_item", 55));
    const std::string knob = "knob_ui_item(3443)";
    // The type tag has to be found before it is replaced: replace throws when given npos as its
    // position. A change in how tags are written would thus fail here with the text shown.
    ASSERT_NE(abstractItem.find(knob), std::string::npos) << abstractItem;
    // Only the type tag changes, so what the client reads is a knob's data under the name and id
    // of the abstract class.
    abstractItem.replace(abstractItem.find(knob), knob.size(), "ui_item(3446)");
    sendAndServe(*insertData(abstractItem));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Cannot read an object of abstract type kestrel_core.ui_item"));

    const auto label = make<core::LabelUiItem>("label_ui_item", 60);
    label->setText("x");
    // The text "x" is cut out along with its member, so the empty string read below is the default
    // and not a value that was sent.
    sendAndServe(*insertData(withoutMember(*label, "text(10313)")));
    mSession.onDocumentThread([&] {
        // Covers the five incomplete objects, 50 to 54, and the abstract item, 55.
        for (std::int32_t id = 50; id <= 55; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
        EXPECT_EQ(object<core::LabelUiItem>(60).getText(), String(""));
    });
}

// A setter returns true when the stored value changed and false when it was already equal, which a
// caller can use to skip further work. Each type is tried with a new value and then with the same
// one again.
TEST(DocumentOnlySettersTest, TheFrontEndsSettersAnswerWhetherTheyChangedTheStoredValue)
{
    const auto controller = make<core::AssignedController>("assigned_controller", 1);
    EXPECT_EQ(controller->getAssignmentId(), base::core::UUID());
    EXPECT_TRUE(controller->setAssignmentId(ASSIGNMENT));
    EXPECT_FALSE(controller->setAssignmentId(ASSIGNMENT));
    // Differs from ASSIGNMENT in the last byte alone, 17 in place of 16, so a comparison that
    // stopped short of the end would wrongly report no change.
    std::array<std::uint8_t, 16> last{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
    EXPECT_TRUE(controller->setAssignmentId(base::core::UUID(last)));
    EXPECT_EQ(controller->getAssignmentId(), base::core::UUID(last));
    EXPECT_TRUE(controller->setIndexInGroup(5));
    EXPECT_FALSE(controller->setIndexInGroup(5));

    // The null text of a new label and the empty text are the same value.
    const auto label = make<core::LabelUiItem>("label_ui_item", 2);
    EXPECT_FALSE(label->setText(String()));
    EXPECT_FALSE(label->setText(""));
    EXPECT_TRUE(label->setText("a"));
    EXPECT_FALSE(label->setText("a"));
    EXPECT_EQ(label->getText(), String("a"));

    const auto grid = make<core::UiGrid>("ui_grid", 3);
    // A new grid already has the flag at false, so storing false changes nothing.
    EXPECT_FALSE(grid->setHasItems(false));
    EXPECT_TRUE(grid->setHasItems(true));
}

// Each row names a member, looked up by its name, with the lowest and highest value it accepts.
// Both ends must be stored exactly, and values outside must throw and leave the stored value
// alone.
TEST(NarrowMemberTest, AnInt32KeptInANarrowFieldHoldsItsRangeAndRefusesValuesOutsideIt)
{
    const struct {
        const char* className;
        const char* member;
        std::int32_t min;
        std::int32_t max;
    } cases[] = {
        {"chain_selector", "channel", 1, 16},
        {"chain_selector", "base_key", 0, 127},
        {"chain_selector", "cc", 0, 127},
        {"parallel_nested_device_chain_container", "subtrack_sends_count", 0, 9},
        {"sum_atom", "inputs", 0, 999},
        {"device_contents", "allocated_voices", 1, 666},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.className) + "." + row.member);
        const SmartPtr<ModelObject> object = make(row.className, 1);
        // The cast to a reference throws if the member is not an int32 attribute, so a wrong row
        // fails here and not in the checks below.
        auto& definition = dynamic_cast<orrery::core::Int32AttributeDefinition&>(
            *object->getClassDefinition()->getMember(String(row.member)));
        // The maximum comes last on purpose of the second loop: it is the value that must still be
        // there after each refusal.
        for (const std::int32_t value : {row.min, row.max}) {
            definition.setValueFromClient(*object, value);
            EXPECT_EQ(definition.getValue(*object), value);
        }
        // Besides the neighbours of the range, two values would look valid if they were cut to a
        // narrow field before the check. For the channel, 16 + 256 = 272 has 16 as its low byte;
        // for base_key the low byte of -32768 is 0, which is in range. The check must therefore
        // see the full int32.
        for (const std::int32_t value : {row.min - 1, row.max + 1, row.max + 256, -32768}) {
            EXPECT_ANY_THROW(definition.setValueFromClient(*object, value)) << value;
            EXPECT_EQ(definition.getValue(*object), row.max);
        }
    }
}

} // namespace
} // namespace kst::model_test

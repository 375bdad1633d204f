// Documents with objects of the core classes between the scripted front end and a client over real TCP: an
// object of every family replicates as its own class, and data that names an abstract or unknown class is refused
// without inserting anything or ending the session.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::client::testing::DocumentSession;
using orrery::core::ModelObject;

// Objects take consecutive ids in the order of CLASSES: 10 for the first to 22 for the thirteenth.
// The ids 50 to 54 of the later inserts stay clear of that range.
constexpr std::int32_t FIRST_OBJECT_ID = 10;
constexpr std::int32_t OBJECTS = FamilyHolderClass::ObjectsRelationshipDefinition::ID;
// The class id of kestrel_core.channel, as the report expected for the refused compact data names
// it.
constexpr std::int32_t CHANNEL_ID = 661;

/// One class of each family of the core module, then the classes that look like bases but are concrete.
const char* const CLASSES[] = {
    "tempo_value_atom", "track_group", "engine_hardware_audio_destination", "titled_cue_marker",
    "double_audio_port", "rendering_task", "vu_meter_data",
    "special_boolean_value_atom", "special_decimal_value_atom", "special_indexed_value_atom",
    "device_related_audio_source", "track_audio_source", "device_related_note_source",
};

// Appends one object of each class in CLASSES, so that an object's index, its id and its class
// name all follow from its place in that table. The replication test relies on that.
SmartPtr<FamilyHolder> newCoreDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder =
        FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    std::int32_t id = FIRST_OBJECT_ID;
    for (const char* className : CLASSES) {
        holder->insertIntoObjects(newCoreObject(model, className, id++).get(), holder->getObjectsCount());
    }
    return holder;
}

class CoreDocumentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { mSession.start(); }

    FamilyHolder& replica() const { return mFamily.replica(); }
    void sendAndServe(ModelObject& record) { mFamily.sendAndServe(record); }

    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    // Members are initialised in the order declared: the model has to come before the family,
    // whose document is built from it, and the family before the reference to its session.
    FamilySession mFamily{mModel, newCoreDocument(*mModel), HOLDER_ID};
    DocumentSession& mSession = mFamily.session;
};

TEST_F(CoreDocumentEndToEndTest, AnObjectOfEveryFamilyReplicatesAsItsOwnClass)
{
    mSession.onDocumentThread([&] {
        // Ends the lambda on a wrong count, before the loop could read past the replica's items.
        ASSERT_EQ(replica().getObjectsCount(), std::size(CLASSES));
        for (std::size_t index = 0; index < std::size(CLASSES); ++index) {
            const ModelObject* object = replica().getObjectsItem(index);
            EXPECT_EQ(object->getClassDefinition()->getQualifiedName().toUtf8(),
                      std::string("kestrel_core.") + CLASSES[index]);
            EXPECT_EQ(object->getObjectId(), FIRST_OBJECT_ID + static_cast<std::int32_t>(index));
            EXPECT_EQ(mSession.client->getObjectById(object->getObjectId()), object);
            // The front end's object and the replica's must be two objects; the same pointer would
            // mean nothing had been copied across.
            EXPECT_NE(object, dynamic_cast<FamilyHolder&>(mSession.frontEndDocument()).getObjectsItem(index));
        }
    });
}

/// Compact data of an object whose class id is replaced by classId: the id opens the data, big-endian.
std::vector<std::uint8_t> compactDataNaming(std::int32_t classId, std::int32_t objectId)
{
    std::vector<std::uint8_t> data = frontend::toCompactBinary(*newCoreObject(schemaModel(), "track_group", objectId));
    // 477 is the class id of track_group, 0x01DD, so the fourth byte must be 0xDD before the first
    // four are overwritten.
    EXPECT_EQ(data.at(3), 477 & 0xFF) << "the data does not open with the class id";
    for (std::size_t index = 0; index < 4; ++index) {
        // Writes the highest byte first, with shifts of 24, 16, 8 and 0: 661 (0x0295) becomes 00
        // 00 02 95. Going through the unsigned type keeps the sign out of the shift.
        data[index] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(classId) >> (24 - 8 * index));
    }
    return data;
}

/// JSON data of an object whose class is named className instead, without an id, so that the name counts.
std::string jsonDataNaming(const std::string& className, std::int32_t objectId)
{
    std::string data = frontend::toJSONLine(*newCoreObject(schemaModel(), "track_group", objectId));
    const std::string own = "kestrel_core.track_group(477)";
    const std::size_t found = data.find(own);
    EXPECT_NE(found, std::string::npos) << data;
    // EXPECT_NE lets the function go on, and replace() at npos would throw, so data without the
    // expected name is returned unchanged after the failure has been noted.
    return found == std::string::npos ? data : data.replace(found, own.size(), className);
}

TEST_F(CoreDocumentEndToEndTest, DataNamingAnAbstractOrUnknownClassIsRefusedAndTheNextEditServed)
{
    // The data parameter is generic because the two request classes take different types: a byte
    // vector for the compact form, a string for the JSON form. The caller has to pair the request
    // class with its member.
    const auto insert = [](const char* className, const char* member, auto data) {
        return RecordBuilder(className)
            .set("object_id", HOLDER_ID)
            .set("relationship_id", OBJECTS)
            .set("insert_index", 0)
            .set(member, data)
            .build();
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"abstract class id", insert("insert_item_from_data_change_request", "object_data",
                                     compactDataNaming(CHANNEL_ID, 50)),
         "Cannot read an object of abstract type kestrel_core.channel."},
        {"unknown class id", insert("insert_item_from_data_change_request", "object_data",
                                    compactDataNaming(98765, 51)),
         "Unknown class id: 98765"},
        {"abstract class name", insert("insert_item_from_JSON_data_change_request", "object_data",
                                       base::core::String(jsonDataNaming("kestrel_core.channel", 52).c_str())),
         "Cannot read an object of abstract type kestrel_core.channel."},
        {"unknown class name", insert("insert_item_from_JSON_data_change_request", "object_data",
                                      base::core::String(jsonDataNaming("kestrel_core.no_class", 53).c_str())),
         "Unknown class name: kestrel_core.no_class"},
    };
    expectEachRefused(cases, [this](orrery::core::ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(replica().getObjectsCount(), std::size(CLASSES));
        // A refused object must leave no trace by id either: the count would not show one that was
        // registered but never put into the list.
        for (const std::int32_t id : {50, 51, 52, 53}) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
    });

    // The request of the first two cases, with the class id left as written. Its success shows
    // that the four refusals left the session serving, and index 0 puts the new object ahead of
    // the thirteen already there.
    sendAndServe(*insert("insert_item_from_data_change_request", "object_data",
                         frontend::toCompactBinary(*newCoreObject(schemaModel(), "track_group", 54))));
    mSession.onDocumentThread([&] {
        ASSERT_EQ(replica().getObjectsCount(), std::size(CLASSES) + 1);
        EXPECT_EQ(replica().getObjectsItem(0)->getObjectId(), 54);
    });
}

} // namespace
} // namespace kst::model_test

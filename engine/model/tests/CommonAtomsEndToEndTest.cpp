// Documents of the common atoms between the scripted front end and a client over real TCP: one object of each
// concrete class, every member away from its default, logs in and writes back the very bytes the front end sent;
// a document naming a class that no module has is refused at login, naming it, and the next login succeeds; a
// value outside a member's declared range is refused and stores nothing.
#include "engine/atoms/AudioGateAtoms.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/tests/EveryMemberObjects.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"

#include "tools/frontend/RecordBuilder.h"

#include "base/core/VectorOutputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using orrery::client::testing::DocumentSession;
using orrery::client::testing::PATIENCE_SECONDS;

constexpr std::int32_t UNKNOWN_CLASS_ID = 98765;

/// The holder with one object of each concrete class of the module, every member set.
SmartPtr<FamilyHolder> everyClassDocument(orrery::core::Model& model)
{
    EveryMemberObjects objects(model, HOLDER_ID);
    for (const auto& objectClass : kst::common_atoms::KestrelCommonAtomsModule::instance->getClasses()) {
        if (!objectClass->isAbstract()) {
            objects.add(*objectClass);
        }
    }
    EXPECT_EQ(objects.failure(), "");
    return objects.holder();
}

/// The object's graph in the compact format, with every member or as the engine writes it.
std::vector<std::uint8_t> compactBytes(ModelObject& root, orrery::core::WriteOptions& options)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::SerializationFormat> compact(
        new orrery::core::CompactBinarySerializationFormat(sharedSchemaModel(), orrery::core::ReadOptions::DEFAULT));
    const SmartPtr<orrery::io::ObjectOutput> output =
        compact->createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(root, *output, options);
    output->flush();
    return bytes;
}

TEST(CommonAtomsEndToEndTest, AnObjectOfEveryConcreteClassLogsInAndIsWrittenBackByteForByte)
{
    const SmartPtr<orrery::core::Model> model = sharedSchemaModel();
    const SmartPtr<FamilyHolder> document = everyClassDocument(*model);
    std::size_t objects = 0;
    for (const auto& objectClass : kst::common_atoms::KestrelCommonAtomsModule::instance->getClasses()) {
        objects += objectClass->isAbstract() ? 0 : 1;
    }
    ASSERT_EQ(objects, 110u);
    ASSERT_GE(document->getObjectsCount(), objects);

    DocumentSession session(model, document);
    session.start();
    session.onDocumentThread([&] {
        ModelObject& replica = *session.manager().getRootObject();
        for (orrery::core::WriteOptions* options :
             {orrery::core::WriteOptions::ALL_PROPERTIES.get(), orrery::core::WriteOptions::DEFAULT.get()}) {
            EXPECT_EQ(compactBytes(replica, *options), compactBytes(*document, *options));
        }
        auto& holder = dynamic_cast<FamilyHolder&>(replica);
        for (std::size_t index = 0; index < holder.getObjectsCount(); ++index) {
            ModelObject* object = holder.getObjectsItem(index);
            EXPECT_EQ(object->getClassDefinition(), document->getObjectsItem(index)->getClassDefinition());
            EXPECT_EQ(session.client->getObjectById(object->getObjectId()), object);
        }
    });
}

TEST(CommonAtomsEndToEndTest, ADocumentNamingAnUnknownClassIsRefusedAtLoginAndTheNextLoginSucceeds)
{
    const SmartPtr<orrery::core::Model> model = sharedSchemaModel();
    EveryMemberObjects objects(*model, HOLDER_ID);
    ModelObject& placeholder = objects.add(
        *model->getClass(base::core::String("kestrel_common_atoms.user_configurable_processing_delay_placeholder_component")));
    const std::int32_t placeholderId = placeholder.getClassDefinition()->getId();

    frontend::LoginOptions damaged;
    damaged.documentData = frontend::toCompactBinary(*objects.holder());
    const std::vector<std::size_t> places = frontend::placesOfInt32(damaged.documentData, placeholderId);
    ASSERT_EQ(places.size(), 1u) << "the class id is not found once in the data";
    frontend::overwriteInt32(damaged.documentData, places[0], UNKNOWN_CLASS_ID);
    {
        DocumentSession refused(model, objects.holder());
        ::testing::internal::CaptureStderr();
        refused.start(damaged, false);
        ASSERT_TRUE(refused.client->loginFailedSignal.wait(PATIENCE_SECONDS));
        refused.client->stop();
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("98765"));
        EXPECT_THAT(refused.client->failure.toUtf8(), ::testing::HasSubstr("Unknown class id: 98765"));
        EXPECT_EQ(refused.client->getObjectManager(), nullptr);
    }

    DocumentSession next(model, objects.holder());
    next.start();
    next.onDocumentThread([&] {
        auto& replica = dynamic_cast<FamilyHolder&>(*next.manager().getRootObject());
        ASSERT_EQ(replica.getObjectsCount(), objects.holder()->getObjectsCount());
        EXPECT_EQ(replica.getObjectsItem(replica.getObjectsCount() - 1)->getClassDefinition(),
                  placeholder.getClassDefinition());
    });
}

/// A document of one multiplexer, whose number of inputs later sizes its ports.
SmartPtr<FamilyHolder> multiplexerDocument(orrery::core::Model& model)
{
    EveryMemberObjects objects(model, HOLDER_ID);
    objects.add(*model.getClass(base::core::String("kestrel_common_atoms.multiplexer_atom")));
    EXPECT_EQ(objects.failure(), "");
    return objects.holder();
}

class CommonAtomsRangeTest : public FamilySessionTest {
protected:
    CommonAtomsRangeTest() : FamilySessionTest(&multiplexerDocument, HOLDER_ID) {}
};

TEST_F(CommonAtomsRangeTest, ANumberOutsideTheDeclaredRangeIsRefusedAndStoresNothing)
{
    using kst::common_atoms::MultiplexerAtom;
    using Inputs = kst::common_atoms::MultiplexerAtomClass::InputsAttributeDefinition;
    std::int32_t multiplexerId = 0;
    std::int32_t before = 0;
    mSession.onDocumentThread([&] {
        FamilyHolder& replica = mFamily.replica();
        auto& multiplexer = dynamic_cast<MultiplexerAtom&>(*replica.getObjectsItem(replica.getObjectsCount() - 1));
        multiplexerId = multiplexer.getObjectId();
        before = multiplexer.getInputs();
    });
    ASSERT_GE(before, 2);
    ASSERT_LE(before, 99);

    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"below the minimum", change("int32_value_change_request", multiplexerId, Inputs::ID, "value", 1), "inputs"},
        {"above the maximum", change("int32_value_change_request", multiplexerId, Inputs::ID, "value", 100), "inputs"},
        // 2 + 256 would wrap to 2 in the 8 bits the value is kept in.
        {"wrapping the storage", change("int32_value_change_request", multiplexerId, Inputs::ID, "value", 258),
         "inputs"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<MultiplexerAtom>(multiplexerId).getInputs(), before); });

    // The limits themselves are values the member takes.
    for (const std::int32_t value : {2, 99}) {
        sendAndServe(*change("int32_value_change_request", multiplexerId, Inputs::ID, "value", value));
        mSession.onDocumentThread([&] { EXPECT_EQ(object<MultiplexerAtom>(multiplexerId).getInputs(), value); });
    }
}

} // namespace
} // namespace kst::model_test

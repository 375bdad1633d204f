// Enumeration values between the scripted front end and a client over real TCP: an operation argument arrives
// as the static value of its ordinal, a name or ordinal that the schema lacks is refused without ending the
// session, and converting values to protocol values and back leaves every reference count as it was.
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/holder/EnumHolder.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/holder/EnumHolderTestModule.h"

#include "orrery/client/ProtocolValue.h"
#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::client::testing::DocumentSession;

constexpr std::int32_t ACCENT = EnumHolderClass::AccentOperationDefinition::ID;

SmartPtr<orrery::core::ModelObject> accentCall(const char* enumName, std::int32_t ordinal)
{
    return RecordBuilder("invoke_operation_request")
        .set("object_id", HOLDER_ID)
        .set("operation_id", ACCENT)
        .add("arguments", RecordBuilder("enum_value_protocol_value")
                              .set("enum_name", enumName)
                              .set("enum_value_id", ordinal)
                              .build())
        .build();
}

SmartPtr<orrery::core::ModelObject> change(const char* className, std::int32_t memberId, const char* member,
                                           std::int32_t value)
{
    return RecordBuilder(className)
        .set("object_id", HOLDER_ID)
        .set("property_id", memberId)
        .set(member, value)
        .build();
}

SmartPtr<orrery::core::ModelObject> pulse(std::int32_t value)
{
    return change("int32_value_change_request", EnumHolderClass::PulseAttributeDefinition::ID, "value", value);
}

/// The front end's document, of a model that knows every enumeration of the schema.
SmartPtr<EnumHolder> newEnumValueDocument(orrery::core::Model& model)
{
    kst::common_atoms::KestrelCommonAtomsModule::registerIn(model);
    orrery::core::ModuleDefinition& module = EnumHolderTestModule::registerIn(model);
    SmartPtr<EnumHolder> holder = EnumHolderClass::newDefaultInstance(module);
    holder->setObjectId(HOLDER_ID);
    return holder;
}

class EnumValueEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { mSession.start(); }

    EnumHolder& replica() const { return dynamic_cast<EnumHolder&>(*mSession.manager().getRootObject()); }

    /// Sends record, then a pulse change that proves the client served what came before it.
    void sendAndServe(orrery::core::ModelObject& record)
    {
        mSession.connection->send(record);
        mSession.connection->send(*pulse(++mPulse));
        EXPECT_TRUE(mSession.waitOnDocumentThreadUntil([&] { return replica().getPulse() == mPulse; }));
    }

    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    DocumentSession mSession{mModel, newEnumValueDocument(*mModel)};
    std::int32_t mPulse = 0;
};

TEST_F(EnumValueEndToEndTest, AnArgumentArrivesAsTheStaticValueOfItsOrdinal)
{
    sendAndServe(*accentCall("kestrel_core.accent_rate", 2));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(replica().getAccentCalls(), 1);
        EXPECT_EQ(replica().getAccent(), &kst::core::AccentRate::RATE_1_16);
    });
}

TEST_F(EnumValueEndToEndTest, ValuesTheSchemaLacksAreRefusedAndTheNextMessageServed)
{
    const struct {
        const char* name;
        SmartPtr<orrery::core::ModelObject> record;
        const char* report;
    } cases[] = {
        {"unknown enumeration", accentCall("kestrel_core.accent_rates", 0),
         "Unknown enumeration kestrel_core.accent_rates"},
        {"unknown ordinal", accentCall("kestrel_core.accent_rate", 3),
         "Enumeration kestrel_core.accent_rate has no value with id 3"},
        {"value of another type", accentCall("kestrel_core.shuffle_rate", 1), "does not fit parameter"},
        {"change to an unknown ordinal",
         change("enum_value_change_request", EnumHolderClass::TakeOverModeAttributeDefinition::ID, "enum_value_id", 2),
         "has no value with id 2"},
    };
    expectEachRefused(cases, [this](orrery::core::ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(replica().getAccentCalls(), 0);
        EXPECT_EQ(replica().getTakeOverMode(), &kst::preferences::ControllerTakeOverMode::CATCH);
    });

    sendAndServe(*change("enum_value_change_request", EnumHolderClass::BusTypeAttributeDefinition::ID,
                         "enum_value_id", 1));
    mSession.onDocumentThread([&] { EXPECT_EQ(replica().getBusType(), &kst::core::AudioBusType::STEREO); });
}

TEST_F(EnumValueEndToEndTest, RoundTripsThroughProtocolValuesLeaveEveryReferenceCountAsItWas)
{
    constexpr int ROUND_TRIPS = 10'000;
    mSession.onDocumentThread([&] {
        std::vector<const orrery::core::EnumValue*> values;
        for (const auto& module : mModel->getModules()) {
            for (const auto& enumeration : module->getEnums()) {
                for (const auto& value : enumeration->getValues()) {
                    values.push_back(value->getEnumValue());
                }
            }
        }
        ASSERT_EQ(values.size(), 526u);
        std::vector<std::int32_t> before;
        for (const orrery::core::EnumValue* value : values) {
            before.push_back(value->getRefCount());
        }
        for (int trip = 0; trip < ROUND_TRIPS; ++trip) {
            auto* value = const_cast<orrery::core::EnumValue*>(values[trip % values.size()]);
            const SmartPtr<base::core::Object> back =
                orrery::protocol::ProtocolValue::create(value, mSession.client.get())
                    ->getValueAsObject(mSession.client.get());
            ASSERT_EQ(back.get(), value);
        }
        std::vector<std::int32_t> after;
        for (const orrery::core::EnumValue* value : values) {
            after.push_back(value->getRefCount());
        }
        EXPECT_EQ(after, before);
    });
    // And the values that arrived over the connection hold nothing either.
    const std::int32_t before = kst::core::AccentRate::RATE_1_8.getRefCount();
    for (int call = 1; call < 100; ++call) {
        mSession.connection->send(*accentCall("kestrel_core.accent_rate", 1));
    }
    sendAndServe(*accentCall("kestrel_core.accent_rate", 1));
    mSession.onDocumentThread([&] { EXPECT_EQ(replica().getAccentCalls(), 100); });
    EXPECT_EQ(kst::core::AccentRate::RATE_1_8.getRefCount(), before);
}

} // namespace
} // namespace kst::model_test

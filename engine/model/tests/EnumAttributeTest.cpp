// Attributes of the schema's enumeration types on a test class: the ordinal as the formats write it, the
// defaults of attributes that declare none, and an ordinal or a value from the front end that the type lacks.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/tests/holder/EnumHolder.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/holder/EnumHolderTestModule.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/WriteInfo.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using Bytes = std::vector<std::uint8_t>;

class EnumAttributeTest : public ::testing::Test {
protected:
    orrery::core::ClassDefinition& holderClass() const { return EnumHolderClass::in(mModule); }

    SmartPtr<EnumHolder> newHolder() const { return EnumHolderClass::newDefaultInstance(mModule); }

    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    orrery::core::ModuleDefinition& mModule{EnumHolderTestModule::registerIn(*mModel)};
    const SmartPtr<orrery::io::SerializationFormat> mCompact{
        new orrery::core::CompactBinarySerializationFormat(mModel, orrery::core::ReadOptions::DEFAULT)};
    const SmartPtr<orrery::io::SerializationFormat> mJSON{orrery::json_io::JSONSerializationFormat::getInstance()};
};

struct WireCase {
    const char* format;
    Bytes unsupported;
};

void PrintTo(const WireCase& wireCase, std::ostream* stream) { *stream << wireCase.format; }

class EnumAttributeWireTest : public EnumAttributeTest, public ::testing::WithParamInterface<WireCase> {
protected:
    orrery::io::SerializationFormat& format() const
    {
        return std::string(GetParam().format) == "compact" ? *mCompact : *mJSON;
    }

    template <typename Write>
    Bytes written(Write write) const
    {
        Bytes bytes;
        const SmartPtr<orrery::io::ObjectOutput> output =
            format().createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        write(*output);
        output->flush();
        return bytes;
    }

    SmartPtr<orrery::io::ObjectInput> inputOver(const Bytes& bytes)
    {
        mBytes = bytes;
        return format().createObjectInput(base::core::makeSmart<base::core::MemoryInputStream>(mBytes.data(),
                                                                                                 mBytes.size()));
    }

    Bytes mBytes;
};

TEST_P(EnumAttributeWireTest, ANegativeOrdinalTravelsAsASignedInt32)
{
    const SmartPtr<EnumHolder> holder = newHolder();
    holder->setBusTypeAndReport(&kst::core::AudioBusType::UNSUPPORTED);
    auto& busType = EnumHolderClass::BusTypeAttributeDefinition::in(holderClass());
    EXPECT_EQ(written([&](orrery::io::ObjectOutput& output) {
                  orrery::core::WriteInfo info(*holder);
                  busType.writeValue(*holder, *orrery::core::WriteOptions::DEFAULT, output, info);
              }),
              GetParam().unsupported);

    holder->setBusTypeAndReport(&kst::core::AudioBusType::STEREO);
    const Bytes document = written([&](orrery::io::ObjectOutput& output) {
        holder->setBusTypeAndReport(&kst::core::AudioBusType::UNSUPPORTED);
        orrery::core::writeObject(*holder, output, *orrery::core::WriteOptions::DEFAULT);
    });
    const SmartPtr<orrery::core::ModelObject> copy =
        holderClass().readObject(*inputOver(document), *orrery::core::ReadOptions::DEFAULT);
    EXPECT_EQ(dynamic_cast<EnumHolder&>(*copy).getBusType(), &kst::core::AudioBusType::UNSUPPORTED);
}

TEST_P(EnumAttributeWireTest, AnOrdinalTheTypeLacksIsRefusedAndTheValueKept)
{
    const SmartPtr<EnumHolder> holder = newHolder();
    auto& takeOver = EnumHolderClass::TakeOverModeAttributeDefinition::in(holderClass());
    takeOver.setValueSilently(*holder, &kst::preferences::ControllerTakeOverMode::VALUE_SCALING);
    const Bytes two = written([](orrery::io::ObjectOutput& output) { output.writeInt32(2); });
    const SmartPtr<orrery::io::ObjectInput> input = inputOver(two);
    orrery::core::ReadInfo info;
    try {
        takeOver.read(*input, *orrery::core::ReadOptions::DEFAULT, info,
                      orrery::io::Int32TypeIdentifier::INSTANCE, *holder);
        ADD_FAILURE() << "ordinal 2 was read";
    } catch (const orrery::core::UnknownEnumValueException& exception) {
        EXPECT_EQ(exception.getMessage(), base::core::String("Unknown enum value"));
        EXPECT_EQ(exception.getValue(), 2);
    }
    EXPECT_EQ(holder->getTakeOverMode(), &kst::preferences::ControllerTakeOverMode::VALUE_SCALING);
}

INSTANTIATE_TEST_SUITE_P(Formats, EnumAttributeWireTest,
                         ::testing::Values(WireCase{"compact", {0xFF, 0xFF, 0xFF, 0xFF}},
                                           WireCase{"JSON", {'-', '1'}}),
                         [](const auto& info) { return std::string(info.param.format); });

TEST_F(EnumAttributeTest, WithoutADeclaredDefaultAnAttributeStartsAtTheFirstValueAdded)
{
    const SmartPtr<EnumHolder> holder = newHolder();
    EXPECT_EQ(holder->getBusType(), &kst::core::AudioBusType::UNSUPPORTED);
    EXPECT_EQ(holder->getTimeFormat(), &kst::core::TimeFormat::BEATS);
    EXPECT_EQ(holder->getDeviceType(), &kst::core_enums::DeviceType::AUDIO_TO_AUDIO);
    EXPECT_EQ(holder->getTakeOverMode(), &kst::preferences::ControllerTakeOverMode::CATCH);
    EXPECT_FALSE(EnumHolderClass::DeviceTypeAttributeDefinition::in(holderClass()).hasDefaultValue());

    auto& busType = EnumHolderClass::BusTypeAttributeDefinition::in(holderClass());
    holder->setBusTypeAndReport(&kst::core::AudioBusType::STEREO);
    busType.setToDefaultValue(*holder);
    EXPECT_EQ(holder->getBusType(), &kst::core::AudioBusType::UNSUPPORTED);
}

TEST_F(EnumAttributeTest, AValueFromTheFrontEndThatIsNotAConstantOfTheTypeIsRefusedAndTheValueKept)
{
    const struct {
        const char* name;
        const orrery::core::EnumValue* value;
        std::int32_t reported;
    } cases[] = {
        {"constant of another enumeration with an ordinal the type has", &kst::core::AccentRate::RATE_1_8, 1},
        {"null", nullptr, -1},
    };
    const SmartPtr<EnumHolder> holder = newHolder();
    auto& busType = EnumHolderClass::BusTypeAttributeDefinition::in(holderClass());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            busType.setValueFromClient(*holder, row.value);
            ADD_FAILURE() << "the value was taken";
        } catch (const orrery::core::UnknownEnumValueException& exception) {
            EXPECT_EQ(exception.getValue(), row.reported);
        }
        EXPECT_EQ(holder->getBusType(), &kst::core::AudioBusType::UNSUPPORTED);
    }
    holder->setBusType(&kst::core::AudioBusType::STEREO);
    EXPECT_EQ(holder->getBusType(), &kst::core::AudioBusType::STEREO);
}

} // namespace
} // namespace kst::model_test

// Every concrete class of "kestrel_core" and "kestrel_common_atoms" with every member of an object away from its
// default, in the compact and the JSON format, with every member as the front end writes them and without the
// transient ones as the engine writes them: what is read and written again is the same bytes. The compact format
// carries no member marks, so a reader that does not know a class's members in the writer's order loses its place
// or reads another value; the test covers each class's members as they are declared, whenever they are.
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/EveryMemberObjects.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/TextEncoding.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

struct Format {
    const char* name;
    bool compact;
    bool everyMember;
};

std::vector<std::uint8_t> write(ModelObject& root, const Format& format)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::SerializationFormat> serialization =
        format.compact ? SmartPtr<orrery::io::SerializationFormat>(new orrery::core::CompactBinarySerializationFormat(
                             sharedSchemaModel(), orrery::core::ReadOptions::DEFAULT))
                       : SmartPtr<orrery::io::SerializationFormat>(orrery::json_io::JSONSerializationFormat::getInstance());
    // The bytes are taken only after the flush: the stream may write into the vector's spare room instead of
    // growing it a character at a time (two thirds of this test under asan).
    const SmartPtr<orrery::io::ObjectOutput> output = serialization->createObjectOutput(
        base::core::makeSmart<base::core::VectorOutputStream>(bytes, &base::core::TextEncoding::UTF8,
                                                              base::core::EndianMode::BIG,
                                                              base::core::VectorOutputStream::Commit::ON_FLUSH));
    orrery::core::writeObject(root, *output,
                              format.everyMember ? *orrery::core::WriteOptions::ALL_PROPERTIES
                                                 : *orrery::core::WriteOptions::DEFAULT);
    output->flush();
    return bytes;
}

SmartPtr<ModelObject> read(const std::vector<std::uint8_t>& bytes, const Format& format)
{
    const SmartPtr<orrery::core::ReadOptions>& options =
        format.everyMember ? orrery::core::ReadOptions::ALL_PROPERTIES : orrery::core::ReadOptions::DEFAULT;
    const SmartPtr<orrery::io::SerializationFormat> serialization =
        format.compact ? SmartPtr<orrery::io::SerializationFormat>(
                             new orrery::core::CompactBinarySerializationFormat(sharedSchemaModel(), options))
                       : SmartPtr<orrery::io::SerializationFormat>(orrery::json_io::JSONSerializationFormat::getInstance());
    const SmartPtr<orrery::io::ObjectInput> input = serialization->createObjectInput(
        base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size(),
                                                             &base::core::TextEncoding::UTF8));
    return schemaModel().getCoreModule()->getObjectClass()->readObject(*input, *options);
}

TEST(EveryMemberRoundTripTest, EachConcreteClassReadsAndWritesBackTheSameBytesWithEveryMemberSet)
{
    orrery::core::Model& model = schemaModel();
    const Format formats[] = {
        {"compact, every member", true, true},
        {"compact, as the engine writes", true, false},
        {"JSON, every member", false, true},
        {"JSON, as the engine writes", false, false},
    };
    std::size_t tested = 0;
    std::vector<SmartPtr<orrery::core::ClassDefinition>> classes = kst::core::KestrelCoreModule::instance->getClasses();
    for (const auto& objectClass : kst::common_atoms::KestrelCommonAtomsModule::instance->getClasses()) {
        classes.push_back(objectClass);
    }
    for (const auto& objectClass : classes) {
        if (objectClass->isAbstract()) {
            continue;
        }
        SCOPED_TRACE(objectClass->getName().toUtf8());
        EveryMemberObjects document(model, 1);
        document.add(*objectClass);
        ASSERT_EQ(document.failure(), "");
        for (const Format& format : formats) {
            SCOPED_TRACE(format.name);
            const std::vector<std::uint8_t> bytes = write(*document.holder(), format);
            SmartPtr<ModelObject> copy;
            try {
                copy = read(bytes, format);
            } catch (const base::core::Exception& exception) {
                ADD_FAILURE() << exception.getMessage().toUtf8() << "\n"
                              << (format.compact ? "" : std::string(bytes.begin(), bytes.end()));
                continue;
            }
            ASSERT_TRUE(copy);
            EXPECT_EQ(write(*copy, format), bytes);
            if (!format.everyMember) {
                continue;
            }
            // Each member of the copy holds what was set, not its default: the reader did not skip one.
            auto& holder = dynamic_cast<FamilyHolder&>(*copy);
            ModelObject& object = *holder.getObjectsItem(holder.getObjectsCount() - 1);
            ASSERT_EQ(object.getClassDefinition(), objectClass.get());
            for (const auto& member : objectClass->getMembers()) {
                auto* property = dynamic_cast<orrery::core::PropertyDefinition*>(member.get());
                auto* list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(member.get());
                // An enumeration of one value holds its default whatever is set.
                auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(member.get());
                const bool onlyDefault = enumeration && enumeration->getEnumDefinition()->getValueCount() == 1;
                if (property && member->getId() != 14 && !onlyDefault &&
                    !(list && !orrery::protocol::isEditableList(*list))) {
                    EXPECT_FALSE(property->isDefaultValue(object)) << member->getName().toUtf8();
                }
            }
        }
        ++tested;
    }
    EXPECT_GT(tested, 400u);
}

} // namespace
} // namespace kst::model_test

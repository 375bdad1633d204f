// The typed value classes as registered: each narrows "value_type" under the inherited id, some of them to a
// transient member that files leave out, and the Link tempo keeps its value out of every serialized form; what a
// file without those members reads as, and what the front end's objects must still carry.
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/ObjectFiles.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/OperationDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// The tests look classes up by name in the shared schema model and follow them through three
// stages: definitions, files, and objects the front end inserts. The first tests compare ids and
// flags of registered members. The file tests serialize a new object, then take a member away or
// search the bytes for its value. The last test sends insert requests to a session, which demands
// a member that a file may lack. The later tests name members with their ids, as in
// value_type(702), so they rest on the ids checked first. The lookup dereferences its result, so
// the name must be registered.
orrery::core::ClassDefinition& typedClass(const char* name)
{
    return *schemaModel().getClass(base::core::String("kestrel_core.") + name);
}

TEST(TypedValueAtomClassesTest, EachNarrowsTheValueTypeUnderItsInheritedIdAndSaysWhetherItIsTransient)
{
    // Five rows are transient and five are not, and the split does not follow the target:
    // indexed_value_type appears with both flags, so the flag has to be checked per class.
    const struct {
        const char* className;
        std::int32_t id;
        const char* target;
        bool transient;
    } rows[] = {
        {"indexed_value_atom", 180, "indexed_value_type", false},
        {"integer_value_atom", 394, "integer_value_type", false},
        {"boolean_value_atom", 87, "boolean_value_type", false},
        {"special_indexed_value_atom", 1228, "indexed_value_type", true},
        {"crossfade_mode_value_atom", 1405, "indexed_value_type", true},
        {"chain_selector_indexed_value_atom", 3287, "indexed_value_type", false},
        {"special_decimal_value_atom", 1216, "decimal_value_type", true},
        {"crossfade_value_atom", 1404, "decimal_value_type", true},
        {"ableton_link_tempo_value_atom", 2064, "tempo_value_type", true},
        {"settable_decimal_value_atom", 2037, "decimal_value_type", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        orrery::core::ClassDefinition& type = typedClass(row.className);
        EXPECT_EQ(type.getId(), row.id);
        // Documents hold objects of exactly the special classes too: none of the ten is abstract.
        EXPECT_FALSE(type.isAbstract());
        // The cast yields null both when there is no such member and when it is of another kind,
        // so the assertion below covers both. Being an ASSERT it ends the whole test, leaving
        // later rows unchecked, while a failed EXPECT goes on.
        auto* valueType =
            dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(type.getMember(base::core::String("value_type")));
        ASSERT_NE(valueType, nullptr);
        // One id for all rows: a narrowed member replaces the inherited one instead of adding a
        // second, which is why the file tests can take value_type(702) away from different
        // classes.
        EXPECT_EQ(valueType->getId(), 702);
        // Compares addresses, so the target must be the very definition the model returns for that
        // name, not merely one that looks the same.
        EXPECT_EQ(valueType->getTargetClass(), &typedClass(row.target));
        EXPECT_TRUE(valueType->isStrong());
        EXPECT_EQ(valueType->isTransient(), row.transient);
        EXPECT_TRUE(valueType->isRequired()) << "a transient value type is still required where it is read";
    }
}

TEST(TypedValueAtomClassesTest, TheValuesAndTheirOperationsAsDeclared)
{
    // The last two rows share id 712: the Link tempo restates the decimal value under the same id,
    // but turns it transient and no longer required. The indexed value is the one row that is
    // stored in files and yet not required, which the file test relies on when it reads one
    // without value(457).
    const struct {
        const char* className;
        std::int32_t value;
        bool transient;
        bool required;
        std::int32_t played;   // the operations' ids; 0: not a typed class's own
        std::int32_t set;
    } rows[] = {
        {"indexed_value_atom", 457, false, false, 1159, 9802},
        {"integer_value_atom", 828, false, true, 1160, 9803},
        {"boolean_value_atom", 210, false, true, 1158, 9801},
        {"decimal_value_atom", 712, false, true, 1163, 9800},
        {"ableton_link_tempo_value_atom", 712, true, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        orrery::core::ClassDefinition& type = typedClass(row.className);
        auto* value = dynamic_cast<orrery::core::AttributeDefinition*>(type.getMember(base::core::String("value")));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->getId(), row.value);
        EXPECT_EQ(value->isTransient(), row.transient);
        EXPECT_EQ(value->isRequired(), row.required);
        // The Link tempo row has 0 for both operations, so its check ends with the attribute.
        if (row.played == 0) {
            continue;
        }
        // The names are literals of different lengths; pair's deduction turns each into a const
        // char*, so both pairs have one type and can form the list that the loop runs over.
        for (const auto& [name, id] : {std::pair{"set_value_from_automation_playback", row.played},
                                       std::pair{"set_document_value_from_engine", row.set}}) {
            auto* operation = dynamic_cast<orrery::core::OperationDefinition*>(type.getMember(base::core::String(name)));
            ASSERT_NE(operation, nullptr) << name;
            EXPECT_EQ(operation->getId(), id);
            EXPECT_TRUE(operation->isReducible()) << name;
        }
    }
    auto* invalidate = dynamic_cast<orrery::core::OperationDefinition*>(
        typedClass("indexed_value_atom").getMember(base::core::String("invalidate_value_type")));
    ASSERT_NE(invalidate, nullptr);
    // Unlike the two operations that carry a value, this one must not be reducible.
    EXPECT_FALSE(invalidate->isReducible());
}

TEST(TypedValueAtomFilesTest, AFileReadsWithoutATransientValueTypeAndAnIndexedValueWithoutItsValue)
{
    // Starts from a complete object, so the member named in left is the one difference from a file
    // that reads, and a refusal can come from nothing else.
    const auto data = [](const char* className, const char* left) {
        return withMember(frontend::toJSONLine(*newCoreObject(schemaModel(), className, 5)), left, "");
    };
    // The Link tempo row loses two members, one call inside the other, since both its value type
    // and its value are transient. The two refusals name different classes: value_type is reported
    // under value_atom, where it is inherited from, and value under integer_value_atom itself.
    const struct {
        const char* name;
        std::string data;
        const char* refusal;   // null: read
    } rows[] = {
        {"crossfade", data("crossfade_value_atom", "value_type(702)"), nullptr},
        {"crossfade mode", data("crossfade_mode_value_atom", "value_type(702)"), nullptr},
        {"Link tempo", withMember(data("ableton_link_tempo_value_atom", "value_type(702)"), "value(712)", ""), nullptr},
        {"indexed value without its value", data("indexed_value_atom", "value(457)"), nullptr},
        {"indexed value without its value type", data("indexed_value_atom", "value_type(702)"),
         "Required property value_type in class kestrel_core.value_atom not found."},
        {"integer value without its value", data("integer_value_atom", "value(828)"),
         "Required property value in class kestrel_core.integer_value_atom not found."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string failure;
        const SmartPtr<ModelObject> read = readFromAFile(row.data, failure);
        if (row.refusal != nullptr) {
            EXPECT_EQ(read, nullptr);
            EXPECT_THAT(failure, ::testing::HasSubstr(row.refusal));
            continue;
        }
        ASSERT_NE(read, nullptr) << failure;
        // The branch goes by the type of the object read, not by the row: an indexed value is
        // checked for 0, which a missing value reads as, and the others for a null value type. The
        // cast to a reference in the other branch throws if the object is no value atom.
        if (const auto* indexed = dynamic_cast<const core::IndexedValueAtom*>(read.get())) {
            EXPECT_EQ(indexed->getValue(), 0);
        } else {
            EXPECT_EQ(dynamic_cast<const core::ValueAtom&>(*read).getValueType(), nullptr);
        }
    }
}

/// object in the compact binary form, as the engine writes it.
std::vector<std::uint8_t> compactBytesOf(ModelObject& object)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::SerializationFormat> format(
        new orrery::core::CompactBinarySerializationFormat(sharedSchemaModel(), orrery::core::ReadOptions::DEFAULT));
    const SmartPtr<orrery::io::ObjectOutput> output =
        format->createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(object, *output, *orrery::core::WriteOptions::DEFAULT);
    // The return value is made before output is destroyed, so anything the output still held back
    // would be missing from the result without this flush.
    output->flush();
    return bytes;
}

TEST(TypedValueAtomFilesTest, TheLinkTempoNeverWritesItsValue)
{
    // A value whose bytes stand out, in either byte order.
    constexpr double VALUE = 1234.5678125;
    std::uint8_t pattern[sizeof VALUE];
    std::memcpy(pattern, &VALUE, sizeof VALUE);
    // Looks for the double's bytes as they lie in memory and then back to front, so the result
    // does not depend on which order the format writes.
    const auto holds = [&pattern](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> reversed(std::rbegin(pattern), std::rend(pattern));
        return std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern)) != bytes.end() ||
               std::search(bytes.begin(), bytes.end(), reversed.begin(), reversed.end()) != bytes.end();
    };
    // The crossfade value is the counter-check: its bytes must be found, which shows that the
    // search works and that a miss for the Link tempo means the value was left out.
    for (const auto& [className, written] : {std::pair{"crossfade_value_atom", true},
                                             std::pair{"ableton_link_tempo_value_atom", false}}) {
        SCOPED_TRACE(className);
        const auto atom = newCoreObject<core::DecimalValueAtom>(schemaModel(), className, 5);
        atom->setValue(VALUE);
        EXPECT_EQ(holds(compactBytesOf(*atom)), written);
        // The file form is text, so here the member's key is searched for instead of the value's
        // bytes.
        EXPECT_EQ(writtenToAFile(*atom).find("value(712)") != std::string::npos, written);
    }
}

// Used both to make the holder and to tell the session which object to look for, so the two must
// agree.
constexpr std::int32_t FAMILY_HOLDER_ID = 1;

// The holder starts with no children and nothing further set up, so objects 50 to 52 can only come
// from the test's own requests.
SmartPtr<FamilyHolder> newEmptyHolder(orrery::core::Model& model)
{
    return newHolderOf(model, FAMILY_HOLDER_ID, {}, [](ModelObject&) {});
}

class TypedValueAtomFrontEndObjectsTest : public FamilySessionTest {
protected:
    TypedValueAtomFrontEndObjectsTest() : FamilySessionTest(&newEmptyHolder, FAMILY_HOLDER_ID) {}
};

TEST_F(TypedValueAtomFrontEndObjectsTest, TheFrontEndsObjectsCarryATransientValueTypeButNeverTheLinkTemposValue)
{
    // The same text with which a file refuses an indexed value that lacks its value type; here it
    // is also expected for classes whose files may leave the member out.
    const std::string missing = "Required property value_type in class kestrel_core.value_atom not found.";
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } refused[] = {
        {"crossfade mode", insertData(dataWith("crossfade_mode_value_atom", 50, "value_type(702)", "")), missing},
        {"crossfade", insertData(dataWith("crossfade_value_atom", 51, "value_type(702)", "")), missing},
    };
    // Stderr is captured anew for each request, so a report is matched to the request that caused
    // it; a capture must be ended before the next one starts.
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    // Sent after both refusals, so its object also shows that a refused insert does not stop the
    // session from serving the next one.
    sendAndServe(*insertData(dataWith("ableton_link_tempo_value_atom", 52, "value(712)", "")));
    // The client's objects belong to the document thread, so the lookups run there. Ids 50 and 51
    // must be absent: a refused insert leaves no half-made object behind.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mSession.client->getObjectById(50), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(51), nullptr);
        EXPECT_NE(mSession.client->getObjectById(52), nullptr);
    });
}

} // namespace
} // namespace kst::model_test

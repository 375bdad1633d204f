// Random object graphs written in the compact binary format and read back, or copied, must come out equal:
// nesting, owners, shared and weak links (back references included), lists with nulls, subclasses, classes
// that travel by name, every attribute family and transient members. Each graph comes from a fixed seed, which
// a failure names.
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/GraphGenerator.h"
#include "orrery/core/tests/GraphTestSchema.h"
#include "orrery/core/tests/ObjectGraphEquality.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using graph_schema::Graph;
using graph_schema::GraphGenerator;
using graph_schema::GraphObject;
using graph_schema::GraphShape;

std::vector<std::uint8_t> compactBytes(ModelObject& root, WriteOptions& options)
{
    std::vector<std::uint8_t> bytes;
    // The bytes are taken only after the flush: the stream may write into the vector's spare room instead of
    // growing it a value at a time.
    CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(
        bytes, nullptr, base::core::EndianMode::BIG, base::core::VectorOutputStream::Commit::ON_FLUSH));
    writeObject(root, output, options);
    output.flush();
    return bytes;
}

/// Every object that root reaches through any relationship, root first.
std::vector<GraphObject*> objectsOf(ModelObject& root)
{
    std::vector<GraphObject*> objects{static_cast<GraphObject*>(&root)};
    std::unordered_set<ModelObject*> reached{&root};
    std::vector<ModelObject*> items;
    for (std::size_t next = 0; next < objects.size(); ++next) {
        for (RelationshipDefinition* relationship : objects[next]->getClassDefinition()->getRelationships()) {
            items.clear();
            relationship->collectItems(*objects[next], items);
            for (ModelObject* item : items) {
                if (item && reached.insert(item).second) {
                    objects.push_back(static_cast<GraphObject*>(item));
                }
            }
        }
    }
    return objects;
}

/// What a graph read or copied without its transient members holds there: the declared defaults.
::testing::AssertionResult transientMembersAtDefault(ModelObject& root)
{
    for (const GraphObject* object : objectsOf(root)) {
        if (object->mCache != 7 || !object->mStash.empty() ||
            (object->getClassDefinition()->getMember(String("note")) && object->mNote != String("none"))) {
            return ::testing::AssertionFailure() << "a transient member of " << object->getClassDefinition()
                                                                                  ->getQualifiedName()
                                                                                  .toUtf8()
                                                 << " keeps its value";
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr GraphShape USUAL_SHAPE{300, 6, 5};

class ObjectGraphRoundTripTest : public ::testing::Test {
protected:
    SmartPtr<GraphObject> generate(std::uint32_t seed, const GraphShape& shape = USUAL_SHAPE) const
    {
        return GraphGenerator(*mModel, seed, shape).generate();
    }
    ClassDefinition& element() const { return *mModel->getClass(String("graph.element")); }

    const SmartPtr<Model> mModel = graph_schema::newGraphModel();
};

constexpr std::uint32_t SEEDS = 50;

TEST_F(ObjectGraphRoundTripTest, RandomGraphsReadBackEqualAndWriteTheSameBytesAgain)
{
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(generate(seed));
        const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
        const Graph read(readObjectFromData(element(), bytes, ReadOptions::DEFAULT));
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *read.root));
        EXPECT_TRUE(transientMembersAtDefault(*read.root));
        EXPECT_EQ(compactBytes(*read.root, *WriteOptions::DEFAULT), bytes);
    }
}

TEST_F(ObjectGraphRoundTripTest, TransientMembersTravelWhenBothSidesSelectThem)
{
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(generate(seed));
        const Graph read(readObjectFromData(element(), compactBytes(*original.root, *WriteOptions::ALL_PROPERTIES),
                                        ReadOptions::ALL_PROPERTIES));
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *read.root, &tests::allProperties));
    }
}

TEST_F(ObjectGraphRoundTripTest, MembersTheReaderDoesNotSelectAreSkippedWithoutLosingReferencePositions)
{
    // The format hands out every member, the class reads only those that are not transient: the transient
    // subtrees are read and dropped, and the back references that follow them must still find their objects.
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(generate(seed));
        const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::ALL_PROPERTIES);
        CompactBinaryObjectInput input(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()),
                                       mModel, ReadOptions::ALL_PROPERTIES);
        const Graph read(element().readObject(input, *ReadOptions::DEFAULT));
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *read.root));
        EXPECT_TRUE(transientMembersAtDefault(*read.root));
    }
}

TEST_F(ObjectGraphRoundTripTest, CopiesOfRandomGraphsAreEqualSeparateGraphs)
{
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(generate(seed));
        const Graph copy(original.root->copy());
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *copy.root));
        EXPECT_TRUE(transientMembersAtDefault(*copy.root));
    }
}

TEST_F(ObjectGraphRoundTripTest, AGraphOfFortyThousandObjectsRoundTrips)
{
    const Graph original(generate(7, GraphShape{40000, 4, 40}));
    const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
    const Graph read(readObjectFromData(element(), bytes, ReadOptions::DEFAULT));
    ASSERT_EQ(objectsOf(*original.root).size(), 40000u);
    EXPECT_TRUE(tests::equalObjectGraphs(*original.root, *read.root));
}

TEST_F(ObjectGraphRoundTripTest, DataThatEndsEarlyIsBadDataNotAFailedStream)
{
    const Graph original(generate(3, GraphShape{30, 3, 3, false}));
    const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            readObjectFromData(element(), prefix, ReadOptions::DEFAULT);
            ADD_FAILURE() << "read " << length << " of " << bytes.size() << " bytes";
        } catch (const io::InvalidObjectDataException& exception) {
            ASSERT_EQ(exception.getMessage().toUtf8(), "Invalid object data: End of stream") << length;
        }
    }
}

TEST_F(ObjectGraphRoundTripTest, DataEndsAtTheVectorsSizeWhateverItsStorageHoldsBeyond)
{
    // Each shorter vector keeps the whole document's storage, with the bytes it lacks still there past its end:
    // a read that looked beyond the size would find them and finish the object.
    const Graph original(generate(3, GraphShape{30, 3, 3, false}));
    std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
    const std::size_t whole = bytes.size();
    while (!bytes.empty()) {
        bytes.pop_back();
        EXPECT_THROW(readObjectFromData(element(), bytes, ReadOptions::DEFAULT), io::InvalidObjectDataException)
            << "read " << bytes.size() << " of " << whole << " bytes";
    }
}

} // namespace
} // namespace orrery::core

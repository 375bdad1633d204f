// Object graphs written as JSON and read back must come out equal, value for value and bit for bit: nesting,
// owners, shared and weak links (back references and cycles included), lists with nulls, subclasses, a class
// that travels by name, every attribute family, transient members, and real numbers of any bit pattern.
#include "orrery/json_io/JSONSerializationFormat.h"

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

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using graph_schema::Graph;
using graph_schema::GraphGenerator;
using graph_schema::GraphObject;
using json_io::JSONSerializationFormat;

std::string jsonOf(ModelObject& root, WriteOptions& options)
{
    std::vector<std::uint8_t> bytes;
    // The text is read only once the output has gone: the stream may write into the vector's spare room instead
    // of growing it a character at a time.
    writeObject(root, *JSONSerializationFormat::getInstance()->createObjectOutput(
                          base::core::makeSmart<base::core::VectorOutputStream>(
                              bytes, nullptr, base::core::EndianMode::BIG,
                              base::core::VectorOutputStream::Commit::ON_FLUSH)),
                options);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// Appends the items to the list of that name, as an edit would: strong lists take ownership.
void append(ModelObject& object, const char* list, const std::vector<ModelObject*>& items)
{
    auto& definition = dynamic_cast<OneToManyRelationshipDefinition&>(
        *object.getClassDefinition()->getMember(String(list)));
    for (ModelObject* item : items) {
        definition.insertItem(object, item, definition.getItemCount(object));
    }
}

/// Sets the one-to-one relationship of that name, as an edit would.
void link(ModelObject& object, const char* relationship, ModelObject* value)
{
    dynamic_cast<OneToOneRelationshipDefinition&>(*object.getClassDefinition()->getMember(String(relationship)))
        .replaceValue(object, value);
}

class JSONObjectGraphRoundTripTest : public ::testing::Test {
protected:
    SmartPtr<GraphObject> create(const char* className, const char* name)
    {
        SmartPtr<GraphObject> object = graph_schema::create(*mModel, className);
        object->mName = name;
        return object;
    }

    /// Reads the text as an element of the graph model.
    SmartPtr<ModelObject> read(const std::string& text, ReadOptions& options)
    {
        const SmartPtr<io::ObjectInput> input = JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
        return mModel->getClass(String("graph.element"))->readObject(*input, options);
    }

    /// A leaf holding edge values of every attribute family.
    SmartPtr<GraphObject> edgeLeaf(const char* className)
    {
        SmartPtr<GraphObject> leaf = create(className, "a\"b\\c\n\xE2\x99\xAB\xF0\x9F\x8E\xB5\xC3\xA9");
        leaf->mWeight = std::numeric_limits<std::int32_t>::min();
        leaf->mCache = 99;
        leaf->mPosition = std::numeric_limits<std::int64_t>::min();
        leaf->mGain = 7.038531e-26f;
        leaf->mRatio = 0.1;
        leaf->mIdentity = base::core::UUID({0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAB});
        leaf->mMood = &graph_schema::MOOD_WILD;
        leaf->mNote = "kept only when transient members travel";
        leaf->mBits = {true, false, true};
        leaf->mBytes = {0, 127, 128, 255};
        leaf->mShorts = {-32768, 32767};
        leaf->mInts = {std::numeric_limits<std::int32_t>::max()};
        leaf->mLongs = {std::numeric_limits<std::int64_t>::max(), -1};
        leaf->mFloats = {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                         1.0f / 3.0f, 16777216.0f, 1.0f};
        leaf->mDoubles = {-0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                          1.0 / 3.0, 1e-300, 123456789012345678.0};
        leaf->mWords = {"", "\"", "\xE2\x82\xAC", "\xC3\xBF"};
        return leaf;
    }

    /// Every kind of link: strong lists and values, a shared cycle back to the root, weak links to objects held
    /// elsewhere, a shared link alone holding its object, nulls in lists and a class without id.
    SmartPtr<GraphObject> everyKindOfLink()
    {
        SmartPtr<GraphObject> root = create("big_node", "root");
        const SmartPtr<GraphObject> node = create("node", "n1");
        const SmartPtr<GraphObject> edge = edgeLeaf("leaf");
        const SmartPtr<GraphObject> strongChild = create("leaf", "l3");
        const SmartPtr<GraphObject> extra = create("leaf", "e1");
        link(*node, "child", create("leaf", "l1").get());
        link(*node, "partner", root.get());
        append(*root, "children", {node.get(), edge.get(), edgeLeaf("named_leaf").get()});
        link(*root, "child", strongChild.get());
        link(*root, "partner", root.get());
        link(*root, "buddy", edge.get());
        append(*root, "shared_items", {node.get(), nullptr, create("leaf", "only shared").get()});
        append(*root, "weak_items", {strongChild.get(), nullptr});
        append(*root, "stash", {create("leaf", "transient").get()});
        append(*root, "extras", {extra.get()});
        link(*root, "anchor", extra.get());
        root->mFlag = true;
        return root;
    }

    const SmartPtr<Model> mModel = graph_schema::newGraphModel();
};

TEST_F(JSONObjectGraphRoundTripTest, AGraphWithEveryKindOfMemberReadsBackEqualAndWritesTheSameTextAgain)
{
    const Graph original(everyKindOfLink());
    const std::string text = jsonOf(*original.root, *WriteOptions::DEFAULT);
    const Graph copy(read(text, *ReadOptions::DEFAULT));
    EXPECT_TRUE(tests::equalObjectGraphs(*original.root, *copy.root));
    EXPECT_EQ(copy.root->mStash.size(), 0u);
    EXPECT_EQ(jsonOf(*copy.root, *WriteOptions::DEFAULT), text);
}

TEST_F(JSONObjectGraphRoundTripTest, RandomGraphsReadBackEqualAndWriteTheSameTextAgain)
{
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(GraphGenerator(*mModel, seed, {300, 6, 5}).generate());
        const std::string text = jsonOf(*original.root, *WriteOptions::DEFAULT);
        const Graph copy(read(text, *ReadOptions::DEFAULT));
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *copy.root));
        EXPECT_EQ(jsonOf(*copy.root, *WriteOptions::DEFAULT), text);
    }
}

TEST_F(JSONObjectGraphRoundTripTest, TransientMembersTravelOnlyWhenBothSidesSelectThem)
{
    const Graph original(everyKindOfLink());
    const std::string text = jsonOf(*original.root, *WriteOptions::ALL_PROPERTIES);
    const Graph all(read(text, *ReadOptions::ALL_PROPERTIES));
    EXPECT_TRUE(tests::equalObjectGraphs(*original.root, *all.root, &tests::allProperties));

    // The text names every property, so the reader skips those it does not select, whatever their value.
    const Graph selected(read(text, *ReadOptions::DEFAULT));
    EXPECT_TRUE(tests::equalObjectGraphs(*original.root, *selected.root));
    EXPECT_TRUE(selected.root->mStash.empty());
    EXPECT_EQ(selected.root->mCache, 7);
}

/// Finite values of random bit patterns, and the values where text conversions usually slip.
template <typename Real>
std::vector<Real> awkwardReals(std::mt19937_64& random, std::size_t count)
{
    using Bits = std::conditional_t<sizeof(Real) == 8, std::uint64_t, std::uint32_t>;
    std::vector<Real> values{-0.0, std::numeric_limits<Real>::denorm_min(), std::numeric_limits<Real>::min(),
                             std::numeric_limits<Real>::max(), std::numeric_limits<Real>::lowest(),
                             std::numeric_limits<Real>::epsilon(), Real(0.1), Real(1e23), Real(7.038531e-26f)};
    while (values.size() < count) {
        const Real value = std::bit_cast<Real>(static_cast<Bits>(random()));
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    return values;
}

template <typename Real>
bool sameBits(const std::vector<Real>& left, const std::vector<Real>& right)
{
    return left.size() == right.size() && std::memcmp(left.data(), right.data(), left.size() * sizeof(Real)) == 0;
}

TEST_F(JSONObjectGraphRoundTripTest, RealNumbersOfAnyFiniteBitPatternReadBackExactly)
{
    std::mt19937_64 random(2024);
    const Graph original(create("big_node", "reals"));
    std::vector<float> floats = awkwardReals<float>(random, 20000);
    std::vector<double> doubles = awkwardReals<double>(random, 20000);
    // Scalars take another path through the reader than array elements: one leaf per value.
    for (std::size_t index = 0; index < 200; ++index) {
        const SmartPtr<GraphObject> leaf = create("leaf", "");
        leaf->mGain = floats[index];
        leaf->mRatio = doubles[index];
        append(*original.root, "extras", {leaf.get()});
    }
    static_cast<GraphObject&>(*original.root->mExtras[0]).mFloats = floats;
    static_cast<GraphObject&>(*original.root->mExtras[0]).mDoubles = doubles;

    const Graph copy(read(jsonOf(*original.root, *WriteOptions::DEFAULT), *ReadOptions::DEFAULT));
    ASSERT_EQ(copy.root->mExtras.size(), original.root->mExtras.size());
    const auto& leaves = copy.root->mExtras;
    EXPECT_TRUE(sameBits(static_cast<GraphObject&>(*leaves[0]).mFloats, floats));
    EXPECT_TRUE(sameBits(static_cast<GraphObject&>(*leaves[0]).mDoubles, doubles));
    for (std::size_t index = 0; index < leaves.size(); ++index) {
        const auto& leaf = static_cast<GraphObject&>(*leaves[index]);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(leaf.mGain), std::bit_cast<std::uint32_t>(floats[index])) << index;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(leaf.mRatio), std::bit_cast<std::uint64_t>(doubles[index])) << index;
    }
}

} // namespace
} // namespace orrery::core

// Random object graphs written in the compact binary format and read back, or copied, must come out equal:
// nesting, owners, shared and weak links (back references included), lists with nulls, subclasses, classes
// that travel by name, every attribute family and transient members. Each graph comes from a fixed seed, which
// a failure names.
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CompactBinaryObjectInput.h"
#include "orrery/core/CompactBinaryObjectOutput.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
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
using graph_schema::GraphObject;

std::vector<std::uint8_t> compactBytes(ModelObject& root, WriteOptions& options)
{
    // Declared before the output, so it outlives the stream that writes into it.
    std::vector<std::uint8_t> bytes;
    CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    writeObject(root, output, options);
    return bytes;
}

/// Every object that root reaches through any relationship, root first.
std::vector<GraphObject*> objectsOf(ModelObject& root)
{
    // The casts here and below rely on every object of the test schema being a GraphObject.
    std::vector<GraphObject*> objects{static_cast<GraphObject*>(&root)};
    std::unordered_set<ModelObject*> reached{&root};
    std::vector<ModelObject*> items;
    // The vector is both result and work queue: it grows inside the loop, so the size is read
    // again on each round and an index is used, since push_back may invalidate iterators.
    for (std::size_t next = 0; next < objects.size(); ++next) {
        for (RelationshipDefinition* relationship : objects[next]->getClassDefinition()->getRelationships()) {
            items.clear();
            relationship->collectItems(*objects[next], items);
            for (ModelObject* item : items) {
                // Null items are skipped, and an object met before is not queued again, which is
                // what ends the walk on cycles.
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
        // The note is checked only where the class declares such a member; the C++ field exists on
        // objects of other classes too, but no declared default applies to it there.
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

// Limits for one random graph. The object count is a budget that includes the root and must be at
// least 1, because the root is taken from it unchecked. Lists get from 0 to maximumItems items.
// From maximumDepth on only leaf classes are chosen.
struct GraphShape {
    std::size_t objects;
    int maximumDepth;
    std::size_t maximumItems;
    /// Without shared links no shared cycle forms, so a graph whose read fails half-way leaks nothing.
    bool sharedLinks = true;
};

/// Builds a random graph in the order in which the writer will meet its objects, so that every weak or shared
/// link leads to an object written before it (a back reference) or, for shared links, to a new object that the
/// link alone holds: the input then respects the reading rules (an owner takes only objects that nobody owns,
/// no object is held by weak links alone). Objects below the transient "stash" are never link targets, since
/// the default options do not write them.
class GraphGenerator {
public:
    // One engine feeds every choice, so adding, removing or reordering a draw changes the graph of
    // every seed. The standard leaves the distributions' algorithms to the library, so a seed may
    // also give another graph on another platform.
    GraphGenerator(Model& model, std::uint32_t seed, const GraphShape& shape)
        : mModel(model), mRandom(seed), mShape(shape), mBudget(shape.objects)
    {
    }

    // Call this once per generator: neither the budget nor the link targets are reset, so a second
    // graph would link into the first. The root is never a leaf.
    SmartPtr<GraphObject> generate() { return build(chance(0.5) ? "node" : "big_node", 0, false); }

private:
    bool chance(double probability) { return std::bernoulli_distribution(probability)(mRandom); }
    // The distribution includes both ends, hence bound - 1. The bound must be at least 1, or the
    // subtraction wraps around.
    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(mRandom); }
    // Draws a bit pattern instead of a number, so infinities, subnormal values and negative zero
    // can turn up too. For float, the cast keeps the low 32 of the 64 bits drawn.
    template <typename T>
    T anyBits()
    {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        for (;;) {
            const T value = std::bit_cast<T>(static_cast<Bits>(std::uniform_int_distribution<std::uint64_t>()(mRandom)));
            // False only for NaN, which is drawn again.
            if (value == value) {
                return value;
            }
        }
    }
    String anyText()
    {
        // Non-ASCII characters make the strings travel as UTF-16.
        static const std::array<const char*, 5> PIECES{"a", "Zq", " ", "\xC3\xA9", "\xE2\x99\xAB"};
        std::string text;
        // Gives 0 to 5 pieces, so empty text occurs as well.
        for (std::size_t count = below(6); count > 0; --count) {
            text += PIECES[below(PIECES.size())];
        }
        return String(text.c_str());
    }
    template <typename T, typename Make>
    std::vector<T> anyVector(std::size_t maximumSize, Make make)
    {
        std::vector<T> values(below(maximumSize + 1));
        // A vector<bool> hands out temporary proxies, to which a plain auto& would not bind.
        for (auto&& value : values) {
            value = make();
        }
        return values;
    }

    const char* childClass(int depth)
    {
        // Repeated names act as weights: node and leaf come up 3 times in 8, big_node and
        // named_leaf once in 8.
        static const std::array<const char*, 8> CLASSES{"node", "node", "node", "big_node",
                                                        "leaf", "leaf", "leaf", "named_leaf"};
        if (depth >= mShape.maximumDepth) {
            return chance(0.75) ? "leaf" : "named_leaf";
        }
        return CLASSES[below(CLASSES.size())];
    }

    // Makes one object and, through fillRelationship, everything below it, depth first. The caller
    // must attach the result, as nothing else holds it. An object is hidden if a transient
    // relationship lies anywhere on the path by which it was built.
    SmartPtr<GraphObject> build(const char* className, int depth, bool hidden)
    {
        --mBudget;
        SmartPtr<GraphObject> object = graph_schema::create(mModel, className);
        fillAttributes(*object);
        if (!hidden) {
            // Must come before the relationships are filled: objects further down can then link
            // back to this one, and the root is in the list before any link needs a target.
            mWritten.push_back(object.get());
        }
        for (RelationshipDefinition* relationship : object->getClassDefinition()->getRelationships()) {
            // Once set, hidden passes to the whole subtree. Hidden objects may link to written
            // ones, but not the other way round.
            fillRelationship(*object, *relationship, depth, hidden || relationship->isTransient());
        }
        return object;
    }

    // Sets the fields without asking which of them the object's class declares.
    void fillAttributes(GraphObject& object)
    {
        // The default range starts at 0, so these integers are never negative; the position below
        // names its limits to include negative values.
        const auto anyInt = [this] { return std::uniform_int_distribution<std::int32_t>()(mRandom); };
        object.mName = anyText();
        object.mWeight = anyInt();
        object.mCache = anyInt();
        object.mFlag = chance(0.5);
        object.mPosition = std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(mRandom);
        object.mGain = anyBits<float>();
        object.mRatio = anyBits<double>();
        std::array<std::uint8_t, 16> identity{};
        for (std::uint8_t& byte : identity) {
            // The standard does not allow uint8_t as a type for uniform_int_distribution, so a
            // wider number is drawn and narrowed.
            byte = static_cast<std::uint8_t>(below(256));
        }
        object.mIdentity = base::core::UUID(identity);
        static const std::array<const EnumValue*, 3> MOODS{&graph_schema::MOOD_CALM, &graph_schema::MOOD_BUSY,
                                                           &graph_schema::MOOD_WILD};
        object.mMood = MOODS[below(MOODS.size())];
        object.mNote = anyText();
        object.mBits = anyVector<bool>(20, [this] { return chance(0.5); });
        object.mBytes = anyVector<std::uint8_t>(9, [this] { return static_cast<std::uint8_t>(below(256)); });
        // The upper half of the range wraps to negative values: 40000 becomes -25536.
        object.mShorts = anyVector<std::int16_t>(5, [this] { return static_cast<std::int16_t>(below(65536)); });
        object.mInts = anyVector<std::int32_t>(5, anyInt);
        object.mLongs = anyVector<std::int64_t>(5, [this] { return std::uniform_int_distribution<std::int64_t>()(mRandom); });
        object.mFloats = anyVector<float>(5, [this] { return anyBits<float>(); });
        object.mDoubles = anyVector<double>(5, [this] { return anyBits<double>(); });
        object.mWords = anyVector<String>(4, [this] { return anyText(); });
    }

    // Strong relationships get newly built children, weak ones only objects already written, and
    // shared ones either. A single relationship passes through the loop once and may stay unset.
    void fillRelationship(GraphObject& object, RelationshipDefinition& relationship, int depth, bool hidden)
    {
        auto* list = dynamic_cast<OneToManyRelationshipDefinition*>(&relationship);
        if (relationship.isTransient() && !chance(0.2)) {
            return;
        }
        // Strong lists can end up shorter than this count, since a child that may not be built is
        // left out and not replaced by null.
        const std::size_t count = list ? below(mShape.maximumItems + 1) : 1;
        for (std::size_t index = 0; index < count; ++index) {
            ModelObject* item = nullptr;
            SmartPtr<GraphObject> made;
            if (relationship.isStrong()) {
                // With a maximumDepth of 6, an object at depth 6 may still own leaves at depth 7,
                // but those own nothing further. A single child is also left out 4 times in 10.
                if (mBudget == 0 || depth >= mShape.maximumDepth + 1 || (!list && chance(0.4))) {
                    continue;
                }
                // This pointer keeps the new object alive until the relationship takes it over at
                // the end of the round.
                made = build(childClass(depth + 1), depth + 1, hidden);
                item = made.get();
            } else if (!relationship.isWeak() && !mShape.sharedLinks) {
                continue;
            } else if (!chance(0.2)) {
                // For shared links with budget left, about 20% stay null, 16% (0.8 * 0.2) lead to
                // a new object and 64% to a written one. Depth is not checked here, so only the
                // budget stops a chain of new shared objects.
                if (!relationship.isWeak() && mBudget > 0 && chance(0.2)) {
                    made = build(childClass(depth + 1), depth + 1, hidden);
                    item = made.get();
                } else {
                    // The target may be an ancestor or the object itself, which is how shared
                    // cycles arise.
                    item = mWritten[below(mWritten.size())];
                }
            } else if (!list) {
                // Only lists take a null as an item; a single link is simply left unset.
                continue;
            }
            if (list) {
                // Appending keeps list order equal to building order, on which the back references
                // depend.
                list->insertItem(object, item, list->getItemCount(object));
            } else {
                dynamic_cast<OneToOneRelationshipDefinition&>(relationship).replaceValue(object, item);
            }
        }
    }

    Model& mModel;
    std::mt19937 mRandom;
    const GraphShape mShape;
    std::size_t mBudget;
    // Link targets, in the order in which the writer meets them.
    std::vector<ModelObject*> mWritten;
};

/// A graph released with its shared cycles broken.
struct Graph {
    SmartPtr<GraphObject> root;
    Graph(SmartPtr<GraphObject> object) : root(std::move(object)) {}
    // Taking a second reference from the raw pointer works because the count belongs to the object
    // and not to the pointer.
    Graph(SmartPtr<ModelObject> object) : root(static_cast<GraphObject*>(object.get())) {}
    ~Graph()
    {
        // The destructor's body runs before the root reference is released, so the graph is still
        // complete while its links are cut.
        if (root) {
            graph_schema::unlinkGraph(*root);
        }
    }
    // A copy would unlink the same graph a second time.
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
};

// At most 300 objects, leaves only from depth 6 on, and up to 5 items in a list.
constexpr GraphShape USUAL_SHAPE{300, 6, 5};

// GoogleTest constructs the fixture anew for each test, so the model is shared by the seeds of one
// test but not between tests.
class ObjectGraphRoundTripTest : public ::testing::Test {
protected:
    SmartPtr<GraphObject> generate(std::uint32_t seed, const GraphShape& shape = USUAL_SHAPE) const
    {
        return GraphGenerator(*mModel, seed, shape).generate();
    }
    // Roots are nodes or big nodes; reading through this class must still yield the concrete
    // class, which the graph comparison checks.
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
        const Graph read(element().readObjectFromData(bytes, ReadOptions::DEFAULT));
        // Fatal, since the checks after it make little sense on a differing graph; the trace above
        // adds the seed to the message.
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *read.root));
        EXPECT_TRUE(transientMembersAtDefault(*read.root));
        // Equal bytes also show that the objects are met in the same order again.
        EXPECT_EQ(compactBytes(*read.root, *WriteOptions::DEFAULT), bytes);
    }
}

TEST_F(ObjectGraphRoundTripTest, TransientMembersTravelWhenBothSidesSelectThem)
{
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Graph original(generate(seed));
        const Graph read(element().readObjectFromData(compactBytes(*original.root, *WriteOptions::ALL_PROPERTIES),
                                                      ReadOptions::ALL_PROPERTIES));
        // The default selection would pass over transient members, so the comparison is told to
        // include them.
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
        // The stream reads from the vector's memory, so the bytes must stay alive and unchanged
        // until the read is done.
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
        // Also fails if the copy shares an object with the original, as the comparison rejects an
        // object found in both graphs.
        ASSERT_TRUE(tests::equalObjectGraphs(*original.root, *copy.root));
        EXPECT_TRUE(transientMembersAtDefault(*copy.root));
    }
}

TEST_F(ObjectGraphRoundTripTest, AGraphOfFortyThousandObjectsRoundTrips)
{
    const Graph original(generate(7, GraphShape{40000, 4, 40}));
    const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
    const Graph read(element().readObjectFromData(bytes, ReadOptions::DEFAULT));
    // Makes sure that the seed used up its whole budget; a graph that stopped growing early would
    // make this a much smaller test. Hidden objects count here too.
    ASSERT_EQ(objectsOf(*original.root).size(), 40000u);
    EXPECT_TRUE(tests::equalObjectGraphs(*original.root, *read.root));
}

TEST_F(ObjectGraphRoundTripTest, DataThatEndsEarlyIsBadDataNotAFailedStream)
{
    const Graph original(generate(3, GraphShape{30, 3, 3, false}));
    const std::vector<std::uint8_t> bytes = compactBytes(*original.root, *WriteOptions::DEFAULT);
    // Tries every proper prefix, the empty one included. Each is read from the start, so the work
    // grows with the square of the data's length.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            // The result is not wrapped in a Graph, because this call is expected to throw. An
            // exception of another type is not caught below and fails the test.
            element().readObjectFromData(prefix, ReadOptions::DEFAULT);
            ADD_FAILURE() << "read " << length << " of " << bytes.size() << " bytes";
        } catch (const io::InvalidObjectDataException& exception) {
            ASSERT_EQ(exception.getMessage().toUtf8(), "Invalid object data: End of stream") << length;
        }
    }
}

} // namespace
} // namespace orrery::core

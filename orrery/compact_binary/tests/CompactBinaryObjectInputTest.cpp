/*
 * Checks the compact binary reader on whole object graphs and on data that is cut short, claims
 * too much or breaks the grammar. Graphs are built from the test schema, encoded, read back and
 * often encoded again, so that equal bytes stand for equal graphs; bytes written by hand supply
 * the malformed cases. The fixture keeps the bytes, stream and reader of the latest inputOver
 * call, and tests use the stream to see what was left unread. A graph that holds itself has to be
 * unlinked before its test ends. Further modules are registered in the fixture's model to change
 * what a class tag leads to.
 */
#include "orrery/compact_binary/CompactBinaryObjectInput.h"

#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/CompactBinaryTestSchema.h"
#include "orrery/core/tests/GraphTestSchema.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using example_schema::ExampleObject;
using io::ObjectInput;

class CompactBinaryObjectInputTest : public ::testing::Test {
protected:
    SmartPtr<ExampleObject> create(const char* className) const
    {
        return example_schema::create(*mModel, className);
    }

    // Writes with the default options, which leave transient properties out.
    std::vector<std::uint8_t> encode(ModelObject& object) const
    {
        // VectorOutputStream grows to the exact size on every write of more than one byte; room up front keeps
        // the large graphs linear.
        std::vector<std::uint8_t> bytes;
        // One MiB is ample for the largest graph here, whose 40000 leaves take 4 bytes each, about
        // 160 KB.
        bytes.reserve(1 << 20);
        CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        writeObject(object, output, *WriteOptions::DEFAULT);
        return bytes;
    }

    /// A reader over a copy of bytes, which the fixture keeps as long as the reader.
    CompactBinaryObjectInput& inputOver(const std::vector<std::uint8_t>& bytes)
    {
        // The stream points into mBytes, so the copy comes first. Each call replaces bytes, stream
        // and reader together, and a reference returned earlier must not be used after it.
        mBytes = bytes;
        mStream = base::core::makeSmart<base::core::MemoryInputStream>(mBytes.data(), mBytes.size());
        mInput = base::core::makeSmart<CompactBinaryObjectInput>(mStream, mModel, ReadOptions::DEFAULT);
        return *mInput;
    }

    // The cast is unchecked, so className must be a class whose objects are ExampleObjects. The
    // temporary pointer keeps the object alive until the returned one holds it.
    SmartPtr<ExampleObject> read(const char* className, const std::vector<std::uint8_t>& bytes)
    {
        CompactBinaryObjectInput& input = inputOver(bytes);
        return static_cast<ExampleObject*>(
            mModel->getClass(String(className))->readObject(input, *ReadOptions::DEFAULT).get());
    }

    /// An "everything" whose every property differs from its default; its partner is the object itself.
    SmartPtr<ExampleObject> everything() const
    {
        // The object becomes its own partner below and so keeps itself alive; the caller has to
        // unlink it.
        const SmartPtr<ExampleObject> object = create("example.everything");
        object->mFlag = true;
        object->mCount = -2;
        // Needs more than 32 bits, so a position cut to an int32 would show.
        object->mPosition = 1LL << 40;
        object->mGain = 0.5f;
        object->mRatio = -1.25;
        // The accented letters lie beyond ASCII, which forces the two-byte form of a string.
        object->mText = String("r\xC3\xA9sum\xC3\xA9");
        object->mIdentity = base::core::UUID({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        object->mTone = &example_schema::TONE_HIGH;
        // Nine bits, one more than a packed byte holds.
        object->mBits = {true, false, true, true, false, false, false, false, true};
        object->mBytes = {0, 127, 128, 255};
        object->mShorts = {-1, 258};
        object->mInts = {7};
        object->mLongs = {-(1LL << 50)};
        object->mFloats = {1.5f};
        // Negative zero equals zero under ==, so only the comparison of the encoded bytes would
        // reveal a lost sign.
        object->mDoubles = {2.25, -0.0};
        object->mWords = {"a", "", "\xE2\x82\xAC"};
        // This property is transient; it is set so that a test can see it stay behind.
        object->mCache = 9;
        const SmartPtr<ExampleObject> part = create("example.holder");
        part->mText = "part";
        object->mParts = {part};
        // Favourites are plain pointers that own nothing; the part is kept alive by mParts. The
        // null checks that a list may have an empty place.
        object->mFavourites = {part.get(), nullptr};
        object->mPartner = object;
        return object;
    }

    // Members are destroyed in reverse order: the reader first, then its stream, then the bytes
    // under it.
    const SmartPtr<Model> mModel = example_schema::newExampleModel();
    std::vector<std::uint8_t> mBytes;
    SmartPtr<base::core::MemoryInputStream> mStream;
    SmartPtr<CompactBinaryObjectInput> mInput;
};

// Takes ints because a braced list of bytes would refuse values computed at run time, such as the
// size of a name, as narrowing. Each value keeps its low eight bits.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The two must be different vectors, since insert may move the storage that more's iterators point
// into.
void append(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

/// depth holders, each holding the next in its list.
std::vector<std::uint8_t> nestedHolders(int depth)
{
    // Each level opens with 12 bytes: class tag 20, a count of 0 and a text of length 0. The list
    // then starts without any mark, so the next holder simply follows as its first item.
    std::vector<std::uint8_t> bytes;
    for (int level = 0; level < depth; ++level) {
        append(bytes, bytesOf({0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Every list is closed by a tag 3, which can come only after all the levels inside it. A depth
    // of 2 gives 24 opening and 8 closing bytes.
    for (int level = 0; level < depth; ++level) {
        append(bytes, bytesOf({0, 0, 0, 3}));
    }
    return bytes;
}

TEST_F(CompactBinaryObjectInputTest, EveryAttributeFamilyAndRelationshipKindRoundTripsByteForByte)
{
    const SmartPtr<ExampleObject> original = everything();
    const std::vector<std::uint8_t> bytes = encode(*original);

    const SmartPtr<ExampleObject> copy = read("example.everything", bytes);
    EXPECT_EQ(mStream->available(), 0u);
    // Covers every property that travels in one comparison, including those not checked one by one
    // below.
    EXPECT_EQ(encode(*copy), bytes);
    EXPECT_EQ(copy->mTone, &example_schema::TONE_HIGH);
    EXPECT_EQ(copy->mBits, original->mBits);
    EXPECT_EQ(copy->mWords, original->mWords);
    EXPECT_EQ(copy->mCache, 0) << "a transient property travelled";
    ASSERT_EQ(copy->mParts.size(), 1u);
    // The favourite must be the copy's own part, found through its object number, and not a second
    // object with the same content.
    EXPECT_EQ(copy->mFavourites, (std::vector<ModelObject*>{copy->mParts[0].get(), nullptr}));
    EXPECT_EQ(copy->mPartner, copy);

    original->unlink();
    copy->unlink();
}

TEST_F(CompactBinaryObjectInputTest, AClassOfAnotherModelReadsObjectsOfThatModel)
{
    const SmartPtr<ExampleObject> original = everything();
    const std::vector<std::uint8_t> bytes = encode(*original);
    const SmartPtr<Model> other = example_schema::newExampleModel();
    // The reader is made with mModel, but the read starts from a class of another model. The
    // classes of the objects inside, such as the holder in mParts, must then come from that other
    // model too.
    ClassDefinition& everythingOfOther = *other->getClass(String("example.everything"));

    const SmartPtr<ModelObject> copy = everythingOfOther.readObject(inputOver(bytes), *ReadOptions::DEFAULT);
    auto& read = static_cast<ExampleObject&>(*copy);
    EXPECT_EQ(read.getClassDefinition(), &everythingOfOther);
    EXPECT_EQ(read.mParts.at(0)->getClassDefinition(), other->getClass(String("example.holder")));
    EXPECT_EQ(encode(read), bytes);

    original->unlink();
    read.unlink();
}

TEST_F(CompactBinaryObjectInputTest, GraphsOfMoreThan32767ObjectsKeepTheirReferences)
{
    // Beyond 32767, the largest signed 16-bit number, so an object number kept in 16 signed bits
    // would turn negative.
    constexpr std::size_t PARTS = 40000;
    const SmartPtr<ExampleObject> root = create("example.everything");
    for (std::size_t index = 0; index < PARTS; ++index) {
        root->mParts.push_back(create("example.leaf"));
    }
    // The last part has already been written in the list of parts, so here it travels as a
    // reference with the highest number of the graph.
    root->mFavourites = {root->mParts.back().get()};
    const std::vector<std::uint8_t> bytes = encode(*root);

    // The root is object 1 and the last part object 40001 (0x9C41): favourites, then partner.
    const std::vector<std::uint8_t> tail(bytes.end() - 16, bytes.end());
    // Four numbers: tag 1 for a reference, object 40001, tag 3 for the end of the favourites and 0
    // for the absent partner.
    EXPECT_EQ(tail, bytesOf({0, 0, 0, 1, 0, 0, 0x9C, 0x41, 0, 0, 0, 3, 0, 0, 0, 0}));

    const SmartPtr<ExampleObject> copy = read("example.everything", bytes);
    ASSERT_EQ(copy->mParts.size(), PARTS);
    EXPECT_EQ(copy->mFavourites, (std::vector<ModelObject*>{copy->mParts.back().get()}));
}

TEST_F(CompactBinaryObjectInputTest, SuccessiveTopLevelValuesShareOneReader)
{
    // Three values in a row: a link without a next, a map with the key "k" and a leaf, and a link
    // whose next is object 1.
    std::vector<std::uint8_t> bytes = bytesOf({0, 0, 0, 22, 0, 0, 0, 0});
    append(bytes, bytesOf({1, 0, 0, 0, 1, 0x6B, 0, 0, 0, 21, 0}));
    append(bytes, bytesOf({0, 0, 0, 22, 0, 0, 0, 1, 0, 0, 0, 1}));
    CompactBinaryObjectInput& input = inputOver(bytes);
    ClassDefinition& link = *mModel->getClass(String("example.link"));

    const SmartPtr<ModelObject> first = link.readObject(input, *ReadOptions::DEFAULT);
    EXPECT_EQ(static_cast<ExampleObject&>(*first).mNext, nullptr);
    // Skips the map between the two objects; the reader must be left exactly at the tag of the
    // next one.
    io::StringToObjectMapTypeIdentifier::INSTANCE.skipValue(input);
    const SmartPtr<ModelObject> secondObject = link.readObject(input, *ReadOptions::DEFAULT);
    auto& second = static_cast<ExampleObject&>(*secondObject);
    // Object numbers start again with each top-level read. If they ran on, number 1 would still be
    // the first link.
    EXPECT_EQ(second.mNext, secondObject);
    EXPECT_EQ(mStream->available(), 0u);
    second.unlink();
}

TEST_F(CompactBinaryObjectInputTest, TruncatedInputEndsInEndOfStream)
{
    const SmartPtr<ExampleObject> original = everything();
    const std::vector<std::uint8_t> bytes = encode(*original);
    // Only the bytes are needed from here on, and the object holds itself through its partner.
    original->unlink();
    // Tries every proper prefix, from no data at all to one byte short. Wherever the cut falls, in
    // a tag, a count or a value, the read must report the end of the data.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_THROW(read("example.everything", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length)),
                     base::core::EOSException)
            << length << " bytes";
    }
}

// Wraps an array read that is bound to fail and reports how much memory its target vector holds
// afterwards. The method pointer fixes T, so one template serves all the array reads.
template <typename T>
std::function<std::size_t(ObjectInput&)> heldBytesAfter(void (ObjectInput::*readArray)(std::vector<T>&))
{
    return [readArray](ObjectInput& input) {
        std::vector<T> values;
        EXPECT_THROW((input.*readArray)(values), base::core::EOSException);
        // Uses capacity rather than size, because a failed read may have reserved room without
        // keeping a value. For bools the capacity counts bits, so the result overstates the
        // memory, which still suits an upper limit.
        return values.capacity() * sizeof(T);
    };
}

TEST_F(CompactBinaryObjectInputTest, CountsBeyondTheDataCostNoMoreThanTheData)
{
    const std::vector<std::pair<const char*, std::function<std::size_t(ObjectInput&)>>> reads{
        {"byte[]", heldBytesAfter(&ObjectInput::readByteArray)},
        {"int16[]", heldBytesAfter(&ObjectInput::readInt16Array)},
        {"int32[]", heldBytesAfter(&ObjectInput::readInt32Array)},
        {"int64[]", heldBytesAfter(&ObjectInput::readInt64Array)},
        {"float[]", heldBytesAfter(&ObjectInput::readFloatArray)},
        {"double[]", heldBytesAfter(&ObjectInput::readDoubleArray)},
        {"string[]", heldBytesAfter(&ObjectInput::readStringArray)},
        {"bool[]", heldBytesAfter(&ObjectInput::readBoolArray)},
        // A string header that claims more than 2 GiB is refused before any read (IOException, the base of
        // EOSException); a smaller one is read in steps until the data ends.
        {"string",
         [](ObjectInput& input) {
             // There is no target vector to measure here, so the exception alone is checked and 0
             // passes the limit below.
             EXPECT_THROW(input.readString(), base::core::IOException);
             return std::size_t{0};
         }},
    };
    // A count of 2^31 - 1 and of 2^32 - 1 (read as unsigned), each followed by eight bytes.
    for (const int top : {0x7F, 0xFF}) {
        // Believing the smaller count would mean reserving about 16 GiB for an int64 array,
        // although only eight bytes follow.
        const std::vector<std::uint8_t> bytes = bytesOf({top, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
        for (const auto& [name, readArray] : reads) {
            // The limit leaves room for a step of fixed size taken before the end of the data is
            // noticed, but not for memory in proportion to the count.
            EXPECT_LE(readArray(inputOver(bytes)), 64u * 1024u) << name << " after a count beginning " << top;
        }
    }
}

TEST_F(CompactBinaryObjectInputTest, NumberArraysReadBackAcrossSteps)
{
    // More than one bounded step of a stream that cannot tell its length, appended to what the target held.
    std::vector<double> doubles(20000);
    // At two bytes each this makes 140000 bytes, after the 160000 bytes of the doubles.
    std::vector<std::int16_t> shorts(70000);
    for (std::size_t index = 0; index < shorts.size(); ++index) {
        // The cast keeps the low 16 bits: index 9 gives 71271 and is stored as 5735. As 7919 is
        // odd, no value repeats within 65536 places, so a step read twice or left out would show.
        shorts[index] = static_cast<std::int16_t>(index * 7919);
        if (index < doubles.size()) {
            // Thirds such as 1/3 have no exact binary form and fill the low bytes of a double too.
            doubles[index] = static_cast<double>(index) / 3.0;
        }
    }
    std::vector<std::uint8_t> bytes;
    CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    output.writeDoubleArray(doubles);
    output.writeInt16Array(shorts);
    CompactBinaryObjectInput input(base::core::makeSmart<base::core::VectorInputStream>(bytes), mModel,
                                   ReadOptions::DEFAULT);
    // Starts with one value, so the result must be that value followed by the 20000 read.
    std::vector<double> readDoubles{-1.0};
    input.readDoubleArray(readDoubles);
    std::vector<std::int16_t> readShorts;
    input.readInt16Array(readShorts);
    doubles.insert(doubles.begin(), -1.0);
    EXPECT_EQ(readDoubles, doubles);
    EXPECT_EQ(readShorts, shorts);
}

/// values of every length up to 40 written and read back after what the target held, and each cut one byte short.
template <typename T>
void expectShortArraysReadBack(void (CompactBinaryObjectOutput::*write)(const std::vector<T>&),
                               void (ObjectInput::*read)(std::vector<T>&))
{
    // Running through all the small lengths meets both full blocks and every leftover tail of a
    // reader that converts several values at a time.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::vector<T> values;
        for (std::size_t index = 0; index < length; ++index) {
            // Spreads the values over -30000.5 to 29998.5, which fits an int16, so the cast is
            // defined for every T. Index 0 gives -30000 and index 1 gives 10502 for whole numbers;
            // float and double keep the half.
            values.push_back(static_cast<T>(static_cast<double>(index * 40503 % 60000) - 30000.5));
        }
        std::vector<std::uint8_t> bytes;
        CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        (output.*write)(values);
        std::vector<T> held{static_cast<T>(7)};
        // Number arrays need neither model nor options, so both are null.
        CompactBinaryObjectInput whole(base::core::makeSmart<base::core::VectorInputStream>(bytes), nullptr, nullptr);
        (whole.*read)(held);
        values.insert(values.begin(), static_cast<T>(7));
        EXPECT_EQ(held, values) << length << " values";
        // The four bytes of the count are there even for length 0, so there is always a byte to
        // remove; in that case the cut falls into the count itself.
        bytes.pop_back();
        std::vector<T> cut{static_cast<T>(7)};
        CompactBinaryObjectInput shorter(base::core::makeSmart<base::core::VectorInputStream>(bytes), nullptr,
                                         nullptr);
        EXPECT_THROW((shorter.*read)(cut), base::core::EOSException) << length << " values";
        // Values that did arrive before the cut must not be left in the target.
        EXPECT_EQ(cut, std::vector<T>{static_cast<T>(7)}) << length << " values";
    }
}

TEST_F(CompactBinaryObjectInputTest, NumberArraysOfEveryShortLengthReadBack)
{
    expectShortArraysReadBack(&CompactBinaryObjectOutput::writeInt16Array, &ObjectInput::readInt16Array);
    expectShortArraysReadBack(&CompactBinaryObjectOutput::writeInt32Array, &ObjectInput::readInt32Array);
    expectShortArraysReadBack(&CompactBinaryObjectOutput::writeInt64Array, &ObjectInput::readInt64Array);
    expectShortArraysReadBack(&CompactBinaryObjectOutput::writeFloatArray, &ObjectInput::readFloatArray);
    expectShortArraysReadBack(&CompactBinaryObjectOutput::writeDoubleArray, &ObjectInput::readDoubleArray);
}

TEST_F(CompactBinaryObjectInputTest, BoolArraysReadBackAcrossRuns)
{
    // Lengths around a byte and around the reader's runs of packed bytes, each appended to what the target held.
    std::mt19937 random(5);
    // The lengths sit on either side of 8 and of 2048 bits, which is 256 packed bytes; 2049 bits
    // need a 257th byte for a single bit. The fixed seed gives the same bits on every run.
    for (const std::size_t length : {1u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 5000u}) {
        std::vector<bool> bits(length);
        for (std::size_t index = 0; index < length; ++index) {
            bits[index] = (random() & 1) != 0;
        }
        std::vector<std::uint8_t> bytes;
        CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        output.writeBoolArray(bits);
        // The value already held shifts the target by one, so the packed bytes do not line up with
        // the places they are stored in.
        std::vector<bool> read{true};
        inputOver(bytes).readBoolArray(read);
        bits.insert(bits.begin(), true);
        EXPECT_EQ(read, bits) << length << " bits";
        // The spare bits of the last byte belong to the array and must be consumed with it.
        EXPECT_EQ(mStream->available(), 0u);
    }
}

// Makes a GraphObject, not an ExampleObject, so tests that use these classes must not go through
// the fixture's read and its cast.
ModelObject* newBareObject(ClassDefinition& classDefinition)
{
    return new graph_schema::GraphObject(classDefinition);
}

// A later module whose class takes the id of example.leaf (21), and one whose id differs from it by 16.
constexpr ClassDescriptor LATE_LEAF_CLASS{"late_leaf", 21, ClassRoot::OBJECT, nullptr, {}, &newBareObject};
// 21 is 0x15 and 37 is 0x25: their low four bits agree, so a lookup that went by those bits alone
// would confuse the two.
constexpr ClassDescriptor LATE_OTHER_CLASS{"late_other", 37, ClassRoot::OBJECT, nullptr, {}, &newBareObject};
constexpr const ClassDescriptor* LATE_CLASSES[] = {&LATE_LEAF_CLASS, &LATE_OTHER_CLASS};
const ModuleDescriptor LATE_MODULE{"late", LATE_CLASSES, {}, {}};

/// The class tag of an object given by name (class name tag, then the name as an ASCII string).
std::vector<std::uint8_t> classNameTag(const std::string& name)
{
    // The length fills only the last of its four bytes, so a name may have at most 255 characters;
    // "late.late_leaf" has 14.
    std::vector<std::uint8_t> bytes = bytesOf({0, 0, 0, 4, 0, 0, 0, static_cast<int>(name.size())});
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

TEST_F(CompactBinaryObjectInputTest, ClassTagsNameTheClassTheModelHoldsNow)
{
    // Objects without members: each is its class tag alone. One reader reads them all, before and after a module
    // that takes over id 21 arrives, by id and then by name.
    std::vector<std::uint8_t> bytes = bytesOf({0, 0, 0, 21, 0, 0, 0, 21, 0, 0, 0, 37, 0, 0, 0, 21});
    for (const char* name : {"late.late_leaf", "late.late_other", "late.late_leaf"}) {
        append(bytes, classNameTag(name));
    }
    CompactBinaryObjectInput& input = inputOver(bytes);
    ClassDefinition& leaf = *mModel->getClass(String("example.leaf"));
    EXPECT_EQ(leaf.readObject(input, *ReadOptions::DEFAULT)->getClassDefinition(), &leaf);
    // Comes after the first read on purpose: by then the reader has met id 21 as example.leaf, and
    // anything it remembered about that id is now out of date.
    registerModule(*mModel, LATE_MODULE);
    ClassDefinition& lateLeaf = *mModel->getClass(String("late.late_leaf"));
    ClassDefinition& lateOther = *mModel->getClass(String("late.late_other"));
    // The first round uses up the three ids, the second the three names. Going from one class to
    // the other and back shows that neither answer sticks.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(lateLeaf.readObject(input, *ReadOptions::DEFAULT)->getClassDefinition(), &lateLeaf);
        EXPECT_EQ(lateOther.readObject(input, *ReadOptions::DEFAULT)->getClassDefinition(), &lateOther);
        EXPECT_EQ(lateLeaf.readObject(input, *ReadOptions::DEFAULT)->getClassDefinition(), &lateLeaf);
    }
    EXPECT_EQ(mStream->available(), 0u);
}

// A class whose objects are made as its subclass's, as a hand-written record may be: the reader gives each
// property it reads to the made object's member of that id, which here narrows "cache" to a transient one, so
// that the options skip it and it keeps its default.
ModelObject* newKeptObject(ClassDefinition& classDefinition)
{
    // Takes only the model from the class it is asked for and makes a "swap.kept" in any case, so
    // the swap module must be registered before this runs.
    return new ExampleObject(*classDefinition.getModel()->getClass(String("swap.kept")));
}

// The second value is the default: a new object starts with count 1, and with cache 7 in the next
// descriptor.
constexpr NumericAttributeDescriptor<std::int32_t> SWAP_COUNT{fieldOf(&ExampleObject::mCount), 1};
constexpr NumericAttributeDescriptor<std::int32_t> SWAP_CACHE{fieldOf(&ExampleObject::mCache), 7};
constexpr MemberDescriptor SENT_MEMBERS[] = {attribute("count", 1, 0, SWAP_COUNT),
                                             attribute("cache", 2, 0, SWAP_CACHE)};
// Has the same id, 2, as the inherited "cache", whose place it takes; the transient flag makes the
// default options pass over it.
constexpr MemberDescriptor KEPT_MEMBERS[] = {attribute("cache", 2, MEMBER_REPLACES | MEMBER_TRANSIENT, SWAP_CACHE)};
constexpr ClassDescriptor SENT_CLASS{"sent", 9801, ClassRoot::OBJECT, nullptr, SENT_MEMBERS, &newKeptObject};
constexpr ClassDescriptor KEPT_CLASS{"kept", 9802, ClassRoot::OBJECT, "swap.sent", KEPT_MEMBERS, &newKeptObject};
constexpr const ClassDescriptor* SWAP_CLASSES[] = {&SENT_CLASS, &KEPT_CLASS};
const ModuleDescriptor SWAP_MODULE{"swap", SWAP_CLASSES, {}, {}};

TEST_F(CompactBinaryObjectInputTest, AnObjectMadeAsAnotherClassIsReadAsItsOwnMembersAndTheOptionsSay)
{
    registerModule(*mModel, SWAP_MODULE);
    // A "sent" (9801) with count 5 and cache 9.
    CompactBinaryObjectInput& input = inputOver(bytesOf({0, 0, 0x26, 0x49, 0, 0, 0, 5, 0, 0, 0, 9}));
    // The layout of the data follows the class in the tag, "sent", which has both properties; what
    // is stored follows the members of the object made.
    const SmartPtr<ModelObject> read = mModel->getClass(String("swap.sent"))->readObject(input, *ReadOptions::DEFAULT);
    const auto& kept = static_cast<const ExampleObject&>(*read);
    EXPECT_EQ(kept.getClassDefinition(), mModel->getClass(String("swap.kept")));
    EXPECT_EQ(kept.mCount, 5);
    // The 9 was read, since no bytes are left over, but not stored, so the default stays.
    EXPECT_EQ(kept.mCache, 7);
    EXPECT_EQ(mStream->available(), 0u);
}

TEST_F(CompactBinaryObjectInputTest, ArrayCutShortLeavesTheTargetAsItWas)
{
    // Three values announced, two and a half present.
    std::vector<std::int32_t> ints{9};
    // The values 1 and 2 arrive whole before the third is cut, yet neither may be appended.
    EXPECT_THROW(inputOver(bytesOf({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0})).readInt32Array(ints),
                 base::core::EOSException);
    EXPECT_EQ(ints, std::vector<std::int32_t>{9});
}

TEST_F(CompactBinaryObjectInputTest, NestingIsCapped)
{
    // 200 levels lie within the limit of 256, and the 300 below lie beyond it.
    const SmartPtr<ExampleObject> deep = read("example.holder", nestedHolders(200));
    EXPECT_EQ(mStream->available(), 0u);

    const std::vector<std::uint8_t> tooDeep = nestedHolders(300);
    EXPECT_THROW(read("example.holder", tooDeep), io::NestingTooDeepException);
    // Skipping descends through the objects as reading does and must stop at the same kind of
    // limit.
    EXPECT_THROW(io::ObjectTypeIdentifier::INSTANCE.skipValue(inputOver(tooDeep)), io::NestingTooDeepException);

    // Without an object reader's own count, the reader stops a chain of maps.
    CompactBinaryObjectInput& input = inputOver(std::vector<std::uint8_t>(2000, 1));
    try {
        // No map is ever ended, so each call goes one level deeper. No objects are involved, which
        // leaves the count to the reader itself.
        for (int level = 0; level < 2000; ++level) {
            input.readMapBegin();
        }
        FAIL() << "2000 nested maps were read";
    } catch (const io::NestingTooDeepException& exception) {
        EXPECT_EQ(exception.getMessage(), String("Objects are nested more than 256 levels deep."));
    }
}

TEST_F(CompactBinaryObjectInputTest, BadTagsAndReferencesFailWithTheirMessages)
{
    // Each case is a link, class 22, with a bad value as its next. Tag 3 ends a list and has no
    // meaning here, so it is taken for a class id. Tags and object numbers are signed: FF FF FF F9
    // is -7, and 80 00 00 00 is a negative number that must not serve as an index. Reference 5
    // fails because only one object has been read.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases{
        {bytesOf({0, 0, 0, 22, 0, 0, 0, 3}), "Unknown class id: 3"},
        {bytesOf({0, 0, 0, 22, 0xFF, 0xFF, 0xFF, 0xF9}), "Unknown class id: -7"},
        {bytesOf({0, 0, 0, 22, 0, 0, 0, 4, 0, 0, 0, 1, 0x78}), "Unknown class name: x"},
        {bytesOf({0, 0, 0, 22, 0, 0, 0, 1, 0, 0, 0, 5}), "Bad object reference 5 for relationship next in class "
                                                         "example.link."},
        {bytesOf({0, 0, 0, 22, 0, 0, 0, 1, 0x80, 0, 0, 0}), "Bad object reference -2147483648 for relationship next "
                                                            "in class example.link."},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            read("example.link", bytes);
            // Unlike FAIL, this does not return, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << message;
        } catch (const base::core::Exception& exception) {
            // The cases end in different exception types, so the common base is caught and the
            // message tells them apart.
            EXPECT_EQ(exception.getMessage().toUtf8(), message);
        }
    }
}

TEST_F(CompactBinaryObjectInputTest, ReadingOutOfGrammarIsAnIllegalState)
{
    // In this style the child process runs the test binary afresh instead of going on from a bare
    // fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> bytes;
    // Ending what was never begun is a mistake of the calling code and not of the data, so the
    // process stops rather than throwing. The empty input shows that the check does not wait for a
    // byte.
    EXPECT_DEATH(inputOver(bytes).readObjectEnd(),
                 "Illegal state: A compact binary input was asked to end a list, map or object that is not open");
}

} // namespace
} // namespace orrery::core

#include "orrery/compact_binary/CompactBinaryObjectInput.h"

#include "orrery/compact_binary/CompactBinaryTags.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>

namespace orrery::core {

using namespace compact_binary;

namespace {

/// Levels held without reallocation: the nesting of nearly every message.
constexpr std::size_t RESERVED_LEVELS = 32;
/// Each level of the data can nest an object in a list or a map, so two levels per nesting step and the top
/// level. The object readers cap the nesting themselves; this bound keeps the reader safe on its own.
constexpr std::size_t MAXIMUM_LEVELS = 2 * static_cast<std::size_t>(io::MAXIMUM_NESTING_DEPTH) + 1;
/// The step in which a byte array grows, so that a count the stream cannot back costs at most this much.
constexpr std::size_t BYTE_ARRAY_STEP = 64 * 1024;
/// The packed bytes of a bool array taken from the stream at once.
constexpr std::size_t BOOL_ARRAY_RUN_BYTES = 256;
/// The smallest encoding of a string: its header.
constexpr std::size_t STRING_HEADER_BYTES = 4;
/// Number arrays up to this length are read value by value: a bulk read's set-up costs more than such a few.
constexpr std::size_t SHORT_ARRAY_VALUES = 16;

/// One big-endian number of the width of T.
template <typename T>
T readBigEndian(base::core::InputStream& stream)
{
    if constexpr (sizeof(T) == 2) {
        return std::bit_cast<T>(stream.readInt16BE());
    } else if constexpr (sizeof(T) == 4) {
        return std::bit_cast<T>(stream.readInt32BE());
    } else {
        static_assert(sizeof(T) == 8);
        return std::bit_cast<T>(stream.readInt64BE());
    }
}

/// The bits of packed bytes, each byte's highest first, as a run of bools that a vector<bool> takes in one pass.
class PackedBits {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = bool;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = bool;

    PackedBits() = default;
    PackedBits(const std::uint8_t* bytes, std::size_t position) : mBytes(bytes), mPosition(position) {}

    bool operator*() const { return (mBytes[mPosition / 8] >> (7 - mPosition % 8) & 1) != 0; }
    PackedBits& operator++()
    {
        ++mPosition;
        return *this;
    }
    PackedBits operator++(int)
    {
        PackedBits before = *this;
        ++mPosition;
        return before;
    }
    bool operator==(const PackedBits& other) const { return mPosition == other.mPosition; }

private:
    const std::uint8_t* mBytes = nullptr;
    std::size_t mPosition = 0;
};

const io::TypeIdentifier& typeOfTag(std::int32_t tag)
{
    switch (tag) {
    case TAG_NULL:
        return io::NullObjectTypeIdentifier::INSTANCE;
    case TAG_OBJECT_REFERENCE:
        return io::ObjectReferenceTypeIdentifier::INSTANCE;
    case TAG_EXTERNAL_REFERENCE:
        return io::ExternalObjectReferenceTypeIdentifier::INSTANCE;
    default:
        return io::ObjectTypeIdentifier::INSTANCE;
    }
}

// The reports of a caller out of grammar, out of line: the checks that every property read makes stay a compare
// and a branch, without the message's code around them.
[[noreturn, gnu::cold, gnu::noinline]] void reportIllegalState(const char* text, int line)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + text, __FILE__, line);
}

[[noreturn, gnu::cold, gnu::noinline]] void reportNoKindOfValue(const PropertyDefinition& property)
{
    BASE_ILLEGAL_STATE(base::core::String("The property ") + property.getName() + " of " +
                       property.getQualifiedClassName() + " has no kind of value to read");
}

} // namespace

base::core::SmartPtr<ModelObject> readObjectFromData(ClassDefinition& objectClass,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     const base::core::SmartPtr<ReadOptions>& options)
{
    // The bytes stay as they are while the read lasts, so the whole vector is the stream's window, as a memory
    // stream's block is: no value is copied twice and no read leaves the inline path before the end.
    const auto input = base::core::makeSmart<CompactBinaryObjectInput>(
        base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size(),
                                                             &base::core::TextEncoding::UTF8),
        base::core::SmartPtr<Model>(objectClass.getModel()), options);
    try {
        return objectClass.readObject(*input, *options);
    } catch (const base::core::IOException& error) {
        throw io::InvalidObjectDataException(error);
    }
}

CompactBinaryObjectInput::CompactBinaryObjectInput(base::core::SmartPtr<base::core::InputStream> stream,
                                                   base::core::SmartPtr<Model> model,
                                                   base::core::SmartPtr<ReadOptions> readOptions)
    : mStream(std::move(stream)), mModel(std::move(model)), mReadOptions(std::move(readOptions))
{
    BASE_ASSERT(mStream, "A compact binary input needs a stream");
    mLevels.reserve(RESERVED_LEVELS);
    mLevels.push_back({State::TOP_LEVEL});
}

CompactBinaryObjectInput::~CompactBinaryObjectInput() = default;

void CompactBinaryObjectInput::close()
{
    mStream->close();
}

void CompactBinaryObjectInput::push(const Level& level)
{
    if (mLevels.size() >= MAXIMUM_LEVELS) {
        throw io::NestingTooDeepException();
    }
    mLevels.push_back(level);
}

void CompactBinaryObjectInput::pop(State state)
{
    if (mLevels.size() < 2 || top() != state) {
        reportIllegalState("A compact binary input was asked to end a list, map or object that is not open", __LINE__);
    }
    mLevels.pop_back();
}

// Inline: asked once or twice for every property read.
[[gnu::always_inline]] inline CompactBinaryObjectInput::Level& CompactBinaryObjectInput::topObject()
{
    if (top() != State::OBJECT) {
        reportIllegalState("A compact binary input was asked for a property outside an object", __LINE__);
    }
    return mLevels.back();
}

const CompactBinaryObjectInput::ClassSteps& CompactBinaryObjectInput::stepsOf(const ClassDefinition& objectClass)
{
    const auto [found, added] = mSteps.try_emplace(&objectClass);
    ClassSteps& steps = found->second;
    if (added) {
        try {
            for (PropertyDefinition* property : objectClass.getProperties()) {
                if (mReadOptions->shouldReadProperty(*property)) {
                    const bool tagged = property->isOneToOne();
                    steps.steps.push_back({property, tagged ? nullptr : property->getValueTypeIdentifier(), tagged});
                } else {
                    steps.leftOut.push_back(property);
                }
            }
        } catch (...) {
            mSteps.erase(found);
            throw;
        }
    }
    return steps;
}

void CompactBinaryObjectInput::readNextItemTagInList()
{
    if (top() == State::OBJECT_LIST) {
        mPendingTag = readInt32();
    }
}

[[gnu::always_inline]] inline const io::TypeIdentifier& CompactBinaryObjectInput::readTypeOf(
    const PropertyStep& step)
{
    if (!step.tagged) {
        if (!step.type) {
            reportNoKindOfValue(*step.property);
        }
        return *step.type;
    }
    mPendingTag = readInt32();
    return typeOfTag(mPendingTag);
}

const io::TypeIdentifier& CompactBinaryObjectInput::readTypeIdentifier()
{
    if (!mCurrentStep) {
        reportIllegalState("A compact binary input was asked for the type of a value outside a property", __LINE__);
    }
    return readTypeOf(*std::exchange(mCurrentStep, nullptr));
}

std::int8_t CompactBinaryObjectInput::readByte()
{
    return static_cast<std::int8_t>(mStream->readByte());
}

// The format is big-endian whatever order the stream prefers; only strings follow the stream's own order.
std::int16_t CompactBinaryObjectInput::readInt16()
{
    return mStream->readInt16BE();
}

std::int32_t CompactBinaryObjectInput::readInt32()
{
    return mStream->readInt32BE();
}

std::int64_t CompactBinaryObjectInput::readInt64()
{
    return mStream->readInt64BE();
}

bool CompactBinaryObjectInput::readBool()
{
    return mStream->readByte() != 0;
}

float CompactBinaryObjectInput::readFloat()
{
    return mStream->readFloatBE();
}

double CompactBinaryObjectInput::readDouble()
{
    return mStream->readDoubleBE();
}

base::core::String CompactBinaryObjectInput::readString()
{
    return mStream->readString();
}

std::int32_t CompactBinaryObjectInput::readObjectReference()
{
    const std::int32_t writeIndex = readInt32();
    readNextItemTagInList();
    return writeIndex;
}

base::core::String CompactBinaryObjectInput::readExternalObjectReference()
{
    base::core::String reference = readString();
    readNextItemTagInList();
    return reference;
}

base::core::UUID CompactBinaryObjectInput::readUUID()
{
    std::array<std::uint8_t, 16> bytes;
    mStream->readFully(bytes.data(), bytes.size());
    return base::core::UUID(bytes);
}

ClassDefinition& CompactBinaryObjectInput::beginObject(io::ClassIdentifier& identifier)
{
    if (!mModel || !mReadOptions) {
        reportIllegalState("A compact binary input without model or read options cannot read objects", __LINE__);
    }
    // In a one-to-one value or a list item the tag was read ahead.
    const bool tagReadAhead = top() == State::OBJECT || top() == State::OBJECT_LIST;
    const std::int32_t tag = tagReadAhead ? mPendingTag : readInt32();
    ClassDefinition* objectClass = nullptr;
    const ClassSteps* steps = nullptr;
    if (tag == TAG_CLASS_NAME) {
        // Most often the class named last: then its name is compared in place, not decoded into a copy.
        identifier.name = mStream->readString(mNamedClass.name);
        objectClass = &classOfName(identifier, steps);
    } else {
        identifier.id = tag;
        objectClass = &classOfId(identifier, steps);
    }
    push({State::OBJECT, objectClass, steps, steps->steps.data(), steps->steps.data() + steps->steps.size()});
    return *objectClass;
}

void CompactBinaryObjectInput::followModelRevision()
{
    if (mClassCacheRevision != mModel->getRevision()) {
        mClassCache.fill({});
        mNamedClass = {};
        if (!mSteps.empty()) {
            mFormerSteps.push_back(std::move(mSteps));
            mSteps.clear();
        }
        mClassCacheRevision = mModel->getRevision();
    }
}

ClassDefinition& CompactBinaryObjectInput::classOfName(const io::ClassIdentifier& identifier,
                                                      const ClassSteps*& steps)
{
    followModelRevision();
    if (mNamedClass.objectClass == nullptr || mNamedClass.name != identifier.name) {
        // An unknown name throws here and is never kept.
        ClassDefinition& objectClass = *mModel->getClass(identifier);
        mNamedClass = {identifier.name, &objectClass, &stepsOf(objectClass)};
    }
    steps = mNamedClass.steps;
    return *mNamedClass.objectClass;
}

ClassDefinition& CompactBinaryObjectInput::classOfId(const io::ClassIdentifier& identifier, const ClassSteps*& steps)
{
    followModelRevision();
    CachedClass& cached = mClassCache[static_cast<std::uint32_t>(identifier.id) % mClassCache.size()];
    if (cached.objectClass == nullptr || cached.id != identifier.id) {
        // An unknown id throws here and is never kept.
        ClassDefinition& objectClass = *mModel->getClass(identifier);
        cached = {identifier.id, &objectClass, &stepsOf(objectClass)};
    }
    steps = cached.steps;
    return *cached.objectClass;
}

io::ClassIdentifier CompactBinaryObjectInput::readObjectBegin()
{
    io::ClassIdentifier identifier;
    beginObject(identifier);
    return identifier;
}

ClassDefinition& CompactBinaryObjectInput::readObjectClass(const Model& model)
{
    io::ClassIdentifier identifier;
    ClassDefinition& objectClass = beginObject(identifier);
    // Another model than the input's own names the class by its own lookup.
    return &model == mModel.get() ? objectClass : *model.getClass(identifier);
}

void CompactBinaryObjectInput::readObjectEnd()
{
    pop(State::OBJECT);
    if (top() == State::OBJECT_LIST) {
        mPendingTag = readInt32();
    } else if (top() == State::MAP) {
        mAtMapEnd = mStream->readByte() == MAP_END;
    }
}

bool CompactBinaryObjectInput::isAtObjectEnd()
{
    const Level& level = topObject();
    return level.nextStep == level.endStep;
}

[[gnu::always_inline]] inline const ClassDefinition& CompactBinaryObjectInput::beginProperty()
{
    Level& level = topObject();
    if (level.nextStep == level.endStep) {
        reportIllegalState("A compact binary input was asked for a property after the last one", __LINE__);
    }
    mCurrentStep = level.nextStep++;
    return *level.objectClass;
}

io::PropertyIdentifier CompactBinaryObjectInput::readPropertyBegin()
{
    beginProperty();
    return {mCurrentStep->property->getName(), mCurrentStep->property->getId()};
}

MemberDefinition* CompactBinaryObjectInput::readPropertyMember(const ClassDefinition& objectClass)
{
    if (&beginProperty() == &objectClass) {
        return mCurrentStep->property;
    }
    return memberInOtherClass(objectClass, *mCurrentStep->property);
}

io::ObjectInput::NextProperty CompactBinaryObjectInput::readNextProperty(const ClassDefinition& objectClass)
{
    Level& level = topObject();
    if (level.nextStep == level.endStep) {
        return {nullptr, nullptr};
    }
    const PropertyStep& step = *level.nextStep++;
    // Nearly every property is the class's own with a kind of its own (a tagged step has none): answered without
    // a call, so that the walk over every property of a document saves and restores no registers.
    if (level.objectClass != &objectClass || !step.type) [[unlikely]] {
        return readStepOfOtherKind(objectClass, *level.objectClass, step);
    }
    return {step.property, step.type};
}

const std::vector<PropertyDefinition*>* CompactBinaryObjectInput::leftOutPropertiesFor(
    const ClassDefinition& objectClass, const ReadOptions& options) const
{
    // Another class's object takes the members that match the steps, which no filter has seen.
    if (&options != mReadOptions.get() || top() != State::OBJECT || mLevels.back().objectClass != &objectClass) {
        return nullptr;
    }
    return &mLevels.back().classSteps->leftOut;
}

// Out of line, so that readNextProperty's common path stays free of it.
[[gnu::noinline]] io::ObjectInput::NextProperty CompactBinaryObjectInput::readStepOfOtherKind(
    const ClassDefinition& objectClass, const ClassDefinition& readClass, const PropertyStep& step)
{
    PropertyDefinition* property = step.property;
    if (&readClass != &objectClass) {
        MemberDefinition* member = memberInOtherClass(objectClass, *step.property);
        property = member ? member->asProperty() : nullptr;
    }
    return {property, &readTypeOf(step)};
}

MemberDefinition* CompactBinaryObjectInput::memberInOtherClass(const ClassDefinition& objectClass,
                                                               const PropertyDefinition& property) const
{
    const std::int32_t id = property.getId();
    return id != 0 ? objectClass.getMember(id) : objectClass.getMember(property.getName());
}

void CompactBinaryObjectInput::readObjectListBegin()
{
    push({State::OBJECT_LIST});
    mPendingTag = readInt32();
}

bool CompactBinaryObjectInput::isAtObjectListEnd()
{
    return mPendingTag == TAG_LIST_END;
}

const io::TypeIdentifier& CompactBinaryObjectInput::readObjectListItemType()
{
    const io::TypeIdentifier& type = typeOfTag(mPendingTag);
    // A null has no value whose read would fetch the next tag.
    if (mPendingTag == TAG_NULL) {
        mPendingTag = readInt32();
    }
    return type;
}

void CompactBinaryObjectInput::readObjectListEnd()
{
    pop(State::OBJECT_LIST);
}

void CompactBinaryObjectInput::readMapBegin()
{
    push({State::MAP});
    mAtMapEnd = mStream->readByte() == MAP_END;
}

base::core::String CompactBinaryObjectInput::readMapKey()
{
    return readString();
}

void CompactBinaryObjectInput::readMapEnd()
{
    pop(State::MAP);
}

std::uint32_t CompactBinaryObjectInput::readCount()
{
    return static_cast<std::uint32_t>(readInt32());
}

std::size_t CompactBinaryObjectInput::reservable(std::uint32_t count, std::size_t elementBytes)
{
    return std::min<std::size_t>(count, mStream->available() / elementBytes);
}

template <typename T>
void CompactBinaryObjectInput::readNumberArray(
    std::vector<T>& values, void (base::core::InputStream::*readValues)(T*, std::size_t, base::core::EndianMode))
{
    std::size_t remaining = readCount();
    values.reserve(values.size() + reservable(static_cast<std::uint32_t>(remaining), sizeof(T)));
    const std::size_t held = values.size();
    try {
        if (remaining <= SHORT_ARRAY_VALUES) {
            for (; remaining > 0; --remaining) {
                values.push_back(readBigEndian<T>(*mStream));
            }
            return;
        }
        while (remaining > 0) {
            // What the stream is known to hold at once, else a step of bounded size: a count the stream cannot
            // back costs at most a step.
            const std::size_t step =
                std::min(remaining, std::max(values.capacity() - values.size(), BYTE_ARRAY_STEP / sizeof(T)));
            const std::size_t filled = values.size();
            values.resize(filled + step);
            ((*mStream).*readValues)(values.data() + filled, step, base::core::EndianMode::BIG);
            remaining -= step;
        }
    } catch (const base::core::IOException&) {
        values.resize(held);
        throw;
    }
}

void CompactBinaryObjectInput::readByteArray(std::vector<std::uint8_t>& values)
{
    std::size_t remaining = readCount();
    while (remaining > 0) {
        const std::size_t step = std::min(remaining, BYTE_ARRAY_STEP);
        const std::size_t filled = values.size();
        values.resize(filled + step);
        mStream->readFully(values.data() + filled, step);
        remaining -= step;
    }
}

void CompactBinaryObjectInput::readInt16Array(std::vector<std::int16_t>& values)
{
    readNumberArray(values, &base::core::InputStream::readInt16Array);
}

void CompactBinaryObjectInput::readInt32Array(std::vector<std::int32_t>& values)
{
    readNumberArray(values, &base::core::InputStream::readInt32Array);
}

void CompactBinaryObjectInput::readInt64Array(std::vector<std::int64_t>& values)
{
    readNumberArray(values, &base::core::InputStream::readInt64Array);
}

void CompactBinaryObjectInput::readFloatArray(std::vector<float>& values)
{
    readNumberArray(values, &base::core::InputStream::readFloatArray);
}

void CompactBinaryObjectInput::readDoubleArray(std::vector<double>& values)
{
    readNumberArray(values, &base::core::InputStream::readDoubleArray);
}

void CompactBinaryObjectInput::readStringArray(std::vector<base::core::String>& values)
{
    const std::uint32_t count = readCount();
    values.reserve(values.size() + reservable(count, STRING_HEADER_BYTES));
    for (std::uint32_t index = 0; index < count; ++index) {
        values.push_back(mStream->readString());
    }
}

void CompactBinaryObjectInput::readBoolArray(std::vector<bool>& values)
{
    // 64-bit positions: a count near 2^32 must not wrap while stepping eight at a time.
    const std::uint64_t count = readCount();
    // The packed bytes come a bounded run at a time, so that a count the stream cannot back costs one run; each
    // run goes into the vector in one pass, its only allocation sized by the bits read.
    std::array<std::uint8_t, BOOL_ARRAY_RUN_BYTES> packed;
    for (std::uint64_t first = 0; first < count;) {
        const std::size_t bits = static_cast<std::size_t>(std::min<std::uint64_t>(count - first, 8 * packed.size()));
        mStream->readFully(packed.data(), (bits + 7) / 8);
        // The last byte's padding bits come from outside: whatever they hold, they name no value, and the run
        // ends before them.
        values.insert(values.end(), PackedBits(packed.data(), 0), PackedBits(packed.data(), bits));
        first += bits;
    }
}

} // namespace orrery::core

/*
 * Packs a message's values into 8-byte slots by copying their bytes, and settles who frees what
 * they refer to. The typed adders go through add(), which claims the next slot and records a tag;
 * the typed getters go through get(), which copies the bytes back without looking at the tag. The
 * destructor and the two exchange calls do consult the tags, to tell owned blocks and counted
 * objects from plain values.
 */
#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

// With 8-byte pointers a record takes 8 bytes for the virtual table pointer, 128 for values, 32
// for tags and 4 for the count, padded to 176.
static_assert(sizeof(Arguments) <= 256, "a record is a block of the fixed-block pools' largest class");

namespace {

std::atomic<std::uint64_t> refusedCount{0};

} // namespace

void* Arguments::operator new(std::size_t size)
{
    return base::core::poolAllocate(size);
}

// The virtual destructor makes delete pass the size of the object's actual type, so the pool gets
// back the size it was asked for.
void Arguments::operator delete(void* block, std::size_t size) noexcept
{
    base::core::poolFree(size, block);
}

Arguments* Arguments::tryCreate() noexcept
{
    void* block = base::core::poolTryAllocate(sizeof(Arguments));
    if (block == nullptr) {
        refusedCount.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // The global placement form is needed because the class's own operator new hides it.
    return ::new (block) Arguments;
}

std::uint64_t Arguments::getRefusedCount() noexcept
{
    return refusedCount.load(std::memory_order_relaxed);
}

Arguments::~Arguments()
{
    // Slots from mCount on were never written and hold indeterminate bytes, so the loop must stop
    // there.
    for (std::int32_t index = 0; index < mCount; ++index) {
        switch (mTags[index]) {
        case OWNED_BLOCK: std::free(getOwnedBlock(index)); break;
        case COUNTED_OBJECT:
            if (base::core::Object* object = getCountedObject(index)) {
                object->decrementRefCount();
            }
            break;
        default: break;
        }
    }
}

template <typename T>
bool Arguments::add(T value, Tag tag)
{
    BASE_ASSERT(mCount < MAX_VALUES, "A message holds at most 16 arguments");
    if (mCount >= MAX_VALUES) {
        return false;
    }
    const std::int32_t index = mCount++;
    // Clears the bytes that a shorter value leaves over: a bool fills one byte, and the other
    // seven stay zero.
    mValues[index] = 0;
    std::memcpy(&mValues[index], &value, sizeof(T));
    mTags[index] = tag;
    return true;
}

// T must be the type that was added, since the bytes are taken as they are: 1.0f read as an int32
// gives 1065353216.
template <typename T>
T Arguments::get(std::int32_t index) const
{
    BASE_ASSERT(index >= 0 && index < mCount, "Reading an argument that the message does not hold");
    T value;
    std::memcpy(&value, &mValues[index], sizeof(T));
    return value;
}

void Arguments::addInt32(std::int32_t value)
{
    add(value, INT32);
}

void Arguments::addDocumentObject(const void* object)
{
    add(object, DOCUMENT_OBJECT);
}

void Arguments::addBool(bool value)
{
    add(value, BOOL);
}

void Arguments::addFloat(float value)
{
    add(value, FLOAT);
}

void Arguments::addDouble(double value)
{
    add(value, DOUBLE);
}

void Arguments::addOwnedBlock(void* block)
{
    // Freed before the assertion for the full record, which may throw.
    if (mCount >= MAX_VALUES) {
        std::free(block);
    }
    // If the block was freed above, the record is still full, so add() refuses it and the dangling
    // pointer is not stored.
    add(block, OWNED_BLOCK);
}

void Arguments::addPointer(void* pointer)
{
    add(pointer, POINTER);
}

void Arguments::addEngineObject(void* object)
{
    add(object, ENGINE_OBJECT);
}

void Arguments::addInt64(std::int64_t value)
{
    add(value, INT64);
}

void Arguments::addBeatTime(BeatTime value)
{
    add(value.getRaw(), BEAT_TIME);
}

void Arguments::addCountedObject(base::core::Object* object)
{
    // The reference is taken only once the value has a slot; an object that was refused keeps its
    // count, as no destructor would release it.
    if (add(object, COUNTED_OBJECT) && object != nullptr) {
        object->incrementRefCount();
    }
}

std::int32_t Arguments::getInt32(std::int32_t index) const
{
    return get<std::int32_t>(index);
}

const void* Arguments::getDocumentObject(std::int32_t index) const
{
    return get<const void*>(index);
}

bool Arguments::getBool(std::int32_t index) const
{
    return get<bool>(index);
}

float Arguments::getFloat(std::int32_t index) const
{
    return get<float>(index);
}

double Arguments::getDouble(std::int32_t index) const
{
    return get<double>(index);
}

void* Arguments::getOwnedBlock(std::int32_t index) const
{
    return get<void*>(index);
}

void* Arguments::exchangeOwnedBlock(std::int32_t index, void* block)
{
    // The index is tested first, so that mTags is not read out of bounds.
    const bool owned = index >= 0 && index < mCount && mTags[index] == OWNED_BLOCK;
    BASE_ASSERT(owned, "Exchanging an owned block that the message does not hold");
    if (!owned) {
        return nullptr;
    }
    void* held = get<void*>(index);
    std::memcpy(&mValues[index], &block, sizeof(block));
    return held;
}

void* Arguments::getPointer(std::int32_t index) const
{
    return get<void*>(index);
}

void* Arguments::getEngineObject(std::int32_t index) const
{
    return get<void*>(index);
}

std::int64_t Arguments::getInt64(std::int32_t index) const
{
    return get<std::int64_t>(index);
}

BeatTime Arguments::getBeatTime(std::int32_t index) const
{
    return BeatTime::fromRaw(get<std::int64_t>(index));
}

base::core::Object* Arguments::getCountedObject(std::int32_t index) const
{
    return get<base::core::Object*>(index);
}

base::core::Object* Arguments::exchangeCountedObject(std::int32_t index, base::core::Object* object)
{
    const bool counted = index >= 0 && index < mCount && mTags[index] == COUNTED_OBJECT;
    BASE_ASSERT(counted, "Exchanging a counted object that the message does not hold");
    if (!counted) {
        return nullptr;
    }
    base::core::Object* held = getCountedObject(index);
    // The tag stays, so the destructor will release the new object. The counts stay too: the
    // slot's reference passes to the caller and the caller's to the slot.
    std::memcpy(&mValues[index], &object, sizeof(object));
    return held;
}

} // namespace engine

// engine/graph/Arguments.h — the values of one message between a document object and its processing node, in
// either direction: up to 16 slots, each an 8-byte value with a tag that says what it holds and whether the
// record owns it. The sender appends values in the order its message defines; the receiver reads them by index
// in that order (tags are not checked on reading). A record is a block of the fixed-block pools, so that the
// audio thread makes and frees records without a heap call, and whichever thread delivers a record may free it;
// it belongs to one thread at a time and is never copied.
#pragma once

#include "engine/graph/BeatTime.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace engine {

class Arguments {
public:
    static constexpr std::int32_t MAX_VALUES = 16;

    enum Tag : std::int16_t {
        INT32 = 1,
        /// Not owned: a document-side object such as an enumeration value or a model object.
        DOCUMENT_OBJECT = 2,
        BOOL = 3,
        FLOAT = 4,
        DOUBLE = 5,
        /// Owned: a block from malloc, freed with the record.
        OWNED_BLOCK = 6,
        /// Not owned: an untyped address, for example in shared memory.
        POINTER = 7,
        /// Not owned: a processing node or another engine-side object.
        ENGINE_OBJECT = 8,
        INT64 = 9,
        BEAT_TIME = 10,
        /// One reference held: taken when stored, released with the record.
        COUNTED_OBJECT = 12,
    };

    /// A block of the pools' 256-byte class (the heap when that pool is full); throws std::bad_alloc. For the
    /// document thread; the audio thread and the threads that serve it use tryCreate.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    /// An empty record from the 256-byte pool, or null when that pool is full: the message is to be dropped, and
    /// is counted, rather than made from the heap. Freed with delete.
    /// Thread-safe: yes. Realtime-safe: yes where the pools are set up.
    static Arguments* tryCreate() noexcept;
    /// Records that tryCreate refused since the process started.
    static std::uint64_t getRefusedCount() noexcept;

    Arguments() noexcept = default;
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    /// Frees the owned blocks and releases the counted objects of the slots in use.
    virtual ~Arguments();

    // Appending: a value beyond the 16th is a programming error; it is dropped (an owned block freed).
    void addInt32(std::int32_t value);
    void addDocumentObject(const void* object);
    void addBool(bool value);
    void addFloat(float value);
    void addDouble(double value);
    /// Takes ownership of a block from malloc.
    void addOwnedBlock(void* block);
    void addPointer(void* pointer);
    void addEngineObject(void* object);
    void addInt64(std::int64_t value);
    void addBeatTime(BeatTime value);
    /// Adds a reference to the object unless it is null.
    void addCountedObject(base::core::Object* object);

    std::int32_t getCount() const noexcept { return mCount; }
    Tag getTag(std::int32_t index) const noexcept { return static_cast<Tag>(mTags[index]); }

    // Reading slot index (below the count) as the message defines it.
    std::int32_t getInt32(std::int32_t index) const;
    const void* getDocumentObject(std::int32_t index) const;
    bool getBool(std::int32_t index) const;
    float getFloat(std::int32_t index) const;
    double getDouble(std::int32_t index) const;
    void* getOwnedBlock(std::int32_t index) const;
    /// Puts block (from malloc, or null) in place of the owned block at index and answers the block it held,
    /// which the caller now owns: a receiver takes a block handed to it and leaves one of its own to be freed
    /// with the record, on the thread that frees records. Null, with the record unchanged, for a slot that holds
    /// no owned block (an assertion).
    void* exchangeOwnedBlock(std::int32_t index, void* block);
    void* getPointer(std::int32_t index) const;
    void* getEngineObject(std::int32_t index) const;
    std::int64_t getInt64(std::int32_t index) const;
    BeatTime getBeatTime(std::int32_t index) const;
    base::core::Object* getCountedObject(std::int32_t index) const;
    /// Puts object (or null) in place of the counted object at index, taking over the reference the caller held
    /// on it, and answers the object it held with that reference, which the caller now holds; no count changes.
    /// A receiver takes what it was handed and leaves what it replaced to be released with the record, on the
    /// thread that frees records. Null, with the record unchanged, for a slot that holds no counted object (an
    /// assertion).
    base::core::Object* exchangeCountedObject(std::int32_t index, base::core::Object* object);

private:
    template <typename T>
    bool add(T value, Tag tag);
    template <typename T>
    T get(std::int32_t index) const;

    // Tags apart from the values: slots of a value and a tag would pad each to 16 bytes and the record past the
    // pools' largest class.
    std::uint64_t mValues[MAX_VALUES];
    std::int16_t mTags[MAX_VALUES];
    std::int32_t mCount = 0;
};

} // namespace engine

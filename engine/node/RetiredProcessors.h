// engine/node/RetiredProcessors.h — processors, descriptions, processor lists and references of counted records
// that the audio thread lets go travel back to the document thread through one process-wide single-producer ring and are deleted there, in the
// order let go, so the audio thread never runs a destructor or frees memory for them. The audio thread (one at a
// time: the thread that applies node messages) retires; the document thread deletes.
#pragma once

#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace base::core {
class Object;
class RefCountable;
}

namespace engine {
class Processable;
class Processor;
} // namespace engine

namespace kst::core {

class RetiredProcessors {
public:
    static constexpr std::uint32_t CAPACITY = 4096;

    static RetiredProcessors& instance() noexcept;

    /// Audio thread. A full ring deletes on the spot rather than lose it, and counts that.
    void retire(engine::Processor* processor) noexcept;
    void retire(ProcessorDescription* description) noexcept;
    void retire(ProcessorList* list) noexcept;
    /// Any other processable the audio thread lets go (an automation-lane chain), deleted through its virtual
    /// destructor.
    void retire(engine::Processable* processable) noexcept;
    /// One reference of a counted record (a playback table), dropped on the document thread, so that the last
    /// one frees the record there.
    void release(const base::core::RefCountable* record) noexcept;
    /// The same for a record of the object family (a sample player's sample).
    void release(const base::core::Object* record) noexcept;

    /// Document thread: deletes everything retired so far, first retired first.
    void deleteRetired() noexcept;

    /// Entries deleted by the audio thread because the ring was full.
    std::uint64_t getOverflowCount() const noexcept { return mOverflows.load(std::memory_order_relaxed); }

private:
    enum class Kind : std::uint8_t { Processor, Description, List, Processable, Reference, ObjectReference };
    struct Entry {
        Kind kind;
        void* pointer;
    };

    void push(Kind kind, void* pointer) noexcept;
    static void destroy(const Entry& entry) noexcept;

    Entry mEntries[CAPACITY] = {};
    std::atomic<std::uint32_t> mWrite{0};
    std::atomic<std::uint32_t> mRead{0};
    std::atomic<std::uint64_t> mOverflows{0};
};

} // namespace kst::core

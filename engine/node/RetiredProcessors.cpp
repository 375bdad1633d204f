/*
 * Hands what the audio thread lets go over to the document thread for destruction. Each retire or
 * release call tags its pointer with a kind and goes through push, which fills one ring slot;
 * deleteRetired later walks the filled slots, and destroy picks the delete or the reference drop
 * that the kind asks for. The two sides meet in the slots and two counters: push moves mWrite,
 * deleteRetired moves mRead.
 */
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Processor.h"

#include "base/core/Object.h"

namespace kst::core {

RetiredProcessors& RetiredProcessors::instance() noexcept
{
    static RetiredProcessors retired;
    return retired;
}

void RetiredProcessors::retire(engine::Processor* processor) noexcept
{
    push(Kind::Processor, processor);
}

void RetiredProcessors::retire(ProcessorDescription* description) noexcept
{
    push(Kind::Description, description);
}

void RetiredProcessors::retire(ProcessorList* list) noexcept
{
    push(Kind::List, list);
}

void RetiredProcessors::retire(engine::Processable* processable) noexcept
{
    push(Kind::Processable, processable);
}

void RetiredProcessors::release(const base::core::RefCountable* record) noexcept
{
    push(Kind::Reference, const_cast<base::core::RefCountable*>(record));
}

void RetiredProcessors::release(const base::core::Object* record) noexcept
{
    push(Kind::ObjectReference, const_cast<base::core::Object*>(record));
}

void RetiredProcessors::push(Kind kind, void* pointer) noexcept
{
    if (pointer == nullptr) {
        return;
    }
    // Both counters run on and wrap at 2^32, a multiple of 4096, so difference and slot stay right
    // across the wrap: write 2 and read 4294967294 make 4 entries.
    const std::uint32_t write = mWrite.load(std::memory_order_relaxed);
    if (write - mRead.load(std::memory_order_acquire) == CAPACITY) {
        mOverflows.fetch_add(1, std::memory_order_relaxed);
        destroy({kind, pointer});
        return;
    }
    mEntries[write % CAPACITY] = {kind, pointer};
    // Stored after the slot, so a reader that sees the new count also sees the entry.
    mWrite.store(write + 1, std::memory_order_release);
}

void RetiredProcessors::deleteRetired() noexcept
{
    const std::uint32_t write = mWrite.load(std::memory_order_acquire);
    std::uint32_t read = mRead.load(std::memory_order_relaxed);
    for (; read != write; ++read) {
        destroy(mEntries[read % CAPACITY]);
    }
    // Published once, after the loop: push gets this batch's slots back only when their entries
    // are gone.
    mRead.store(read, std::memory_order_release);
}

void RetiredProcessors::destroy(const Entry& entry) noexcept
{
    switch (entry.kind) {
    case Kind::Processor:
        delete static_cast<engine::Processor*>(entry.pointer);
        break;
    case Kind::Description:
        delete static_cast<ProcessorDescription*>(entry.pointer);
        break;
    case Kind::List:
        delete static_cast<ProcessorList*>(entry.pointer);   // with the processors it still holds
        break;
    case Kind::Processable:
        delete static_cast<engine::Processable*>(entry.pointer);
        break;
    case Kind::Reference:
        static_cast<base::core::RefCountable*>(entry.pointer)->decrementRefCount();
        break;
    case Kind::ObjectReference:
        static_cast<base::core::Object*>(entry.pointer)->decrementRefCount();
        break;
    }
}

} // namespace kst::core

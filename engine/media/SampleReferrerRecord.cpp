/*
 * Builds records whose flag bytes lie directly behind the object in the same block, so both
 * factories need bytesFor(blockCount) bytes and clear the part after the object. The home given at
 * construction later tells the deleter where that memory goes.
 */
#include "engine/media/SampleReferrerRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

void SampleReferrerRecord::Deleter::operator()(SampleReferrerRecord* record) const noexcept
{
    // Read before the destructor runs, because the member may not be read afterwards.
    Home* home = record->mHome;
    record->~SampleReferrerRecord();
    if (home != nullptr) {
        home->giveBack(record);
    } else {
        std::free(record);
    }
}

SampleReferrerRecord::Pointer SampleReferrerRecord::create(const SamplePrimeLocation* location,
                                                           std::int32_t blockCount)
{
    void* block = std::malloc(bytesFor(blockCount));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // A negative count is stored as 0, in step with bytesFor(): -3 gives no flag bytes, and
    // isNeeded() is then false.
    auto* record = new (block) SampleReferrerRecord(location, blockCount > 0 ? blockCount : 0, nullptr);
    std::memset(record->flags(), 0, bytesFor(blockCount) - sizeof(SampleReferrerRecord));
    return Pointer(record);
}

SampleReferrerRecord::Pointer SampleReferrerRecord::place(void* slot, Home& home,
                                                          const SamplePrimeLocation* location,
                                                          std::int32_t blockCount) noexcept
{
    auto* record = new (slot) SampleReferrerRecord(location, blockCount > 0 ? blockCount : 0, &home);
    std::memset(record->flags(), 0, bytesFor(blockCount) - sizeof(SampleReferrerRecord));
    return Pointer(record);
}

} // namespace engine

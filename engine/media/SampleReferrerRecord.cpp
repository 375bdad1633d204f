#include "engine/media/SampleReferrerRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

void SampleReferrerRecord::Deleter::operator()(SampleReferrerRecord* record) const noexcept
{
    record->~SampleReferrerRecord();
    std::free(record);
}

SampleReferrerRecord::Pointer SampleReferrerRecord::create(const SamplePrimeLocation* location,
                                                           std::int32_t blockCount)
{
    const std::size_t flagBytes = blockCount > 0 ? static_cast<std::size_t>(blockCount) : 0;
    void* block = std::malloc(sizeof(SampleReferrerRecord) + flagBytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* record = new (block) SampleReferrerRecord(location, blockCount > 0 ? blockCount : 0);
    std::memset(record->flags(), 0, flagBytes);
    return Pointer(record);
}

} // namespace engine

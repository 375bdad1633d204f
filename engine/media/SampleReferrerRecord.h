// engine/media/SampleReferrerRecord.h — what one prime location needs of a sample stream: a flag per block of the
// stream as the stream was when the record was built. Blocks beyond the record's count are not needed. A record
// is one malloc'd block; it belongs to the job that carries it and then to the stream's referrer list.
#pragma once

#include <cstdint>
#include <memory>

namespace engine {

class SamplePrimeLocation;

class SampleReferrerRecord {
public:
    struct Deleter {
        void operator()(SampleReferrerRecord* record) const noexcept;
    };
    using Pointer = std::unique_ptr<SampleReferrerRecord, Deleter>;

    /// blockCount zeroed flags; std::bad_alloc when memory runs out.
    static Pointer create(const SamplePrimeLocation* location, std::int32_t blockCount);

    const SamplePrimeLocation* getLocation() const noexcept { return mLocation; }
    std::int32_t getBlockCount() const noexcept { return mBlockCount; }
    /// block >= 0.
    bool isNeeded(std::int32_t block) const noexcept { return block < mBlockCount && flags()[block] != 0; }
    /// block < getBlockCount().
    void setNeeded(std::int32_t block, bool needed) noexcept { flags()[block] = needed ? 1 : 0; }

private:
    SampleReferrerRecord(const SamplePrimeLocation* location, std::int32_t blockCount) noexcept
        : mLocation(location), mBlockCount(blockCount)
    {
    }
    std::uint8_t* flags() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* flags() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }

    const SamplePrimeLocation* mLocation;
    std::int32_t mBlockCount;
};

} // namespace engine

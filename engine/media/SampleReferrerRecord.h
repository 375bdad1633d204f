// engine/media/SampleReferrerRecord.h — what one prime location needs of a sample stream: a flag per block of the
// stream as the stream was when the record was built. Blocks beyond the record's count are not needed. A record
// is one malloc'd block, or a slot of a prime location's room that it frees when deleted; it belongs to the job
// that carries it and then to the stream's referrer list.
#pragma once

#include <cstdint>
#include <cstddef>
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
    /// Where a record not malloc'd goes back to when deleted, on whichever thread deletes it.
    class Home {
    public:
        virtual void giveBack(void* slot) noexcept = 0;

    protected:
        ~Home() = default;
    };
    /// The record built in slot, of at least bytesFor(blockCount) bytes, which home takes back when deleted.
    static Pointer place(void* slot, Home& home, const SamplePrimeLocation* location,
                         std::int32_t blockCount) noexcept;
    static std::size_t bytesFor(std::int32_t blockCount) noexcept
    {
        return sizeof(SampleReferrerRecord) + (blockCount > 0 ? static_cast<std::size_t>(blockCount) : 0);
    }

    const SamplePrimeLocation* getLocation() const noexcept { return mLocation; }
    std::int32_t getBlockCount() const noexcept { return mBlockCount; }
    /// block >= 0.
    bool isNeeded(std::int32_t block) const noexcept { return block < mBlockCount && flags()[block] != 0; }
    /// block < getBlockCount().
    void setNeeded(std::int32_t block, bool needed) noexcept { flags()[block] = needed ? 1 : 0; }

private:
    SampleReferrerRecord(const SamplePrimeLocation* location, std::int32_t blockCount,
                         Home* home) noexcept
        : mLocation(location), mBlockCount(blockCount), mHome(home)
    {
    }
    std::uint8_t* flags() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* flags() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }

    const SamplePrimeLocation* mLocation;
    std::int32_t mBlockCount;
    /// Null for a malloc'd record.
    Home* mHome;
};

} // namespace engine

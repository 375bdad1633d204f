// pluginhost/vst3/MemoryStream.h — an IBStream over a block of memory: a growable block of its own, or a
// caller's bytes read in place. Reading stops at the end of the data and answers what arrived; writing grows
// an own block (zero-filling a gap after a seek past the end) and is refused over a caller's bytes. Used by one
// thread at a time.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"

#include <cstdint>
#include <vector>

namespace pluginhost {

class MemoryStream final : public Vst3Object<Steinberg::IBStream> {
public:
    /// An empty stream that grows as it is written.
    MemoryStream() noexcept = default;
    /// A read-only stream over `size` bytes at `data`, which must outlive it.
    MemoryStream(const void* data, std::size_t size) noexcept;

    /// Copies up to numBytes from the position; numBytesRead gets the count, which is short only at the end.
    Steinberg::tresult read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    /// Moves the position (a result below 0 becomes 0; past the end is allowed).
    Steinberg::tresult seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult tell(Steinberg::int64* pos) override;

    const std::uint8_t* getData() const noexcept { return mBorrowed ? mBorrowed : mOwned.data(); }
    std::size_t getSize() const noexcept { return mBorrowed ? mBorrowedSize : mOwned.size(); }

private:
    ~MemoryStream() override = default;

    std::vector<std::uint8_t> mOwned;
    const std::uint8_t* mBorrowed = nullptr;
    std::size_t mBorrowedSize = 0;
    std::int64_t mPosition = 0;
};

} // namespace pluginhost

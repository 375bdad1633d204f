// base/core/MD5.h — the MD5 digest (RFC 1321), which turns a user's login name and a logical name into the
// short fixed-length names of pipes, shared memory and semaphores. It is a naming hash, not a security
// measure: MD5 offers no resistance to deliberate collisions. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::core {

class MD5 {
public:
    static constexpr std::size_t DIGEST_SIZE = 16;

    MD5() noexcept;

    /// Hashes the bytes; partial 64-byte blocks wait in the buffer for the next call or finish.
    void update(const void* data, std::size_t length) noexcept;
    /// Pads, appends the bit length and writes the digest in RFC 1321 byte order. Hash nothing further after it.
    void finish(std::uint8_t (&digest)[DIGEST_SIZE]) noexcept;

private:
    static constexpr std::size_t BLOCK_SIZE = 64;

    void transform(const std::uint8_t* block) noexcept;

    std::uint64_t mByteCount = 0;
    std::uint32_t mState[4];
    std::uint8_t mBuffer[BLOCK_SIZE];
};

} // namespace base::core

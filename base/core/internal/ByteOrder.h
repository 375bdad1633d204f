// base/core/internal/ByteOrder.h — copies runs of 2-, 4- or 8-byte values, reversing the byte order of each
// on the way when asked: the core of the streams' bulk typed reads and writes. The reversal runs 32 bytes at a
// time on processors with AVX2, chosen at run time so the library still runs on any x86-64.
#pragma once

#include <cstddef>
#include <cstring>

namespace base::core::internal {

/// count values of width bytes (2, 4 or 8), each with its bytes reversed. target may be source itself (an
/// in-place swap) but must not overlap it otherwise.
void copySwapped(void* target, const void* source, std::size_t count, std::size_t width) noexcept;

/// copySwapped when swap is set, else a plain copy of the same bytes.
inline void copyInOrder(void* target, const void* source, std::size_t count, std::size_t width, bool swap) noexcept
{
    if (swap) {
        copySwapped(target, source, count, width);
    } else if (target != source && count != 0) {
        std::memcpy(target, source, count * width);
    }
}

} // namespace base::core::internal

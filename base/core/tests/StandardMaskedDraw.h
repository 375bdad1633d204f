// base/core/tests/StandardMaskedDraw.h — the reference of the generator's uniform draw, written over the standard
// library's own MT19937 so that tests can compare a choice with one made without our generator: the mask is the
// bits that count − 1 spans, and masked outputs are drawn until one is below count.
#pragma once

#include <cstdint>
#include <random>

namespace base::core::tests {

/// count must be at least 1.
inline std::uint32_t standardMaskedDraw(std::mt19937& engine, std::uint32_t count)
{
    std::uint32_t mask = 0;
    while (mask < count - 1) {
        mask = mask << 1 | 1u;
    }
    for (;;) {
        const std::uint32_t value = static_cast<std::uint32_t>(engine()) & mask;
        if (value < count) {
            return value;
        }
    }
}

} // namespace base::core::tests

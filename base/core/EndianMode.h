// base/core/EndianMode.h — the byte order of a stream. The host is little-endian, so native order is LITTLE.
#pragma once

#include <cstdint>

namespace base::core {

/// One byte on purpose: explicit-mode writes accept only these two values, reads take any non-zero as LITTLE.
enum class EndianMode : std::uint8_t { BIG = 0, LITTLE = 1 };

} // namespace base::core

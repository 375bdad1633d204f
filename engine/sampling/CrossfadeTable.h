// engine/sampling/CrossfadeTable.h — the shared raised-cosine fade table of the grain workers: for each fade length
// L = 4, 8, …, 2044 frames a row of 2048 gains rising from near 0 to near 1 over L frames, then 1. A fade-in read
// forwards and a fade-out read backwards over the same frames sum to 1. Built once before the first engine runs;
// read without locks afterwards.
#pragma once

#include <cstdint>

namespace kst::core {

/// 511 rows of 2048 floats, 32-byte aligned; row r serves length 4 × (r + 1). Null until built.
extern const float* crossfadeTable;

inline constexpr std::int32_t CROSSFADE_ROW_FLOATS = 2048;
inline constexpr std::int32_t CROSSFADE_ROWS = 511;

/// Builds the table the first time (later calls return at once). Throws std::bad_alloc.
void buildCrossfadeTable();

/// The row of fade length length (4 to 2044, a multiple of 4); the table must be built.
inline const float* crossfadeRow(std::int32_t length) noexcept
{
    return crossfadeTable + static_cast<std::int64_t>(length / 4 - 1) * CROSSFADE_ROW_FLOATS;
}

} // namespace kst::core

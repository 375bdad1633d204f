// engine/dsp/PartialBankTables.h — how the spectral oscillator splits its partials into two banks: 13 constant
// rows of 512 floats, entry k 1.0 when partial k is in bank A and 0.0 when it is in bank B. Partial 0 (which never
// turns) and partial 1 (the fundamental) are in bank A in every row. Rows 0 to 7 alternate runs of 1 to 8
// partials from partial 2 on, bank B first; row 8 puts the primes in bank B; rows 9 to 12 are fixed patterns.
// Static data, shared by every processor and read by the kernels of both sine families.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

inline constexpr std::uint32_t BANK_TABLE_COUNT = 13;
inline constexpr std::uint32_t BANK_TABLE_PARTIALS = 512;

/// By bank mode; 32-byte aligned, so each row is too.
alignas(32) extern const std::array<std::array<float, BANK_TABLE_PARTIALS>, BANK_TABLE_COUNT> BANK_TABLES;

/// The row of a bank mode; a mode outside 0 to 12 takes row 0.
inline const float* bankTableOf(std::int32_t bankMode) noexcept
{
    const bool known = bankMode >= 0 && bankMode < static_cast<std::int32_t>(BANK_TABLE_COUNT);
    return BANK_TABLES[known ? static_cast<std::uint32_t>(bankMode) : 0].data();
}

} // namespace engine

/*
 * Builds the whole bank table at compile time: makeRows fills the alternating rows, then the prime
 * row, then the rows unpacked from PATTERNS, and BANK_TABLES holds the result as constant data.
 */
#include "engine/dsp/PartialBankTables.h"


namespace engine {

namespace {

using Row = std::array<float, BANK_TABLE_PARTIALS>;
using Rows = std::array<Row, BANK_TABLE_COUNT>;

constexpr std::uint32_t GROUP_ROWS = 8;
// The prime row follows the group rows, and the patterns take what is left: 13 − 8 − 1 = 4 rows.
constexpr std::uint32_t PRIME_ROW = 8;

/// The fixed patterns, 128 hexadecimal digits each: digit i holds partials 4i to 4i + 3, its top bit first.
constexpr const char* PATTERNS[BANK_TABLE_COUNT - PRIME_ROW - 1] = {
    "e85acef0ca3aa728b76c28e216785d93c7d533ec98a5daa6b4c6ac1ace7c334e"
    "3368168778edad2b110058b73d5a24639136293a8acc545495b3bedd3a9244c3",
    "f419a5eef12090a398adcee927420f7c1f113eec43f1338a82a52e81f4481199"
    "5c3176d50b13e312cf3c690c68de80835b087d5a6bd19ef8dfc542667cc112ff",
    "ce39fb17d4be8c667f752e4b6c1cd40aab2f8a180327f41c116ce9a24f6e920f"
    "b62e4df7f9489bb4b1a1dadcab6779c872b495e7bbf2b1716db6cc3d0e613b18",
    "db82d48626cf955cbb3359743f2b1af36d9c0b37d9f62bb4d88b2fd2938089f0"
    "72c6c130f8bca58f6299bb46b886ae9cbd3b9abf3f13d8e7cde72593cbcfee42",
};

constexpr bool isPrime(std::uint32_t k)
{
    if (k < 2) {
        return false;
    }
    // For 2 and 3 the loop body never runs, as 2 × 2 already exceeds them, and they count as
    // prime.
    for (std::uint32_t d = 2; d * d <= k; ++d) {
        if (k % d == 0) {
            return false;
        }
    }
    return true;
}

// Takes lowercase hexadecimal digits only: 'c' gives 12, '7' gives 7.
constexpr std::uint32_t digitValue(char digit)
{
    return digit >= 'a' ? static_cast<std::uint32_t>(digit - 'a' + 10) : static_cast<std::uint32_t>(digit - '0');
}

constexpr Rows makeRows()
{
    Rows rows{};
    for (std::uint32_t row = 0; row < GROUP_ROWS; ++row) {
        const std::uint32_t run = row + 1;
        rows[row][0] = 1.0f;
        rows[row][1] = 1.0f;
        for (std::uint32_t k = 2; k < BANK_TABLE_PARTIALS; ++k) {
            // With a run of 3 (row 2), partials 2 to 4 give quotient 0 and so 0.0, 5 to 7 give
            // quotient 1 and so 1.0, and 8 starts again at 0.0.
            rows[row][k] = ((k - 2) / run) % 2 == 1 ? 1.0f : 0.0f;
        }
    }
    for (std::uint32_t k = 0; k < BANK_TABLE_PARTIALS; ++k) {
        rows[PRIME_ROW][k] = isPrime(k) ? 0.0f : 1.0f;
    }
    for (std::uint32_t pattern = 0; pattern < BANK_TABLE_COUNT - PRIME_ROW - 1; ++pattern) {
        for (std::uint32_t k = 0; k < BANK_TABLE_PARTIALS; ++k) {
            // Partial 5 is read from digit 1 at bit 2, the second bit from the top.
            const std::uint32_t bit = 3 - k % 4;
            rows[PRIME_ROW + 1 + pattern][k] = (digitValue(PATTERNS[pattern][k / 4]) >> bit) & 1 ? 1.0f : 0.0f;
        }
    }
    return rows;
}

} // namespace

// constinit makes the build fail unless makeRows runs at compile time, so the rows are ready
// before any dynamic initialisation.
alignas(32) constinit const Rows BANK_TABLES = makeRows();

} // namespace engine

/*
 * Loads a wavetable file into an immutable, reference-counted object. The read checks the header
 * fields first, then the file size they imply, and only then allocates and decodes the samples to
 * floats. Any failure leaves by exception, so a caller never receives a partly filled table.
 */
#include "engine/sampling/WavetableData.h"

#include "engine/media/File.h"

#include "base/core/Exception.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace kst::core {

namespace {

constexpr std::size_t HEADER_BYTES = 12;

// Assembles the value from the highest byte down, whatever the host's byte order: 00 08 00 00
// gives 2,048. The work is done unsigned, and the sign appears only in the final cast.
template <typename T>
T readLittleEndian(const std::uint8_t* bytes) noexcept
{
    std::make_unsigned_t<T> value = 0;
    for (std::size_t index = sizeof(T); index-- > 0;) {
        value = static_cast<std::make_unsigned_t<T>>(value << 8 | bytes[index]);
    }
    return static_cast<T>(value);
}

bool isValidCycleSize(std::int32_t size) noexcept
{
    // The range test comes first, so a negative size never reaches the unsigned cast. 2,048
    // passes; 3,000 is in range but has more than one bit set.
    return size >= WavetableData::MIN_CYCLE_SIZE && size <= WavetableData::MAX_CYCLE_SIZE &&
           std::has_single_bit(static_cast<std::uint32_t>(size));
}

// Only builds the exception; the caller has to throw it.
base::core::IOException invalid(const char* what, std::int64_t value)
{
    return base::core::IOException(base::core::String(what) +
                                   base::core::String(std::to_string(value).c_str()));
}

std::vector<float> decodeSamples(const std::vector<std::uint8_t>& bytes, std::size_t count, std::int32_t flags)
{
    std::vector<float> samples(count);
    if ((flags & WavetableData::FLAG_INT16) != 0) {
        // A stored 16,384 becomes 0.5 at full scale and 1.0 otherwise.
        const float scale = (flags & WavetableData::FLAG_INT16_FULL_SCALE) != 0 ? 1.0f / 32768.0f : 1.0f / 16384.0f;
        for (std::size_t index = 0; index < count; ++index) {
            std::int16_t value;
            std::memcpy(&value, bytes.data() + 2 * index, sizeof(value));
            samples[index] = static_cast<float>(value) * scale;
        }
        return samples;
    }
    for (std::size_t index = 0; index < count; ++index) {
        float value;
        std::memcpy(&value, bytes.data() + 4 * index, sizeof(value));
        // Tested before the clamp, because a NaN fails both comparisons there and would pass
        // through unchanged, while an infinity would silently become ±1.
        if (!std::isfinite(value)) {
            throw base::core::IOException("Wavetable data must be finite");
        }
        samples[index] = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    }
    return samples;
}

} // namespace

WavetableData::WavetableData(std::int32_t tables, std::int32_t cycleSize, std::vector<float> samples)
    : mTables(tables), mCycleSize(cycleSize), mSamples(std::move(samples))
{
}

base::core::SmartPtr<WavetableData> WavetableData::read(const base::core::String& path)
{
    // The engine's file handle: it opens regular files only and never waits, so a FIFO at the path cannot stall
    // the document thread that loads the table.
    engine::File file;
    file.open(path, engine::File::MODE_READ);
    std::uint8_t header[HEADER_BYTES];
    file.read(header, sizeof header);
    const std::int32_t cycleSize = readLittleEndian<std::int32_t>(header + 4);
    // Read unsigned, so FF FF is 65,535 and fails the upper limit instead of turning negative.
    const auto tables = readLittleEndian<std::uint16_t>(header + 8);
    const std::int32_t flags = readLittleEndian<std::int16_t>(header + 10);
    if (!isValidCycleSize(cycleSize)) {
        throw invalid("Invalid cycle size ", cycleSize);
    }
    if (tables < 1 || tables > MAX_TABLES) {
        throw invalid("Invalid table size ", tables);
    }
    // The limits checked above keep this product at 4,096 × 4,096 samples or fewer, at most 64 MiB
    // as floats, so it cannot overflow. 64 tables of 2,048 make 131,072 samples: 262,144 bytes as
    // integers, 524,288 as floats.
    const std::size_t count = std::size_t{tables} * static_cast<std::size_t>(cycleSize);
    const std::size_t bytes = count * ((flags & FLAG_INT16) != 0 ? 2 : 4);
    // A short file is refused before its samples are allocated, so a header cannot make the reader reserve
    // memory that the file does not back.
    if (static_cast<std::uint64_t>(file.getSize()) < HEADER_BYTES + bytes) {
        throw base::core::EOSException();
    }
    std::vector<std::uint8_t> raw(bytes);
    file.read(raw.data(), raw.size());
    file.close();
    return base::core::SmartPtr<WavetableData>(
        new WavetableData(static_cast<std::int32_t>(tables), cycleSize, decodeSamples(raw, count, flags)));
}

} // namespace kst::core

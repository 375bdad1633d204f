// Typed values through the buffered streams over memory, one value per call and in bulk arrays, next to memcpy
// of the same bytes in the same run. The typed paths are meant to reach at least a quarter of memcpy's rate.
// Each size is run twice over: once small enough to stay in the cache, once large enough that memory bandwidth
// bounds memcpy. The bulk arrays are run in both byte orders: big-endian swaps every value, little-endian none.
#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/MemoryOutputStream.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using base::core::BufferedInputStream;
using base::core::BufferedOutputStream;
using base::core::InputStream;
using base::core::makeSmart;
using base::core::MemoryInputStream;
using base::core::MemoryOutputStream;
using base::core::OutputStream;

// The socket streams' capacity.
constexpr std::size_t BUFFER_CAPACITY = 8192;
// 262,144 bytes, or 32 times the stream buffer; the large size is 67,108,864 bytes, or 8,192
// times. Both divide evenly by 2, 4 and 8, so arrays of each value type fill them exactly.
constexpr std::int64_t CACHED_BYTES = 256 << 10;
constexpr std::int64_t UNCACHED_BYTES = 64 << 20;

using base::core::EndianMode;

// This type and FloatBE share one interface in raw 32-bit patterns, so typedWrites and typedReads
// run the same loop for both and only the stream call differs.
struct Int32BE {
    static void write(OutputStream& out, std::uint32_t bits) { out.writeInt32BE(static_cast<std::int32_t>(bits)); }
    static std::uint32_t read(InputStream& in) { return static_cast<std::uint32_t>(in.readInt32BE()); }
};

// The bit casts carry the pattern over unchanged, with no numeric conversion between integer and
// float to add to the time.
struct FloatBE {
    static void write(OutputStream& out, std::uint32_t bits) { out.writeFloatBE(std::bit_cast<float>(bits)); }
    static std::uint32_t read(InputStream& in) { return std::bit_cast<std::uint32_t>(in.readFloatBE()); }
};

// The bulk operations of one value type in one byte order.
template <typename T, void (OutputStream::*WRITE)(const T*, std::size_t, EndianMode),
          void (InputStream::*READ)(T*, std::size_t, EndianMode), EndianMode MODE>
struct Bulk {
    using Type = T;
    // The operation and the byte order are template arguments, constants known to the compiler, so
    // the wrapper makes no choice of its own at run time.
    static void write(OutputStream& out, const T* values, std::size_t count) { (out.*WRITE)(values, count, MODE); }
    static void read(InputStream& in, T* values, std::size_t count) { (in.*READ)(values, count, MODE); }
};

using Int16ArrayBE = Bulk<std::int16_t, &OutputStream::writeInt16Array, &InputStream::readInt16Array, EndianMode::BIG>;
using Int32ArrayBE = Bulk<std::int32_t, &OutputStream::writeInt32Array, &InputStream::readInt32Array, EndianMode::BIG>;
using Int64ArrayBE = Bulk<std::int64_t, &OutputStream::writeInt64Array, &InputStream::readInt64Array, EndianMode::BIG>;
using FloatArrayBE = Bulk<float, &OutputStream::writeFloatArray, &InputStream::readFloatArray, EndianMode::BIG>;
using DoubleArrayBE = Bulk<double, &OutputStream::writeDoubleArray, &InputStream::readDoubleArray, EndianMode::BIG>;
using FloatArrayLE = Bulk<float, &OutputStream::writeFloatArray, &InputStream::readFloatArray, EndianMode::LITTLE>;

std::size_t byteCount(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(0));
}

// Each benchmark here reports the bytes of its size argument per iteration, so the typed rates can
// be set directly against memcpy's.
void reportBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void memcpyOfTheSameBytes(benchmark::State& state)
{
    // Filling both vectors writes to their memory before the timing starts, so first-touch page
    // faults stay out of the loop.
    const std::vector<std::uint8_t> source(byteCount(state), 1);
    std::vector<std::uint8_t> target(byteCount(state));
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportBytes(state);
}

template <typename Value>
void typedWrites(benchmark::State& state)
{
    std::vector<std::uint8_t> memory(byteCount(state));
    // Both value types are four bytes wide: 256 KiB takes 65,536 values and 64 MiB takes
    // 16,777,216.
    const std::uint32_t valueCount = static_cast<std::uint32_t>(memory.size() / 4);
    for (auto _ : state) {
        // A new pair of streams per iteration starts again at the beginning of memory; building
        // and destroying them is part of the measured time.
        BufferedOutputStream out(makeSmart<MemoryOutputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        // The index stays below 2^24, so the OR never meets a set bit and every pattern is
        // distinct. Read as floats, the patterns run from 2.0 to just under 8.0, with no NaN or
        // denormal among them.
        for (std::uint32_t index = 0; index < valueCount; ++index) {
            // Bit patterns from the counter: no arithmetic chain of the benchmark's own.
            Value::write(out, index | 0x40000000u);
        }
        // Pushes out what is still buffered while the clock runs, so each iteration delivers the
        // full byte count it reports.
        out.flush();
        benchmark::ClobberMemory();
    }
    reportBytes(state);
}

template <typename Value>
void typedReads(benchmark::State& state)
{
    // Equal bytes read the same in either byte order: each value is 0x41414141, an ordinary float
    // of about 12.08.
    const std::vector<std::uint8_t> memory(byteCount(state), 0x41);
    const std::size_t valueCount = memory.size() / 4;
    for (auto _ : state) {
        BufferedInputStream in(makeSmart<MemoryInputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        // Folding every value into one result keeps the reads from being dropped. The result
        // itself means nothing: an even number of equal patterns XORs to zero.
        std::uint32_t folded = 0;
        for (std::size_t index = 0; index < valueCount; ++index) {
            folded ^= Value::read(in);
        }
        benchmark::DoNotOptimize(folded);
    }
    reportBytes(state);
}

template <typename Array>
void bulkWrites(benchmark::State& state)
{
    using T = typename Array::Type;
    std::vector<std::uint8_t> memory(byteCount(state));
    // The count follows the element size, so the bytes stay the same for every type: 256 KiB is
    // 131,072 values of 16 bits or 32,768 doubles.
    std::vector<T> values(memory.size() / sizeof(T));
    for (std::size_t index = 0; index < values.size(); ++index) {
        // A numeric conversion here, not a bit pattern as in typedWrites. 16-bit values keep only
        // the low half, so index 40,000 becomes -25,536; floats round, so index 1 gives
        // 1,073,741,824.
        values[index] = static_cast<T>(index | 0x40000000u);
    }
    for (auto _ : state) {
        BufferedOutputStream out(makeSmart<MemoryOutputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        // The whole array goes in one call, at least 32 times what the stream's buffer holds.
        Array::write(out, values.data(), values.size());
        out.flush();
        benchmark::ClobberMemory();
    }
    reportBytes(state);
}

template <typename Array>
void bulkReads(benchmark::State& state)
{
    using T = typename Array::Type;
    const std::vector<std::uint8_t> memory(byteCount(state), 0x41);
    // Allocated and zeroed once outside the loop, so the iterations overwrite the same memory and
    // pay for no allocation of it.
    std::vector<T> values(memory.size() / sizeof(T));
    for (auto _ : state) {
        BufferedInputStream in(makeSmart<MemoryInputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        Array::read(in, values.data(), values.size());
        // Exposes the array, so that together with the clobber below the values count as used
        // although nothing here reads them.
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    reportBytes(state);
}

BENCHMARK(memcpyOfTheSameBytes)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedWrites, Int32BE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedWrites, FloatBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedReads, Int32BE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedReads, FloatBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkWrites, Int16ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkWrites, Int32ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkWrites, Int64ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkWrites, FloatArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkWrites, DoubleArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
// Same element type and sizes as the FloatArrayBE run above, so the gap between the two is the
// cost of the byte order alone.
BENCHMARK_TEMPLATE(bulkWrites, FloatArrayLE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, Int16ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, Int32ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, Int64ArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, FloatArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, DoubleArrayBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(bulkReads, FloatArrayLE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);

} // namespace

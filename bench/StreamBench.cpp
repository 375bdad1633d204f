// Typed 4-byte big-endian values through the buffered streams over memory, next to memcpy of the same bytes in
// the same run. The typed path is meant to reach at least a quarter of memcpy's rate. Each size is run twice
// over: once small enough to stay in the cache, once large enough that memory bandwidth bounds memcpy.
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
constexpr std::int64_t CACHED_BYTES = 256 << 10;
constexpr std::int64_t UNCACHED_BYTES = 64 << 20;

struct Int32BE {
    static void write(OutputStream& out, std::uint32_t bits) { out.writeInt32BE(static_cast<std::int32_t>(bits)); }
    static std::uint32_t read(InputStream& in) { return static_cast<std::uint32_t>(in.readInt32BE()); }
};

struct FloatBE {
    static void write(OutputStream& out, std::uint32_t bits) { out.writeFloatBE(std::bit_cast<float>(bits)); }
    static std::uint32_t read(InputStream& in) { return std::bit_cast<std::uint32_t>(in.readFloatBE()); }
};

std::size_t byteCount(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(0));
}

void reportBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void memcpyOfTheSameBytes(benchmark::State& state)
{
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
    const std::uint32_t valueCount = static_cast<std::uint32_t>(memory.size() / 4);
    for (auto _ : state) {
        BufferedOutputStream out(makeSmart<MemoryOutputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        for (std::uint32_t index = 0; index < valueCount; ++index) {
            // Bit patterns from the counter: no arithmetic chain of the benchmark's own.
            Value::write(out, index | 0x40000000u);
        }
        out.flush();
        benchmark::ClobberMemory();
    }
    reportBytes(state);
}

template <typename Value>
void typedReads(benchmark::State& state)
{
    const std::vector<std::uint8_t> memory(byteCount(state), 0x41);
    const std::size_t valueCount = memory.size() / 4;
    for (auto _ : state) {
        BufferedInputStream in(makeSmart<MemoryInputStream>(memory.data(), memory.size()), BUFFER_CAPACITY);
        std::uint32_t folded = 0;
        for (std::size_t index = 0; index < valueCount; ++index) {
            folded ^= Value::read(in);
        }
        benchmark::DoNotOptimize(folded);
    }
    reportBytes(state);
}

BENCHMARK(memcpyOfTheSameBytes)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedWrites, Int32BE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedWrites, FloatBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedReads, Int32BE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);
BENCHMARK_TEMPLATE(typedReads, FloatBE)->Arg(CACHED_BYTES)->Arg(UNCACHED_BYTES);

} // namespace

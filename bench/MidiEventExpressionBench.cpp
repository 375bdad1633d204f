// A decoded MIDI event expression against the same predicate written in C++ and called through a function
// pointer, over 1,000 varied messages: control change 7 on channel 1, the matcher a direct mapping compiles. The
// counter `allocations` counts heap allocations made while the loop runs; the goal is 0, and the expression
// within 10× of the function.
#include "base/core/MemoryInputStream.h"
#include "engine/midi/MidiEventExpression.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

std::atomic<std::int64_t> gAllocations{0};

/// Out of line, so that the compiler does not pair a free it sees with the replaced operator new.
[[gnu::noinline]] void releaseBlock(void* block) noexcept { std::free(block); }

} // namespace

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { releaseBlock(block); }
void operator delete(void* block, std::size_t) noexcept { releaseBlock(block); }

namespace {

constexpr int MESSAGE_COUNT = 1000;

/// Channel messages of every kind, a quarter of them control changes 7 on channel 1.
std::vector<engine::midi::MidiEvent> variedMessages()
{
    std::mt19937 random(7);
    std::vector<engine::midi::MidiEvent> events(MESSAGE_COUNT);
    for (engine::midi::MidiEvent& event : events) {
        const bool match = random() % 4 == 0;
        const std::int32_t status = match ? 0xB0 : static_cast<std::int32_t>(0x80 + random() % 0x70);
        const std::int32_t data1 = match ? 7 : static_cast<std::int32_t>(random() % 128);
        event.message = status | data1 << 8 | static_cast<std::int32_t>(random() % 128) << 16;
    }
    return events;
}

base::core::SmartPtr<engine::MidiEventExpression> controlChange7()
{
    const std::int32_t codes[] = {0, 3, 23, 21, 176, 3, 24, 21, 7};
    base::core::MemoryInputStream stream(codes, sizeof codes, nullptr, base::core::EndianMode::LITTLE);
    return engine::MidiEventExpression::read(stream);
}

std::int32_t isControlChange7(const engine::midi::MidiEvent& event)
{
    return (event.message & 0xFF) == 176 && ((event.message >> 8) & 0x7F) == 7;
}

template <typename Evaluate>
void runOverMessages(benchmark::State& state, Evaluate evaluate)
{
    const std::vector<engine::midi::MidiEvent> events = variedMessages();
    const std::int64_t allocationsBefore = gAllocations.load();
    for (auto _ : state) {
        std::int32_t matches = 0;
        for (const engine::midi::MidiEvent& event : events) {
            matches += evaluate(event);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["allocations"] = static_cast<double>(gAllocations.load() - allocationsBefore);
    state.SetItemsProcessed(state.iterations() * MESSAGE_COUNT);
}

void BM_Expression(benchmark::State& state)
{
    const auto expression = controlChange7();
    runOverMessages(state, [&](const engine::midi::MidiEvent& event) { return expression->evaluate(event); });
}
BENCHMARK(BM_Expression);

void BM_FunctionPointer(benchmark::State& state)
{
    std::int32_t (*volatile function)(const engine::midi::MidiEvent&) = isControlChange7;
    runOverMessages(state, [&](const engine::midi::MidiEvent& event) { return function(event); });
}
BENCHMARK(BM_FunctionPointer);

} // namespace

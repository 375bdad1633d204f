// A plug-in's processor-to-editor parameter updates as the audio side records them: 32 changes per block, set and
// published, on 64 instances' queues in turn (so that the queues' memory, not one cache line, is what a block
// touches), through the queue's interface as an instance calls it. The reader's consume runs between the timed
// pairs. Yardstick: a plain loop over the same number of plain structures that stores the same 32 values and ORs
// the same bits into its dirty words and summary (Medium, 1,000 parameters) or into one 64-bit mask (Small, 64
// parameters). Goal: within 1.5 times the yardstick. Ratios come from bench/PairedRatio.h.
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using pluginhost::ProcessorToEditorParamUpdateQueue;

constexpr int INSTANCES = 64;
constexpr int CHANGES = 32;

struct Change {
    std::int32_t index;
    double value;
};

std::vector<std::array<Change, CHANGES>> makeChanges(std::int32_t parameterCount)
{
    std::vector<std::array<Change, CHANGES>> changes(INSTANCES);
    std::uint32_t seed = 2024;
    for (auto& block : changes) {
        for (Change& change : block) {
            seed = seed * 1664525u + 1013904223u;
            change = {static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(parameterCount)),
                      (seed >> 16) / 65536.0};
        }
    }
    return changes;
}

struct PlainMedium {
    std::vector<double> values;
    std::vector<std::uint64_t> words;
    std::uint64_t summary = 0;
};

struct PlainSmall {
    std::array<double, 64> values{};
    std::uint64_t mask = 0;
};

template <class Queue, class Plain, class Record, class Clear>
void measure(benchmark::State& state, std::int32_t parameterCount, Record&& record, Clear&& clear)
{
    const auto changes = makeChanges(parameterCount);
    std::vector<std::unique_ptr<ProcessorToEditorParamUpdateQueue>> queues;
    std::vector<Plain> plains(INSTANCES);
    for (int instance = 0; instance < INSTANCES; ++instance) {
        queues.push_back(std::make_unique<Queue>());
        queues.back()->resize(parameterCount);
        clear(plains[static_cast<std::size_t>(instance)], true);
    }
    const auto ignore = [](void*, std::int32_t, double) {};
    bench::measurePaired(
        state, 1,
        [&] {
            for (int instance = 0; instance < INSTANCES; ++instance) {
                ProcessorToEditorParamUpdateQueue& queue = *queues[static_cast<std::size_t>(instance)];
                for (const Change& change : changes[static_cast<std::size_t>(instance)]) {
                    queue.set(change.index, change.value);
                }
                queue.publish();
            }
        },
        [&] {
            for (int instance = 0; instance < INSTANCES; ++instance) {
                Plain& plain = plains[static_cast<std::size_t>(instance)];
                for (const Change& change : changes[static_cast<std::size_t>(instance)]) {
                    record(plain, change);
                }
                benchmark::DoNotOptimize(plain);
            }
        },
        [&] {
            for (int instance = 0; instance < INSTANCES; ++instance) {
                queues[static_cast<std::size_t>(instance)]->consume(nullptr, ignore);
                clear(plains[static_cast<std::size_t>(instance)], false);
            }
        });
    state.SetItemsProcessed(state.iterations() * INSTANCES * CHANGES);
}

void medium(benchmark::State& state)
{
    constexpr std::int32_t PARAMETERS = 1000;
    measure<pluginhost::MediumProcessorToEditorParamUpdateQueue, PlainMedium>(
        state, PARAMETERS,
        [](PlainMedium& plain, const Change& change) {
            plain.values[static_cast<std::size_t>(change.index)] = change.value;
            plain.words[static_cast<std::size_t>(change.index / 64)] |= std::uint64_t{1} << (change.index % 64);
            plain.summary |= std::uint64_t{1} << (change.index / 64);
        },
        [](PlainMedium& plain, bool first) {
            if (first) {
                plain.values.assign(PARAMETERS, 0.0);
            }
            plain.words.assign((PARAMETERS + 63) / 64, 0);
            plain.summary = 0;
        });
}

void small(benchmark::State& state)
{
    measure<pluginhost::SmallProcessorToEditorParamUpdateQueue, PlainSmall>(
        state, 64,
        [](PlainSmall& plain, const Change& change) {
            plain.values[static_cast<std::size_t>(change.index)] = change.value;
            plain.mask |= std::uint64_t{1} << change.index;
        },
        [](PlainSmall& plain, bool) { plain.mask = 0; });
}

BENCHMARK(medium)->Name("MediumQueue_1000Parameters_32ChangesPerBlock")->MinTime(1.0)->UseRealTime();
BENCHMARK(small)->Name("SmallQueue_64Parameters_32ChangesPerBlock")->MinTime(1.0)->UseRealTime();

} // namespace

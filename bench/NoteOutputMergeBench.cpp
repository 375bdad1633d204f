// The note devices' frame merge of eight chain outputs of 64 events each over a block of 256 frames, beside a plain
// k-way merge by frame of the same outputs (each step takes the output whose next event has the lowest frame, the
// first such output on a tie), which gives the same order for outputs in frame order. Goal: within 1.5× of the
// k-way merge.
#include "engine/devices/NoteOutputMerge.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using engine::NoteEvent;
using Notes = engine::EventBuffer<NoteEvent>;

constexpr std::size_t OUTPUTS = 8;
constexpr std::uint16_t EVENTS = 64;
constexpr std::uint32_t FRAMES = 256;

/// Each output's events at random frames and sub-frame times, in frame order, as a note effect emits them.
std::vector<std::unique_ptr<Notes>> chainOutputs()
{
    std::mt19937 random(8064);
    std::uniform_int_distribution<std::int32_t> time(0, static_cast<std::int32_t>(FRAMES) * 256 - 1);
    std::vector<std::unique_ptr<Notes>> outputs;
    for (std::size_t output = 0; output < OUTPUTS; ++output) {
        std::vector<std::int32_t> times(EVENTS);
        for (std::int32_t& at : times) {
            at = time(random);
        }
        std::sort(times.begin(), times.end());
        auto events = std::make_unique<Notes>(EVENTS);
        for (std::uint16_t index = 0; index < EVENTS; ++index) {
            events->add(NoteEvent(times[index], index % 2 == 0 ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF,
                                  static_cast<std::int32_t>(output), 36 + index / 2, 0.7f));
        }
        outputs.push_back(std::move(events));
    }
    return outputs;
}

void frameMerge(benchmark::State& state)
{
    const auto outputs = chainOutputs();
    Notes into(OUTPUTS * EVENTS);
    for (auto _ : state) {
        kst::core::NoteOutputMerge merge;
        for (const auto& output : outputs) {
            merge.take(output.get());
        }
        into.clear();
        merge.mergeInto(into, FRAMES);
        benchmark::DoNotOptimize(into.getCount());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OUTPUTS * EVENTS);
}

/// The yardstick: positions on the stack, each step a scan of the outputs' next frames.
void kWayMerge(benchmark::State& state)
{
    const auto outputs = chainOutputs();
    Notes into(OUTPUTS * EVENTS);
    for (auto _ : state) {
        std::array<const Notes*, OUTPUTS> taken;
        for (std::size_t output = 0; output < OUTPUTS; ++output) {
            taken[output] = outputs[output].get();
        }
        std::array<std::uint16_t, OUTPUTS> positions{};
        into.clear();
        for (;;) {
            std::size_t best = OUTPUTS;
            std::int32_t bestFrame = static_cast<std::int32_t>(FRAMES);
            for (std::size_t output = 0; output < OUTPUTS; ++output) {
                if (positions[output] < taken[output]->getCount()) {
                    const std::int32_t frame = (*taken[output])[positions[output]].time >> 8;
                    if (frame < bestFrame) {
                        bestFrame = frame;
                        best = output;
                    }
                }
            }
            if (best == OUTPUTS) {
                break;
            }
            into.add((*taken[best])[positions[best]++]);
        }
        benchmark::DoNotOptimize(into.getCount());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OUTPUTS * EVENTS);
}

BENCHMARK(frameMerge);
BENCHMARK(kWayMerge);

} // namespace

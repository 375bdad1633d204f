// The front end lists many dummy MIDI ports in one message and removes them again: the reader adds the names, the
// provider's scan makes them known ports, then all are removed and the scan lets them go. Goal: linear in the
// names, 20,000 of them well under 100 ms for the whole round (it took seconds while each name was compared with
// every name listed before it).
#include "engine/midi/DummyMidiApi.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void addScanRemoveScan(benchmark::State& state)
{
    std::vector<base::core::String> names;
    for (std::int64_t index = 0; index < state.range(0); ++index) {
        names.emplace_back(("Port " + std::to_string(index)).c_str());
    }
    engine::MidiSystem::DummyMidiApi api;
    for (auto _ : state) {
        engine::MidiSystem::PortList removed;
        engine::MidiSystem::PortList added;
        api.addPortNames(true, names);
        api.updatePorts(removed, added);
        api.removePortNames(true, names);
        api.updatePorts(removed, added);
        benchmark::DoNotOptimize(added.size() + removed.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(addScanRemoveScan)->RangeMultiplier(4)->Range(1250, 20000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace

// Process-function dispatch: the cost of one call of a processor's cached choice, as the audio thread makes it
// for every processor in every block. The processor does nothing, so the figure is the dispatch alone.
#include "engine/graph/Processor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class EmptyProcessor final : public engine::FixedPortsProcessor<EmptyProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;

    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &EmptyProcessor::process);
    }

    void process(const engine::Context*) {}
};

void processFunctionDispatch(benchmark::State& state)
{
    const auto processor = std::make_unique<EmptyProcessor>();
    processor->refreshProcessFunc();
    const engine::Context context;
    const engine::ProcessableAndProcessFunc* choice = &processor->getProcessFunc();
    for (auto _ : state) {
        // The choice is read from memory on every call, as the audio thread reads it.
        benchmark::DoNotOptimize(choice);
        (*choice)(&context);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(processFunctionDispatch);

// The start-up cost of the document schema: registering the core modules into a fresh model, and the
// configuration modules into a model that holds the core modules already, per class in time and in heap bytes
// (counter heapBytesPerClass), beside the protocol module's registration as the yardstick. Only the registration
// is timed; building and destroying the model and registering what the modules need first are not.
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"

#include "orrery/client/OrreryProtocolModule.h"

#include "orrery/core/Model.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

/// prepare: what the model holds before the timed registration.
template <typename Register>
void registration(benchmark::State& state, std::size_t classCount, Register registerModules,
                  void (*prepare)(orrery::core::Model& model) = nullptr)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
        if (prepare) {
            prepare(*model);
        }
        {
            const engine::tests::AllocationCounter counter;
            state.ResumeTiming();
            registerModules(*model);
            state.PauseTiming();
            bytes = counter.getBytes();
        }
        model = nullptr;
        state.ResumeTiming();
    }
    state.counters["classes"] = static_cast<double>(classCount);
    state.counters["heapBytesPerClass"] = static_cast<double>(bytes) / static_cast<double>(classCount);
    state.counters["timePerClass"] = benchmark::Counter(static_cast<double>(classCount),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_RegisterCoreModules(benchmark::State& state)
{
    registration(state, kst::core::KestrelCoreModule::CLASS_COUNT, &kst::core::registerKestrelCoreModule);
}
BENCHMARK(BM_RegisterCoreModules)->Unit(benchmark::kMillisecond);

void BM_RegisterConfigurationModules(benchmark::State& state)
{
    registration(state,
                 kst::engine_configuration::KestrelEngineConfigurationModule::CLASS_COUNT +
                     kst::preferences::KestrelPreferencesModule::CLASS_COUNT,
                 &kst::engine_configuration::registerKestrelEngineConfigurationModule,
                 &kst::core::registerKestrelCoreModule);
}
BENCHMARK(BM_RegisterConfigurationModules)->Unit(benchmark::kMillisecond);

void BM_RegisterProtocolModule(benchmark::State& state)
{
    registration(state, orrery::protocol::OrreryProtocolModule::CLASS_COUNT,
                 [](orrery::core::Model& model) { orrery::protocol::OrreryProtocolModule::registerIn(model); });
}
BENCHMARK(BM_RegisterProtocolModule)->Unit(benchmark::kMillisecond);

} // namespace

// The start-up cost of the document schema: registering the core modules into a fresh model, and the
// configuration modules and the common atoms each into a model that holds the core modules (and for the common
// atoms the Quench properties) already, per class in time and in heap bytes (counter heapBytesPerClass), beside
// the protocol module's registration as the yardstick. Only the registration is timed; building and destroying the
// model and registering what the modules need first are not. The paired benchmarks register a module and the
// protocol module in turn within each iteration, so that a loaded machine weighs on both alike, and report the
// module's thread CPU time per class over the protocol module's (perClassRatio).
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/quench/QuenchModule.h"

#include "orrery/client/OrreryProtocolModule.h"

#include "orrery/core/Model.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <ctime>

namespace {

/// The configuration module registers the preferences module that it needs.
constexpr std::size_t CONFIGURATION_CLASS_COUNT =
    kst::engine_configuration::KestrelEngineConfigurationModule::CLASS_COUNT +
    kst::preferences::KestrelPreferencesModule::CLASS_COUNT;

/// What the common atoms use: the core modules and the Quench properties.
void registerCommonAtomsImports(orrery::core::Model& model)
{
    kst::core::registerKestrelCoreModule(model);
    quench::registerQuenchModule(model);
}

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
    registration(state, CONFIGURATION_CLASS_COUNT, &kst::engine_configuration::registerKestrelEngineConfigurationModule,
                 &kst::core::registerKestrelCoreModule);
}
BENCHMARK(BM_RegisterConfigurationModules)->Unit(benchmark::kMillisecond);

void BM_RegisterCommonAtomsModule(benchmark::State& state)
{
    registration(state, kst::common_atoms::KestrelCommonAtomsModule::CLASS_COUNT,
                 &kst::common_atoms::registerKestrelCommonAtomsModule, &registerCommonAtomsImports);
}
BENCHMARK(BM_RegisterCommonAtomsModule)->Unit(benchmark::kMillisecond);

void BM_RegisterProtocolModule(benchmark::State& state)
{
    registration(state, orrery::protocol::OrreryProtocolModule::CLASS_COUNT,
                 [](orrery::core::Model& model) { orrery::protocol::OrreryProtocolModule::registerIn(model); });
}
BENCHMARK(BM_RegisterProtocolModule)->Unit(benchmark::kMillisecond);

/// The calling thread's CPU time in seconds, which the other processes of a loaded machine do not stretch.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// The thread's CPU seconds that registerModules takes on a fresh model that prepare filled first.
template <typename Register>
double registrationSeconds(Register registerModules, void (*prepare)(orrery::core::Model& model))
{
    base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    if (prepare) {
        prepare(*model);
    }
    const double start = threadSeconds();
    registerModules(*model);
    return threadSeconds() - start;
}

/// The iteration time is the two registrations' thread CPU time together; the counters give each per class and
/// their ratio.
template <typename Register>
void pairedWithProtocol(benchmark::State& state, std::size_t classCount, Register registerModules,
                        void (*prepare)(orrery::core::Model& model) = nullptr)
{
    const auto registerProtocol = [](orrery::core::Model& model) {
        orrery::protocol::OrreryProtocolModule::registerIn(model);
    };
    double moduleSeconds = 0.0;
    double protocolSeconds = 0.0;
    for (auto _ : state) {
        const double module = registrationSeconds(registerModules, prepare);
        const double protocol = registrationSeconds(registerProtocol, nullptr);
        moduleSeconds += module;
        protocolSeconds += protocol;
        state.SetIterationTime(module + protocol);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double modulePerClass = moduleSeconds / iterations / static_cast<double>(classCount);
    const double protocolPerClass =
        protocolSeconds / iterations / static_cast<double>(orrery::protocol::OrreryProtocolModule::CLASS_COUNT);
    state.counters["moduleUsPerClass"] = modulePerClass * 1e6;
    state.counters["protocolUsPerClass"] = protocolPerClass * 1e6;
    state.counters["perClassRatio"] = modulePerClass / protocolPerClass;
}

void BM_CoreAgainstProtocolPerClass(benchmark::State& state)
{
    pairedWithProtocol(state, kst::core::KestrelCoreModule::CLASS_COUNT, &kst::core::registerKestrelCoreModule);
}
BENCHMARK(BM_CoreAgainstProtocolPerClass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConfigurationAgainstProtocolPerClass(benchmark::State& state)
{
    pairedWithProtocol(state, CONFIGURATION_CLASS_COUNT,
                       &kst::engine_configuration::registerKestrelEngineConfigurationModule,
                       &kst::core::registerKestrelCoreModule);
}
BENCHMARK(BM_ConfigurationAgainstProtocolPerClass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommonAtomsAgainstProtocolPerClass(benchmark::State& state)
{
    pairedWithProtocol(state, kst::common_atoms::KestrelCommonAtomsModule::CLASS_COUNT,
                       &kst::common_atoms::registerKestrelCommonAtomsModule, &registerCommonAtomsImports);
}
BENCHMARK(BM_CommonAtomsAgainstProtocolPerClass)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

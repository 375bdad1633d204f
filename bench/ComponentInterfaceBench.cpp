// A compiled component's first voice made and dropped: createInstance and the destruction of a component with a
// 256-byte instance and 64-byte mono state, beside the bare work it wraps done by hand in the same run (two
// posix_memalign blocks, their memset, direct calls of the same four entry points, two frees). Goal: within 1.3×.
// The entry points are C functions of this file that touch their block, as compiled code would.
#include "quench/ComponentInterface.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint64_t INSTANCE_SIZE = 256;
constexpr std::uint64_t MONO_SIZE = 64;
constexpr std::size_t ALIGNMENT = 32;
constexpr int BATCH_CALLS = 64;

} // namespace

extern "C" {

[[gnu::noinline]] void benchMonoConstructor(void* mono)
{
    static_cast<std::uint32_t*>(mono)[0] = 1;
}

[[gnu::noinline]] void benchConstructor(void* instance, void* mono)
{
    static_cast<void**>(instance)[0] = mono;
}

[[gnu::noinline]] void benchDestructor(void* instance)
{
    benchmark::DoNotOptimize(static_cast<void**>(instance)[0]);
}

[[gnu::noinline]] void benchMonoDestructor(void* mono)
{
    benchmark::DoNotOptimize(static_cast<std::uint32_t*>(mono)[0]);
}
}

namespace {

using quench::ComponentInterface;

base::core::SmartPtr<ComponentInterface> makePrototype()
{
    const base::core::SmartPtr<ComponentInterface::Descriptor> descriptor(new ComponentInterface::Descriptor());
    descriptor->instanceSize = INSTANCE_SIZE;
    descriptor->monoSize = MONO_SIZE;
    descriptor->constructor = &benchConstructor;
    descriptor->destructor = &benchDestructor;
    descriptor->monoConstructor = &benchMonoConstructor;
    descriptor->monoDestructor = &benchMonoDestructor;
    return new ComponentInterface(descriptor);
}

void* zeroedBlock(std::size_t size)
{
    void* block = nullptr;
    if (posix_memalign(&block, ALIGNMENT, size) != 0) {
        std::abort();
    }
    std::memset(block, 0, size);
    return block;
}

void byHand()
{
    void* instance = zeroedBlock(INSTANCE_SIZE);
    void* mono = zeroedBlock(MONO_SIZE);
    benchMonoConstructor(mono);
    benchConstructor(instance, mono);
    benchmark::DoNotOptimize(instance);
    benchDestructor(instance);
    std::free(instance);
    benchMonoDestructor(mono);
    std::free(mono);
}

void createAndDrop(const ComponentInterface& prototype)
{
    const base::core::SmartPtr<ComponentInterface> instance = ComponentInterface::createInstance(prototype);
    benchmark::DoNotOptimize(instance.get());
}

void BM_CreateInstanceAndDrop(benchmark::State& state)
{
    const base::core::SmartPtr<ComponentInterface> prototype = makePrototype();
    bench::measurePaired(state, BATCH_CALLS, [&prototype] { createAndDrop(*prototype); }, byHand);
}
BENCHMARK(BM_CreateInstanceAndDrop);

void BM_CreateInstanceAndDropAlone(benchmark::State& state)
{
    const base::core::SmartPtr<ComponentInterface> prototype = makePrototype();
    bench::measureAlone(state, [&prototype] { createAndDrop(*prototype); });
}
BENCHMARK(BM_CreateInstanceAndDropAlone);

void BM_ByHandAlone(benchmark::State& state)
{
    bench::measureAlone(state, byHand);
}
BENCHMARK(BM_ByHandAlone);

} // namespace

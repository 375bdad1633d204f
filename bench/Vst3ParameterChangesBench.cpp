// One block's parameter changes for a VST 3 plug-in, as the host makes them: 64 parameters of 4 points each
// added through IParameterChanges, read back in index order through the queues and cleared into the pool,
// against the yardstick of the same (id, offset, value) records written into a preallocated plain array and
// read back. Goal: within twice the yardstick. Both read every value into a sum that is kept.
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 PARAMETERS = 64;
constexpr int32 POINTS = 4;

void parameterChanges(benchmark::State& state)
{
    auto* list = new pluginhost::Vst3ParameterChanges;
    IParameterChanges* changes = list;
    for (auto _ : state) {
        for (int32 point = 0; point < POINTS; ++point) {
            for (int32 parameter = 0; parameter < PARAMETERS; ++parameter) {
                int32 index = 0;
                int32 pointIndex = 0;
                changes->addParameterData(static_cast<ParamID>(parameter), index)
                    ->addPoint(point * 16, parameter * 0.01 + point, pointIndex);
            }
        }
        double sum = 0;
        const int32 count = changes->getParameterCount();
        for (int32 index = 0; index < count; ++index) {
            IParamValueQueue* queue = changes->getParameterData(index);
            const int32 points = queue->getPointCount();
            for (int32 point = 0; point < points; ++point) {
                int32 offset = 0;
                ParamValue value = 0;
                queue->getPoint(point, offset, value);
                sum += value + offset + queue->getParameterId();
            }
        }
        benchmark::DoNotOptimize(sum);
        list->clear();
    }
    list->release();
    state.SetItemsProcessed(state.iterations() * PARAMETERS * POINTS);
}

struct Record {
    ParamID id;
    int32 offset;
    ParamValue value;
};

void plainArray(benchmark::State& state)
{
    std::array<Record, PARAMETERS * POINTS> records;
    for (auto _ : state) {
        std::size_t count = 0;
        for (int32 point = 0; point < POINTS; ++point) {
            for (int32 parameter = 0; parameter < PARAMETERS; ++parameter) {
                records[count++] = {static_cast<ParamID>(parameter), point * 16, parameter * 0.01 + point};
            }
        }
        benchmark::DoNotOptimize(records.data());
        double sum = 0;
        for (std::size_t index = 0; index < count; ++index) {
            sum += records[index].value + records[index].offset + records[index].id;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * PARAMETERS * POINTS);
}

BENCHMARK(parameterChanges);
BENCHMARK(plainArray);

} // namespace

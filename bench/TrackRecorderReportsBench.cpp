// The track recorders' clip extensions during a recording, each replacing its recorder's pending one, recorded
// into one client's reduction buffer and taken as one request, beside as many reduced double changes through the
// same kind of buffer. Goal: the extensions within 2× of the changes, so that a replacement never scans the
// pending requests.
#include "engine/recording/RecordingRecords.h"
#include "engine/recording/TrackRecorder.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TimeRange.h"

#include "orrery/client/ProtocolReductionBuffer.h"
#include "orrery/client/tests/TestClientOrServer.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using base::core::SmartPtr;
using orrery::protocol::ProtocolReductionBuffer;

constexpr int OBJECT_COUNT = 1000;
constexpr int CALLS_PER_OBJECT = 100;

using CoreEnd = orrery::protocol::TestClientOrServer<kst::core::KestrelCoreModule>;

/// OBJECT_COUNT objects of the class, numbered from 1, each called CALLS_PER_OBJECT times in rounds with a
/// growing beat through one reduction buffer, which is then taken as one request.
template <typename T, typename Call>
void recordAndTake(benchmark::State& state, const char* className, Call call)
{
    CoreEnd end;
    const SmartPtr<ProtocolReductionBuffer> buffer = base::core::makeSmart<ProtocolReductionBuffer>(end);
    const orrery::core::tests::OneRecorderDirectory directory(*buffer);
    std::vector<SmartPtr<T>> objects;
    for (int index = 0; index < OBJECT_COUNT; ++index) {
        SmartPtr<orrery::core::ModelObject> object(
            end.getModel().getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        object->setObjectId(index + 1);
        objects.emplace_back(&dynamic_cast<T&>(*object));
    }
    double beat = 0.0;
    for (auto _ : state) {
        for (int round = 0; round < CALLS_PER_OBJECT; ++round) {
            beat += 0.25;
            for (const SmartPtr<T>& object : objects) {
                call(*object, beat);
            }
        }
        benchmark::DoNotOptimize(buffer->takeRequest(nullptr));
    }
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT * CALLS_PER_OBJECT);
}

void recordClipExtensionsAndTake(benchmark::State& state)
{
    kst::core::installRecordingRecords();
    recordAndTake<kst::core::TrackRecorder>(state, "track_recorder", [](kst::core::TrackRecorder& recorder, double beat) {
        recorder.extendRecordingClip(beat);
    });
}
BENCHMARK(recordClipExtensionsAndTake)->Unit(benchmark::kMillisecond);

/// The yardstick: the same number of reduced double changes over as many objects.
void recordDoubleChangesAndTake(benchmark::State& state)
{
    recordAndTake<kst::core::TimeRange>(state, "time_range",
                                        [](kst::core::TimeRange& range, double beat) { range.setStartAndReport(beat); });
}
BENCHMARK(recordDoubleChangesAndTake)->Unit(benchmark::kMillisecond);

} // namespace

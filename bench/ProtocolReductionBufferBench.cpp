// A burst of engine changes, as automation playback makes them, recorded through the generated setters into one
// client's reduction buffer and taken as one request. Goal: over 5 million changes per second.
#include "orrery/client/ProtocolReductionBuffer.h"
#include "orrery/client/tests/TestClientOrServer.h"
#include "orrery/client/tests/replica/ReplicaBoardModule.h"
#include "orrery/client/tests/replica/Board.h"

#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using base::core::SmartPtr;
using orrery::client::replica::Board;
using orrery::client::replica::BoardClass;
using orrery::protocol::ProtocolReductionBuffer;

constexpr int OBJECT_COUNT = 1000;
constexpr int CHANGES_PER_OBJECT = 100;

/// Every object gets CHANGES_PER_OBJECT changes, alternating between an int32 and a double attribute, so that
/// 2,000 keys stay pending until the take.
void recordBurstAndTake(benchmark::State& state)
{
    orrery::protocol::TestClientOrServer<orrery::client::replica::ReplicaBoardModule> end;
    const SmartPtr<ProtocolReductionBuffer> buffer = base::core::makeSmart<ProtocolReductionBuffer>(end);
    const orrery::core::tests::OneRecorderDirectory directory(*buffer);
    std::vector<SmartPtr<Board>> boards;
    for (int index = 0; index < OBJECT_COUNT; ++index) {
        boards.push_back(BoardClass::newDefaultInstance(end.getModule()));
        boards.back()->setObjectId(index + 1);
    }
    std::int32_t value = 0;
    for (auto _ : state) {
        for (int round = 0; round < CHANGES_PER_OBJECT; ++round) {
            ++value;
            for (const SmartPtr<Board>& board : boards) {
                if (round % 2 == 0) {
                    board->setCountAndReport(value);
                } else {
                    board->setLevelAndReport(value * 0.5);
                }
            }
        }
        benchmark::DoNotOptimize(buffer->takeRequest(nullptr));
    }
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT * CHANGES_PER_OBJECT);
}
BENCHMARK(recordBurstAndTake)->Unit(benchmark::kMillisecond);

} // namespace

// An audio port observer on a stereo port of 256 frames beside a plain loop of the same sums, peaks and
// decimated stores (goal: within 1.5×); a data array of 8,191 floats emitted by one node and received by the next
// in one block beside two memcpy of its bytes (goal: within 2×). Each pair is timed in turns in one benchmark
// (bench/PairedRatio.h); between pairs the document side hands the arrays round as it would.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/DataArrayComponent.h"
#include "engine/analysis/DataArrayComponentNode.h"
#include "engine/routing/PortObserverNodes.h"
#include "engine/routing/tests/PortObserverTestNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/NodeManager.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr int BATCH = 64;

using kst::core::tests::OutportsNode;
using kst::core::tests::RecordHelper;

engine::Context blockContext()
{
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    return context;
}

/// What the observer does for a stereo block, written plainly.
struct PlainObserver {
    // The record is laid out as four floats in bytes 0 to 15, the ring position in bytes 16 and
    // 17, and a ring of 1,024 signed bytes from byte 18. decimation and index carry over from call
    // to call, so the ring continues across blocks.
    void run()
    {
        const float* samples = buffer->getSamples();
        float sums[2] = {};
        float peaks[2] = {};
        for (std::uint32_t k = 0; k < 2 * FRAMES; ++k) {
            // Samples are interleaved, so the lowest bit of k picks the channel: even places are
            // the first channel, odd ones the second.
            sums[k & 1] += samples[k];
            peaks[k & 1] = std::max(peaks[k & 1], samples[k]);
        }
        const float figures[4] = {sums[0] / FRAMES, sums[1] / FRAMES, peaks[0], peaks[1]};
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            // decimation counts the frames left until the next store. From 0, the first block
            // stores at frames 0, 100 and 200 and ends with 300 - 256 = 44, so the next block
            // stores at 44, 144 and 244. The spacing stays 100 frames whatever the block length.
            if (decimation <= 0) {
                // The position moves on before the store, so the first sample goes to slot 1, and
                // slot 0 is filled after the wrap from 1023. The highest byte written is 18 + 1023
                // = 1041, inside the 1,043 of the record.
                index = index + 1 < 1024 ? index + 1 : 0;
                // The clamp keeps the value within a signed byte, so the cast is defined for loud
                // samples too; 0.5 becomes 63.5 and is cut to 63. The ring takes the first channel
                // only.
                const float scaled = std::clamp(127.0f * samples[2 * frame], -128.0f, 127.0f);
                record[18 + index] = static_cast<std::byte>(static_cast<std::int8_t>(scaled));
                decimation += 100;
            }
            --decimation;
        }
        std::memcpy(record.data(), figures, sizeof(figures));
        std::memcpy(record.data() + 16, &index, sizeof(index));
        // Makes the compiler treat the record as read, so that it can't drop the stores.
        benchmark::ClobberMemory();
    }

    // Borrowed, not owned: the port must outlive this struct. It comes first because the benchmark
    // initialises the struct with the buffer alone and leaves the rest to their defaults.
    const engine::AudioBuffer* buffer;
    std::array<std::byte, 1043> record{};
    std::int64_t decimation = 0;
    std::uint16_t index = 0;
};

void stereoAudioObserverBesidePlainLoop(benchmark::State& state)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    engine::AudioOutport port(FRAMES, 2);
    for (std::uint32_t k = 0; k < 2 * FRAMES; ++k) {
        port.getBuffer()->getSamples()[k] = std::sin(0.013f * static_cast<float>(k));
    }
    port.getBuffer()->setStride(2);
    OutportsNode observed({&port});
    std::array<std::byte, kst::core::AudioPortObserverNode::RECORD_BYTES> record{};
    kst::core::AudioPortObserverNode observer(nullptr, &observed, 0, new RecordHelper(record.data()));
    const engine::Context context = blockContext();
    // Reads the very buffer that the observer watches, so both sides work on the same samples.
    PlainObserver plain{port.getBuffer()};
    bench::measurePaired(
        state, BATCH,
        [&] {
            observer.observe(&context);
            benchmark::ClobberMemory();
        },
        [&] { plain.run(); });
}
BENCHMARK(stereoAudioObserverBesidePlainLoop);

void dataArrayRoundBesideTwoCopies(benchmark::State& state)
{
    using kst::common_atoms::DataArrayComponent;
    using kst::common_atoms::DataArrayComponentNode;
    base::core::createFixedBlockPools();
    // This switch and the running manager below are static state, not part of this function's
    // objects; both are put back at the end.
    kst::core::NodeManager::setNodeEditsEnabled(true);
    const base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    kst::core::registerKestrelCoreModule(*model);
    kst::common_atoms::registerKestrelCommonAtomsModule(*model);
    kst::core::installAnalysisNodeFactories();
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    kst::core::NodeManager manager;
    kst::core::NodeManager::setRunning(&manager);
    constexpr std::uint32_t FLOATS = DataArrayComponentNode::MAX_FLOATS;
    std::vector<float> array(FLOATS);
    for (std::uint32_t k = 0; k < FLOATS; ++k) {
        array[k] = static_cast<float>(k);
    }
    const auto make = [&] {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            model->getClass(base::core::String("kestrel_common_atoms.data_array_component"))->newInstance());
        object->initializeProperties();
        dynamic_cast<DataArrayComponent&>(*object).setDataSizeAndReport(static_cast<std::int32_t>(FLOATS));
        dynamic_cast<DataArrayComponent&>(*object).setData(array);
        return object;
    };
    auto a = make();
    auto b = make();
    auto& sender = dynamic_cast<DataArrayComponent&>(*a);
    auto& receiver = dynamic_cast<DataArrayComponent&>(*b);
    DataArrayComponentNode* nodes[2] = {};
    // One document edit and its arrival at the nodes: the edit runs in a batch while the manager
    // is current, the batch is published, and it is applied once that scope has closed. Node
    // creation, the hand-over between pairs and the teardown all go through here.
    const auto inBatch = [&](auto edit) {
        {
            const kst::core::NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            edit();
            manager.publishBatch();
        }
        manager.applyPublishedBatchesRtSafe();
    };
    inBatch([&] {
        nodes[0] = sender.createNode<DataArrayComponentNode>();
        nodes[1] = receiver.createNode<DataArrayComponentNode>();
    });
    nodes[1]->connectInport(0, nodes[0]->getOutport(0));
    const engine::Context context = blockContext();
    std::vector<float> first(FLOATS);
    std::vector<float> second(FLOATS);
    bench::measurePaired(
        state, 1,
        [&] {
            // The sender runs first, so the receiver finds the array in the same block; the other
            // way round it would come a block late.
            nodes[0]->process(&context);
            nodes[1]->process(&context);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(first.data(), array.data(), FLOATS * sizeof(float));
            // Copies from first, not from array, so the second copy depends on the first, as the
            // receiver depends on the sender.
            std::memcpy(second.data(), first.data(), FLOATS * sizeof(float));
            benchmark::ClobberMemory();
        },
        [&] {
            // The arrival reaches B's component and comes back as B's array; A's array changes again.
            inBatch([&] {
                manager.deliverComponentMessages();
                // array is also the source of the plain copies, so both sides move the same
                // contents in the next pair.
                array[0] += 1.0f;
                sender.setData(array);
            });
        });
    // Read while the receiver's component still exists. Anything but 0 means that some rounds did
    // not carry their array through, and the ratio has to be read with that in mind.
    state.counters["dropped"] = static_cast<double>(nodes[1]->getDroppedArrivalCount());
    inBatch([&] {
        a.reset();
        b.reset();
    });
    manager.deliverComponentMessages();
    manager.deliverComponentMessages();
    // The manager is a local object, so the static pointer to it is cleared before it goes out of
    // scope.
    kst::core::NodeManager::setRunning(nullptr);
    kst::core::NodeManager::setNodeEditsEnabled(false);
}
BENCHMARK(dataArrayRoundBesideTwoCopies);

} // namespace

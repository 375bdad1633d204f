// Data arrays and port observers under load (TSan): the document thread stores "data" on component A 300 times,
// every value again included, and delivers what the nodes sent, while an audio thread applies the batches between
// blocks, runs A's node into B's and 64 audio observers over ports it writes. B's component ends with A's last
// array, nothing arriving is dropped, and the audio thread makes no heap call.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/DataArrayComponent.h"
#include "engine/analysis/DataArrayComponentNode.h"
#include "engine/routing/PortObserverNodes.h"
#include "engine/routing/tests/PortObserverTestNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/NodeManager.h"
#include "engine/node/SharedMemorySlotHolder.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::core {
namespace {

constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
constexpr std::uint32_t OBSERVERS = 64;
constexpr std::int32_t FLOATS = 16;

using tests::OutportsNode;
using tests::RecordHelper;

std::vector<float> arrayOf(int edit)
{
    std::vector<float> values(FLOATS);
    for (std::int32_t k = 0; k < FLOATS; ++k) {
        values[static_cast<std::size_t>(k)] = static_cast<float>(edit) + 0.01f * static_cast<float>(k);
    }
    return values;
}

TEST(PortObserverConcurrencyTest, ArraysRoundTripAndObserversPublishWhileTheDocumentEdits)
{
    static std::once_flag pools;
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    const node_test::NodeEditsEnabled edits;
    const base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    registerKestrelCoreModule(*model);
    common_atoms::registerKestrelCommonAtomsModule(*model);
    installAnalysisNodeFactories();
    const engine::tests::TestEngine engine(BLOCK, 48000.0);
    NodeManager manager;
    NodeManager::setRunning(&manager);

    const auto make = [&](const std::vector<float>& data) {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            model->getClass(base::core::String("kestrel_common_atoms.data_array_component"))->newInstance());
        object->initializeProperties();
        auto& component = dynamic_cast<common_atoms::DataArrayComponent&>(*object);
        component.setDataSizeAndReport(FLOATS);
        component.setData(data);
        return object;
    };
    auto a = make({});
    auto b = make(arrayOf(-1));
    auto& arrays = dynamic_cast<common_atoms::DataArrayComponent&>(*a);
    auto& received = dynamic_cast<common_atoms::DataArrayComponent&>(*b);
    common_atoms::DataArrayComponentNode* nodes[2] = {};
    {
        const NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        nodes[0] = arrays.createNode<common_atoms::DataArrayComponentNode>();
        nodes[1] = received.createNode<common_atoms::DataArrayComponentNode>();
        manager.publishBatch();
    }

    std::vector<std::unique_ptr<engine::AudioOutport>> ports;
    std::vector<std::unique_ptr<OutportsNode>> observed;
    std::vector<std::array<std::byte, AudioPortObserverNode::RECORD_BYTES>> records(OBSERVERS);
    std::vector<std::unique_ptr<AudioPortObserverNode>> observers;
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        ports.push_back(std::make_unique<engine::AudioOutport>(BLOCK, k % 2 == 0 ? 1 : 2));
        observed.push_back(std::make_unique<OutportsNode>(std::vector<engine::Outport*>{ports.back().get()}));
        observers.push_back(std::make_unique<AudioPortObserverNode>(nullptr, observed.back().get(), 0,
                                                                    new RecordHelper(records[k].data())));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<std::size_t> allocations{0};
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        bool connected = false;
        std::uint32_t frame = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const engine::tests::AllocationCounter counter;
            applied.fetch_add(static_cast<int>(manager.applyPublishedBatchesRtSafe()), std::memory_order_release);
            if (!connected && applied.load(std::memory_order_relaxed) > 0) {
                nodes[1]->connectInport(0, nodes[0]->getOutport(0));
                connected = true;
            }
            if (connected) {
                nodes[0]->runIfChosen(&context);
                nodes[1]->runIfChosen(&context);
            }
            for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
                engine::AudioBuffer& buffer = *ports[k]->getBuffer();
                const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
                for (std::uint32_t i = 0; i < BLOCK * channels; ++i) {
                    buffer.getSamples()[i] = std::sin(0.01f * static_cast<float>(frame + i + k));
                }
                buffer.setStride(static_cast<std::int32_t>(channels));
                observers[k]->observe(&context);
            }
            frame += BLOCK;
            allocations.fetch_add(counter.getCount(), std::memory_order_relaxed);
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            arrays.setData(arrayOf(edit % 5 == 0 ? edit - 1 : edit));
            manager.deliverComponentMessages();
            manager.publishBatch();
        }
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
        // Some blocks for A to emit and B to hand it on.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last arrival reaches B's component.
    for (int round = 0; round < 50; ++round) {
        const NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        manager.deliverComponentMessages();
        manager.publishBatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    manager.applyPublishedBatchesRtSafe();

    EXPECT_EQ(received.getData(), arrayOf(EDITS % 5 == 0 ? EDITS - 1 : EDITS));
    EXPECT_EQ(nodes[1]->getDroppedArrivalCount(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        float figures[4];
        std::memcpy(figures, records[k].data(), sizeof(figures));
        for (const float figure : figures) {
            EXPECT_TRUE(std::isfinite(figure) && std::fabs(figure) <= 1.0f) << k;
        }
    }

    observers.clear();
    {
        const NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        a.reset();
        b.reset();
        manager.publishBatch();
    }
    manager.applyPublishedBatchesRtSafe();
    manager.deliverComponentMessages();
    manager.deliverComponentMessages();
    NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::core

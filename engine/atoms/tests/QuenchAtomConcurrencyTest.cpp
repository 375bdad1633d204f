// The Quench atom's node across its threads: the document thread has programs compiled on the JIT pool's workers
// (several at once, so compiles end while it delivers), makes every instance and posts them, and now and then new
// processors for another voice count; an audio thread applies the messages between blocks and runs every voice,
// without a heap allocation; what the node lets go is destroyed on the document thread. The sanitizer builds
// watch the hand-overs.
#include "engine/atoms/QuenchAtomNode.h"
#include "engine/atoms/QuenchAtomProcessor.h"
#include "engine/atoms/tests/QuenchAtomFixtures.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/RetiredProcessors.h"

#include "quench/ComponentInterface.h"
#include "quench/Jit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using quench::ComponentInterface;

/// Node messages from the document thread to the audio thread, in order; one writer, one reader.
class MessageRing {
public:
    struct Message {
        std::uint32_t id;
        engine::Arguments* arguments;
    };

    /// Document thread; spins while the ring is full.
    void post(std::uint32_t id, engine::Arguments* arguments)
    {
        const std::uint32_t write = mWrite.load(std::memory_order_relaxed);
        while (write - mRead.load(std::memory_order_acquire) == CAPACITY) {
            std::this_thread::yield();
        }
        mMessages[write % CAPACITY] = {id, arguments};
        mWrite.store(write + 1, std::memory_order_release);
    }

    /// Audio thread: applies every message posted so far to node, deleting each record (pool blocks).
    void apply(core::AbstractAtomNode& node)
    {
        const std::uint32_t write = mWrite.load(std::memory_order_acquire);
        std::uint32_t read = mRead.load(std::memory_order_relaxed);
        for (; read != write; ++read) {
            const Message& message = mMessages[read % CAPACITY];
            node.handleMessage(message.id, message.arguments);
            delete message.arguments;
        }
        mRead.store(read, std::memory_order_release);
    }

    bool empty() const noexcept
    {
        return mRead.load(std::memory_order_acquire) == mWrite.load(std::memory_order_acquire);
    }

private:
    static constexpr std::uint32_t CAPACITY = 64;
    std::array<Message, CAPACITY> mMessages{};
    std::atomic<std::uint32_t> mWrite{0};
    std::atomic<std::uint32_t> mRead{0};
};

core::ProcessorsArguments* processorsFor(std::uint32_t voices)
{
    const auto& creator = engine::ProcessorCreatorSingleton<QuenchAtomProcessor>::instance();
    const std::int32_t outport = 0;
    auto* description = new core::ProcessorDescription();
    description->outportKinds = core::PortKinds(&outport, 1);
    description->creator = &creator;
    auto* processors = new core::ProcessorList();
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        processors->push_back(creator.create(description->portLayout(), {static_cast<std::int32_t>(voices),
                                                                         static_cast<std::int32_t>(voice)}));
    }
    return new core::ProcessorsArguments(description, processors);
}

QuenchInstancesArguments* instancesFor(const ComponentInterface& component, std::uint32_t voices)
{
    SmartPtr<QuenchInstanceList> list(new QuenchInstanceList());
    list->hasMonoState = component.getDescriptor().monoSize != 0;
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        list->instances.push_back(voice == 0 ? ComponentInterface::createInstance(component)
                                             : ComponentInterface::createVoice(*list->instances.front()));
    }
    return new QuenchInstancesArguments(list);
}

TEST(QuenchAtomConcurrencyTest, CompilesEndWhileInstancesAreDeliveredToEightVoicesWhoseCountChanges)
{
    constexpr int PROGRAMS = 12;
    constexpr int AT_ONCE = 3;
    const std::uint32_t voiceCounts[] = {8, 3, 1, 8};
    engine::tests::ProcessorHarness harness({test::QUENCH_RATE, static_cast<std::uint32_t>(test::QUENCH_FRAMES), 0});
    QuenchAtomNode node(nullptr);
    node.setVoiceCount(8);
    MessageRing ring;
    ring.post(core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsFor(8));

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> audioAllocations{0};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        const engine::tests::AllocationCounter allocations;
        while (!stop.load(std::memory_order_acquire) || !ring.empty()) {
            ring.apply(node);
            node.refreshProcessFunc();
            node.runIfChosen(&harness.getContext());
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        audioAllocations = allocations.getCount();
    });

    // The programs differ in their text alone, so the pool compiles each anew.
    const test::QuenchPorts ports{{}, {quench::JitPort{0, 1, 0, false}}};
    std::vector<SmartPtr<quench::JitTask>> running;
    std::uint32_t voices = 8;
    int asked = 0;
    for (int delivered = 0; delivered < PROGRAMS; ++delivered) {
        while (asked < PROGRAMS && asked - delivered < AT_ONCE) {
            quench::JitProgram program = test::quenchProgram("shared", ports, true);
            program.llvmIr += "\n; program " + std::to_string(asked++) + "\n";
            quench::Jit::Lookup lookup = test::quenchTestJit().getOrCompile(program);
            ASSERT_NE(lookup.task, nullptr);
            running.push_back(lookup.task);
        }
        SmartPtr<quench::JitTask> task = running.front();
        running.erase(running.begin());
        ASSERT_EQ(task->wait(), quench::JitTask::COMPILED) << task->getErrorText();
        if (delivered % 3 == 2) {
            voices = voiceCounts[(delivered / 3) % std::size(voiceCounts)];
            auto* count = new engine::Arguments();
            count->addInt32(static_cast<std::int32_t>(voices));
            ring.post(core::ComponentNode::VOICE_COUNT_MESSAGE, count);
            ring.post(core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsFor(voices));
        }
        ring.post(QuenchAtomNode::INSTALL_MESSAGE, instancesFor(*task->getComponent(), voices));
        core::RetiredProcessors::instance().deleteRetired();
    }
    // Blocks with the last program, then the audio thread lets go.
    const std::uint64_t seen = blocks.load();
    while (blocks.load() < seen + 100) {
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    core::RetiredProcessors::instance().deleteRetired();

    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_TRUE(node.hasComponent());
    EXPECT_EQ(node.getProcessors().size(), voices);
    EXPECT_FALSE(node.allowsParallelVoices());
    EXPECT_EQ(core::RetiredProcessors::instance().getOverflowCount(), 0u);
}

} // namespace
} // namespace kst::common_atoms

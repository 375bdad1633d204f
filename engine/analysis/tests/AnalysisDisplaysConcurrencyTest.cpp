// The LEDs and observers under a document thread: an audio thread applies the node manager's batches between
// blocks and runs a note LED, a note observer, a value LED and a polyphonic observer of a device's module, all
// writing a real shared-memory segment, while the document thread hides and shows them, moves each between two
// records and changes the voice counts. The audio thread makes no heap call, nothing is dropped, and each node
// ends writing the record it was last given.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/analysis/PolyphonicObserverAtomNode.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/analysis/tests/NodeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/node/NodeManager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::core::tests {
namespace {

// A lower bound on the audio loop: the thread runs at least this many blocks and goes on past them
// while fewer than eight batches have been applied.
constexpr int DISPLAY_BLOCKS = 4000;
// Level outports are connected for voices 0 to 7 alone, yet the voice counts sent later go up to
// 128, so the nodes also have to run with voices that have no input.
constexpr std::uint32_t DISPLAY_VOICES = 8;
constexpr std::size_t DISPLAYS = 4;
/// Two records per display, far enough apart for the largest.
constexpr std::int32_t DISPLAY_OFFSETS[DISPLAYS][2] = {{64, 128}, {192, 256}, {1024, 4096}, {8192, 12288}};
// The index is the display: 0 the note LED, 1 the value LED, 2 the note observer, 3 the polyphonic
// observer. The offsets, records, helpers and nodes follow the same order and must be changed
// together.
constexpr std::size_t DISPLAY_RECORD_SIZES[DISPLAYS] = {NoteLedAtomNode::RECORD_SIZE, ValueLedAtomNode::RECORD_SIZE,
                                                        NoteObserverAtomNode::RECORD_SIZE,
                                                        PolyphonicObserverAtomNode::RECORD_SIZE};

TEST(AnalysisDisplaysConcurrencyTest, TogglesRecordMovesAndVoiceCountsAgainstRunningDisplays)
{
    FrontEndMemory memory(8);
    void* records[DISPLAYS][2] = {};
    std::array<EngineSharedMemoryHelperNode*, DISPLAYS> helpers{};
    for (std::size_t d = 0; d < DISPLAYS; ++d) {
        for (int r = 0; r < 2; ++r) {
            std::memset(memory.bytes(DISPLAY_OFFSETS[d][r]), 0, DISPLAY_RECORD_SIZES[d]);
            records[d][r] = memory.placeRecord(DISPLAY_OFFSETS[d][r], DISPLAY_RECORD_SIZES[d]);
            ASSERT_NE(records[d][r], nullptr);
        }
        helpers[d] = new EngineSharedMemoryHelperNode(nullptr);
        // Set directly, as no audio thread runs yet; once it does, a record changes through
        // RECORD_MESSAGE in a batch.
        helpers[d]->setSlotAddress(records[d][0]);
    }
    RigModule module;
    module.setVoiceCount(DISPLAY_VOICES);
    // Voices 0, 2, 4 and 6 get state 1 and the odd ones stay as the module made them, so the
    // voices handed to the observer differ in state.
    for (std::uint32_t voice = 0; voice < DISPLAY_VOICES; voice += 2) {
        module.setVoiceState(voice, 1);
    }
    const std::unique_ptr<NoteLedAtomNode> led(new NoteLedAtomNode(nullptr, helpers[0]));
    const std::unique_ptr<ValueLedAtomNode> value(new ValueLedAtomNode(nullptr, helpers[1], 0.0f));
    const std::unique_ptr<NoteObserverAtomNode> observer(new NoteObserverAtomNode(nullptr, helpers[2]));
    const std::unique_ptr<PolyphonicObserverAtomNode> voices(new PolyphonicObserverAtomNode(nullptr, helpers[3], 3));
    value->setOwner(&module);
    voices->setOwner(&module);
    // Non-owning pointers in display order; the unique_ptrs above outlive the audio thread, which
    // is joined before they go.
    const std::array<ComponentNode*, DISPLAYS> nodes{led.get(), value.get(), observer.get(), voices.get()};

    engine::EventOutport notes(engine::createEventBuffer(12, 64));
    led->connectInport(0, &notes);
    observer->connectInport(0, &notes);
    std::vector<std::unique_ptr<engine::AudioOutport>> levels;
    for (std::uint32_t voice = 0; voice < DISPLAY_VOICES; ++voice) {
        levels.emplace_back(new engine::AudioOutport(RigLayout::FRAMES, 1));
        levels.back()->getBuffer()->setConstant(0.25f);
        // One outport per voice feeds the value LED's single inport and the three dimensions of
        // the polyphonic observer, whose constructor was given 3.
        value->connectVoiceInport(0, voice, levels.back().get());
        for (std::uint32_t dimension = 0; dimension < 3; ++dimension) {
            voices->connectVoiceInport(dimension, voice, levels.back().get());
        }
    }
    for (EngineSharedMemoryHelperNode* helper : helpers) {
        engine::Arguments on;
        on.addBool(true);
        // Handled at once on this thread, so the arguments can live on the stack; messages sent
        // through the manager later get heap arguments instead.
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
    }

    NodeManager::setNodeEditsEnabled(true);
    {
        NodeManager manager;
        std::atomic<bool> done{false};
        // Sum of what the audio thread's apply calls return. The document thread compares it with
        // its own count of published batches to learn that an edit has arrived.
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        int blocksRun = 0;
        std::thread audio([&] {
            engine::Context context;
            context.blockFrames = RigLayout::FRAMES;
            context.sampleRate = 48000.0;
            context.processingDelay = 700;
            auto& events = *notes.getEvents<engine::NoteEvent>();
            // Made after the context and the event reference are set up, so the count covers the
            // block loop and its batch applications.
            const engine::tests::AllocationCounter counter;
            // Past its blocks it runs on until the document thread's edits have reached it: a loaded machine may
            // not have run that thread at all while the blocks went by.
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int block = 0; block < DISPLAY_BLOCKS || (applied.load(std::memory_order_acquire) < 8 &&
                                                           std::chrono::steady_clock::now() < patience);
                 ++block) {
                // Batches go in before the nodes of this block run, so no node changes halfway
                // through a block. The release pairs with the acquire in send.
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                events.clear();
                // Stays within 0 to 127, as does the key of the note-off below, which is why the
                // skipped-event counts must end at zero.
                const std::int32_t key = block % 128;
                events.add({0, engine::NoteEvent::NOTE_ON, block % 16, key, 0.5f});
                events.add({256 * 100, engine::NoteEvent::TIMBRE_EXPRESSION, block % 16, key, 0.25f});
                // Names the key before this block's: key 4 in block 5, and key 127 when the key is
                // 0, as (0 + 127) % 128 gives 127. The three events are added in rising time
                // order.
                events.add({256 * 300, engine::NoteEvent::NOTE_OFF, block % 16, (key + 127) % 128, 0.0f});
                context.displayTick = block % 4 == 0;
                for (ComponentNode* node : nodes) {
                    // Fetched anew for each block, because a batch just applied may have hidden
                    // the display, leaving no function to call, or shown it again.
                    const engine::ProcessableAndProcessFunc& process = node->getProcessFunc();
                    if (!process.isNull()) {
                        process(&context);
                        // Counts node runs, not blocks: up to four for each pass of the loop.
                        ++blocksRun;
                    }
                }
            }
            // Written before done is stored and read after the join, so a plain variable is
            // enough.
            audioAllocations = counter.getCount();
            done.store(true, std::memory_order_release);
        });

        std::uint64_t published = 0;
        // Publishes one message as a batch of its own and waits until the audio thread has applied
        // it, so edits do not pile up. The test of done is needed too: once the audio loop has
        // ended nobody applies batches there, and the wait would never finish.
        const auto send = [&](EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments) {
            manager.beginBatch();
            manager.sendMessageToNode(node, messageId, arguments);
            manager.publishBatch();
            ++published;
            manager.deliverComponentMessages();
            while (applied.load(std::memory_order_acquire) < published && !done.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
        };
        // The fixed seed repeats the sequence of choices from run to run, but how far it gets
        // depends on the timing of the two threads.
        std::minstd_rand random(0xd15a);
        // The index of the record each display was last sent; 0 matches the slot addresses set
        // before the threads started.
        std::array<int, DISPLAYS> current{};
        int changes = 0;
        while (!done.load(std::memory_order_acquire)) {
            const std::size_t d = random() % DISPLAYS;
            switch (random() % 3) {
            case 0: {
                // Flipped before the message goes out, so the final comparison expects the newest
                // record even if the audio thread ended before applying it.
                current[d] = 1 - current[d];
                auto* record = new engine::Arguments;
                record->addPointer(records[d][current[d]]);
                send(helpers[d], EngineSharedMemoryHelperNode::RECORD_MESSAGE, record);
                break;
            }
            case 1:
                // Hidden, then shown, in two batches. As send waits in between, the audio thread
                // runs a block with the display hidden before it can apply the second one. The
                // case always ends shown.
                for (const bool flag : {false, true}) {
                    auto* publishing = new engine::Arguments;
                    publishing->addBool(flag);
                    send(helpers[d], EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, publishing);
                }
                break;
            default: {
                static constexpr std::int32_t COUNTS[] = {1, 2, 8, 128};
                auto* count = new engine::Arguments;
                count->addInt32(COUNTS[random() % 4]);
                // Here d is just a coin toss between the two nodes with voice inports: 0 or 2
                // picks the value LED, 1 or 3 the polyphonic observer.
                send(d % 2 == 0 ? static_cast<EngineObjectNode*>(value.get()) : voices.get(),
                     ComponentNode::VOICE_COUNT_MESSAGE, count);
                break;
            }
            }
            ++changes;
        }
        audio.join();
        // What the audio thread left, applied here as it has ended.
        manager.applyPublishedBatchesRtSafe();
        manager.deliverComponentMessages();

        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_GT(blocksRun, 0);
        EXPECT_GT(changes, 0);
        EXPECT_EQ(observer->getDroppedEvents(), 0u);
        EXPECT_EQ(led->getSkippedEvents() + observer->getSkippedEvents(), 0u);
        for (std::size_t d = 0; d < DISPLAYS; ++d) {
            // Holds for a display that was never moved as well: its index is still 0, the record
            // it started with.
            EXPECT_EQ(helpers[d]->getSlotAddress(), records[d][current[d]]) << d;
        }
    }
    // Switched off after the manager's scope has closed, so the manager is destroyed while edits
    // are still enabled.
    NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::core::tests

// A control surface's note chain under load (TSan): the provider's thread writes chords into the source's slot of
// the note-input ring, the document thread switches the latch and the arpeggiator and asks both to release
// through the node manager, the audio thread applies the batches between blocks and runs the source, its latch
// and its arpeggiator, and a reader polls the latched count in a real shared-memory segment. Every note played
// is in range, the count never leaves 0 … 32, and the audio thread makes no heap call.
#include "engine/notes/NoteLatchComponentNode.h"
#include "engine/notes/NoteNodes.h"
#include "engine/notes/NoteSourceArpeggiatorComponentNode.h"
#include "engine/notes/tests/NotesTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/NoteEvent.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NoteLatchComponent.h"
#include "engine/model/core/NoteSourceArpeggiatorComponent.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using engine::NoteEvent;

constexpr std::uint32_t FRAMES = 64;
constexpr int EDITS = 300;
// The block time never moves, so the provider's records, stamped one millisecond before it, are
// equally old in every block.
constexpr std::int64_t BLOCK_TIME = 1'000'000'000;

using tests::newObject;

// The test's own thread plays the document. Two counters pace the work: applied tells it when the
// audio thread has taken an edit, and blocks tells it and the provider that further blocks have
// run. Failures on any thread add to one counter that is checked after all threads have joined.
TEST(NoteLatchConcurrencyTest, SurfaceChordsLatchAndArpeggiateWhileTheDocumentEditsAndAReaderPollsTheCount)
{
    tests::notesModel();
    const tests::SharedRecord shared("note-latch-concurrency-", NoteLatchComponentNode::RECORD_SIZE);
    auto helper = newObject<EngineSharedMemoryHelper>("kestrel_core.engine_shared_memory_helper");
    // The handle is set before the nodes are created, and the helper node's slot address is
    // checked below, before any thread starts.
    helper->setSharedMemoryId(tests::SharedRecord::HANDLE);
    auto latch = newObject<NoteLatchComponent>("kestrel_core.note_latch_component");
    // Links the helper through the relationship found by its member name. The cast is to a
    // reference, so a member of another kind would throw instead of giving null.
    dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
        *latch->getClassDefinition()->getMember(base::core::String("engine_analysis_helper")))
        .replaceValue(*latch, helper.get());
    latch->setEnabled(true);
    auto arpeggiator = newObject<NoteSourceArpeggiatorComponent>("kestrel_core.note_source_arpeggiator_component");
    auto source = newObject<ControlScriptNoteSource>("kestrel_core.control_script_note_source");
    source->setNoteLatch(latch.get());
    source->setArpeggiator(arpeggiator.get());
    const std::int32_t slotId = source->getControlSurfaceNoteInputId();
    ASSERT_TRUE(engine::NoteInputRing::hasSlot(slotId));

    const node_test::NodeEditsEnabled edits;
    NodeManager manager;
    NodeManager::setRunning(&manager);
    ControlScriptNoteSourceNode* node = nullptr;
    {
        const NodeManager::CurrentScope scope(&manager);
        // Creating the node is a batch of its own, the first one. The waiting loop further down
        // counts it in.
        manager.beginBatch();
        node = source->createNode<ControlScriptNoteSourceNode>();
        manager.publishBatch();
    }
    ASSERT_NE(node->getLatch(), nullptr);
    ASSERT_NE(node->getArpeggiator(), nullptr);
    ASSERT_NE(node->getLatch()->getHelperNode(), nullptr);
    ASSERT_NE(node->getLatch()->getHelperNode()->getSlotAddress(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> blocks{0};
    std::atomic<int> bad{0};
    std::atomic<int> played{0};
    // Needs no atomic: the audio thread writes it once before ending, and it is read only after
    // the join.
    std::size_t audioAllocations = 0;
    std::thread audio([&] {
        engine::Context context;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        context.blockFrames = FRAMES;
        context.callbackFrames = FRAMES;
        context.blockTimeNs = BLOCK_TIME;
        context.mBeatIncrementAtTempo = (std::int64_t{1} << 32) / 128;
        // Lives for the whole loop, so it covers applying the batches as well as processing the
        // notes.
        const engine::tests::AllocationCounter counter;
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied on the thread that processes, before the block, so no setting
            // changes in the middle of one.
            applied.fetch_add(static_cast<int>(manager.applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Out of every 50 blocks the first 40 play and the last 10 are stopped, which brings
            // the release at a transport stop into the mix again and again.
            context.playing = blocks.load(std::memory_order_relaxed) % 50 < 40;
            node->processf(&context);
            const NoteEventBuffer& out = node->getOutput();
            for (std::uint32_t index = 0; index < out.getCount(); ++index) {
                const NoteEvent& event = out[index];
                played.fetch_add(event.eventType == NoteEvent::NOTE_ON ? 1 : 0, std::memory_order_relaxed);
                // Shifting by 8 turns the time into a frame: 16383 is still frame 63, while 16384
                // would be frame 64, outside the block.
                if (event.key < 0 || event.key > 127 || (event.time >> 8) >= static_cast<std::int32_t>(FRAMES)) {
                    bad.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (node->getLatch()->getLatchedCount() > NoteLatchComponentNode::MAX_LATCHED) {
                bad.fetch_add(1, std::memory_order_relaxed);
            }
            blocks.fetch_add(1, std::memory_order_release);   // pairs with the provider's and reader's loads
        }
        audioAllocations = counter.getCount();
    });
    std::thread provider([&] {
        engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(slotId);
        int written = 0;
        int key = 0;
        // Starts at -1 so that the first four records go out even before a block has finished,
        // when the counter is still 0.
        int lastBlock = -1;
        while (!stop.load(std::memory_order_acquire)) {
            // Four records, then a block of the reader's, which takes them: the ring never laps its reader.
            const int block = blocks.load(std::memory_order_acquire);
            if (block == lastBlock) {
                std::this_thread::yield();
                continue;
            }
            lastBlock = block;
            for (int record = 0; record < 4; ++record) {
                // Pitches run from 36 to 83. The first four records are presses of 36 and 43, a
                // release of 50 and a press of 55, so releases often name a key that was not just
                // pressed.
                const std::int32_t pitch = 36 + key % 48;
                // The MIDI status bytes for note-off and note-on on the first channel; every third
                // record is a note-off.
                const std::int32_t status = written % 3 == 2 ? 0x80 : 0x90;
                // Packs status, pitch and velocity into one byte each, lowest first: the second
                // record, pitch 43 with velocity 37, is 0x252B90. The very first has velocity 0,
                // which MIDI reads as a note-off.
                slot.write({BLOCK_TIME - 1'000'000, status | pitch << 8 | (written * 37 % 128) << 16});
                key += written % 3 == 2 ? 5 : 7;
                ++written;
            }
        }
    });
    std::atomic<int> polls{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const std::int32_t count = shared.load();
            if (count < 0 || count > NoteLatchComponentNode::MAX_LATCHED) {
                bad.fetch_add(1, std::memory_order_relaxed);
            }
            polls.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    for (int k = 1; k <= EDITS; ++k) {
        {
            const NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            // The settings change with different periods, such as 11, 5, 4, 9, 13 and 7, so that
            // the edits go through many combinations.
            latch->setEnabled(k % 11 != 0);
            latch->setIsMono(k % 5 == 0);
            latch->setVelocityThreshold(k % 128);
            arpeggiator->setEnabled(k % 4 < 2);
            // Every ninth edit sets a rate of 0; the others use 0.125 to 0.5. The octaves below
            // run from -1 to 11.
            arpeggiator->setRate(k % 9 == 0 ? 0.0 : 0.125 * (k % 4 + 1));
            arpeggiator->setOctaves(k % 13 - 1);
            if (k % 7 == 0) {
                latch->requestReleaseNotes();
                arpeggiator->requestReleaseNotes();
            }
            manager.publishBatch();
        }
        manager.deliverComponentMessages();
        // Each edit stands for a few blocks, so that notes meet every setting.
        const int seen = blocks.load(std::memory_order_acquire);
        // After edit k the audio thread must have applied k + 1 batches, the creation included,
        // and run three more blocks, so edits cannot pile up ahead of it.
        while (applied.load(std::memory_order_acquire) < k + 1 || blocks.load(std::memory_order_acquire) < seen + 3) {
            std::this_thread::yield();
        }
    }
    // A loaded machine may not have run the provider or the reader meanwhile: bounded, it waits for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a starved thread into a failed check below instead of a test that hangs.
    while ((played.load(std::memory_order_relaxed) < 50 || polls.load(std::memory_order_relaxed) < 50) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    provider.join();
    reader.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(played.load(), 50);
    EXPECT_GE(polls.load(), 50);
    EXPECT_EQ(audioAllocations, 0u);
    // The last edit set 300 % 128 = 44; finding it in the node shows that the final batch arrived.
    EXPECT_EQ(node->getLatch()->getSettings().velocityThreshold, EDITS % 128);

    {
        const NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        // Dropping the source inside a batch sends the removal of its nodes the same way as the
        // edits.
        source.reset();
        manager.publishBatch();
    }
    // The audio thread has ended, so this thread applies the last batch in its place.
    manager.applyPublishedBatchesRtSafe();
    manager.deliverComponentMessages();
    manager.deliverComponentMessages();
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    // The manager is a local object, so the running pointer is cleared before it goes.
    NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::core

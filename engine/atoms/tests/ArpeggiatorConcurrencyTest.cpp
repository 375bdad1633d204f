// The arpeggiator atom's node plays a held chord on the audio thread over a scripted transport, its mode and
// octaves changing from block to block, while the document thread stores alignment delays, every value again
// included, and asks it to release its notes, through the node manager (TSan). Every note the node plays is in
// range and ends, and after the last edit the node holds the last delay stored.
#include "engine/atoms/ArpeggiatorAtom.h"
#include "engine/atoms/ArpeggiatorAtomNode.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/notes/tests/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
constexpr std::uint32_t BLOCK = 64;
// Keep this even: the final check expects INT_MAX - EDITS, which is what an even last edit stores,
// while an odd one stores a negative delay.
constexpr int EDITS = 300;

TEST(ArpeggiatorConcurrencyTest, TheDevicePlaysWhileTheDocumentStoresDelaysAndReleasesTheNotes)
{
    test::VoicePoolRig rig(BLOCK);
    core::NodeManager* const manager = rig.manager.get();

    auto atom = test::newObject<ArpeggiatorAtom>("kestrel_common_atoms.arpeggiator_atom");
    ArpeggiatorAtomNode* node = nullptr;
    {
        const core::NodeManager::CurrentScope scope(manager);
        // The node is published before the audio thread starts, so that thread's first
        // applyPublishedBatchesRtSafe() call takes it in before connecting or processing it.
        manager->beginBatch();
        node = atom->createNode<ArpeggiatorAtomNode>();
        manager->publishBatch();
    }
    ASSERT_NE(node, nullptr);

    engine::EventOutport notes(engine::createEventBuffer(12, 16));
    engine::AudioOutport rate(BLOCK, 1);
    // At 16 steps a beat and 256 frames a beat a step is 16 frames, so every block of 64 frames
    // holds four steps.
    rate.getBuffer()->setConstant(16.0f);
    engine::AudioOutport level(BLOCK, 1);
    level.getBuffer()->setConstant(1.0f);
    engine::EventOutport mode(engine::createEventBuffer(25, 4));
    engine::EventOutport octaves(engine::createEventBuffer(25, 4));
    engine::EventOutport overlapping(engine::createEventBuffer(26, 4));
    // Added once and not cleared by the audio loop, so overlapping notes stay on for the whole
    // run, unlike mode and octaves, which are rewritten each block.
    overlapping.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    // Written with relaxed order on the audio thread, which is enough because these two counters
    // are read after join().
    std::atomic<int> bad{0};
    std::atomic<int> played{0};
    std::thread audio([&] {
        engine::tests::ScriptedTransport transport(BLOCK, engine::tests::ScriptedTransport::BEAT / 256);
        bool connected = false;
        int block = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Edits are applied between blocks, on the thread that processes the node, so no
            // setting changes in the middle of a block. The running total goes to storeEdits()
            // through applied.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Done once and on this thread, so that connecting never runs alongside processAtom().
            if (!connected) {
                node->connectInport(0, &notes);
                node->connectInport(ArpeggiatorAtomNode::RATE, &rate);
                node->connectInport(ArpeggiatorAtomNode::VELOCITY_AMOUNT, &level);
                node->connectInport(ArpeggiatorAtomNode::GATE_AMOUNT, &level);
                for (std::uint32_t step = 0; step < 16; ++step) {
                    node->connectInport(ArpeggiatorAtomNode::STEP_VELOCITY + step, &level);
                    node->connectInport(ArpeggiatorAtomNode::STEP_GATE + step, &level);
                }
                node->connectInport(ArpeggiatorAtomNode::MODE, &mode);
                node->connectInport(ArpeggiatorAtomNode::OCTAVES, &octaves);
                node->connectInport(ArpeggiatorAtomNode::OVERLAPPING_NOTES, &overlapping);
                connected = true;
            }
            auto* keys = notes.getEvents<NoteEvent>();
            keys->clear();
            // A release request makes the node forget its held keys, so the chord is pressed again
            // every eighth block; otherwise the first release would end the playing for good.
            if (block % 8 == 0) {
                for (const std::int32_t key : {60, 64, 67}) {
                    keys->add(NoteEvent(0, NoteEvent::NOTE_ON, 0, key, 0.9f));
                }
            }
            mode.getBuffer()->clear();
            // Modes run from -1 to 17, past the highest mode 16, and octaves from -1 to 11. As 19
            // and 13 share no factor, every pairing comes up within 247 blocks.
            mode.getEvents<engine::IntEvent>()->add({0, block % 19 - 1});
            octaves.getBuffer()->clear();
            octaves.getEvents<engine::IntEvent>()->add({0, block % 13 - 1});
            transport.advance();
            node->processAtom(&transport.context);
            const auto& out = node->getNotes();
            for (std::uint32_t index = 0; index < out.getCount(); ++index) {
                const NoteEvent& event = out[index];
                if (event.eventType == NoteEvent::NOTE_ON) {
                    played.fetch_add(1, std::memory_order_relaxed);
                }
                // A note must start or end before the block's last frame is over. The value test
                // is written as a negated range so that a NaN, which fails both comparisons,
                // counts as bad.
                if ((event.time >> 8) >= static_cast<std::int32_t>(BLOCK) || event.key < 0 || event.key > 127 ||
                    !(event.value >= 0.0f && event.value <= 1.0f)) {
                    bad.fetch_add(1, std::memory_order_relaxed);
                }
            }
            ++block;
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        // Even edits store delays close to INT_MAX and odd ones negative delays, down to -299000,
        // so the value swings between far ends while notes are playing.
        atom->setTransportTimeAlignmentDelay(edit % 2 == 0 ? INT_MAX - edit : -edit * 1000);
        if (edit % 7 == 0) {
            atom->requestReleaseNotes();
        }
    });
    // Set once storeEdits() has returned. The join must come before the checks and the release,
    // because the audio thread uses the node until it ends.
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(played.load(), 0);
    // Edit 300 is the last and is even, so the node must hold INT_MAX - 300.
    EXPECT_EQ(node->getAlignmentDelay(), INT_MAX - EDITS);
    rig.release(atom);
}

} // namespace
} // namespace kst::common_atoms

// Drum pads of 64 pads on a pool of eight workers, block after block of random notes and chokes with workers held
// up at random, while the document thread inserts and removes pads, changes their latencies and edits the chokes:
// the same edits and notes reach a twin whose pads all run one after another on the audio thread, and after every
// block both sum to the same samples bit for bit, share one active set, and every active pad ran once.
#include "engine/devices/DrumPads.h"
#include "engine/model/core/DrumChoke.h"
#include "engine/model/tests/ParallelChainsRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::DrumPadsNode;

// Holds two drum_pads objects that get the same edits in the same order and read the same audio
// and note ports. Index 0 is the parallel twin and index 1 the serial one; they differ only in
// their ids and in the flag that insertPad sets. The rig is kept by reference and must outlive
// this object.
class TwinPads {
public:
    explicit TwinPads(ParallelChainsRig& rig) : mRig(rig)
    {
        for (const std::int32_t id : {40, 41}) {
            objects.push_back(newCoreObject<core::DrumPads>(schemaModel(), "drum_pads", id));
            nodes.push_back(&dynamic_cast<DrumPadsNode&>(*core::EngineObject::initializedNodeOf(objects.back().get())));
            nodes.back()->connectInport(0, &rig.audio);
            nodes.back()->connectInport(1, &rig.notes);
        }
    }

    // Each twin gets a pad object of its own, so one call uses two ids: the first call gives 1000
    // to twin 0 and 1001 to twin 1.
    void insertPad(std::size_t index, std::int32_t key, std::int32_t latency)
    {
        for (std::size_t twin = 0; twin < 2; ++twin) {
            SmartPtr<core::NestedDeviceChain> pad = mRig.chain(mNextId++);
            // This flag alone separates the twins: pads marked as having dependencies stay off the
            // pool, which the pass count of zero at the end of the test confirms.
            pad->setHasDependencies(twin == 1);
            pad->setPlayNote(key);
            pad->setCompensationLatencyInSamples(latency);
            objects[twin]->insertIntoNestedDeviceChains(pad.get(), index);
        }
    }
    void removePad(std::size_t index)
    {
        // The pad is looked up in each object because the twins hold different pads at the same
        // index. The index must be below pads().
        for (const auto& object : objects) {
            object->removeFromNestedDeviceChains(object->getNestedDeviceChainsItem(index), index, true);
        }
    }
    void insertChoke(std::int32_t source, std::int32_t target)
    {
        for (const auto& object : objects) {
            auto choke = newBareCoreObject<core::DrumChoke>(schemaModel(), "drum_choke", mNextId++);
            choke->setSrcKey(source);
            choke->setDstKey(target);
            object->insertIntoChokes(choke.get(), object->getChokesCount());
        }
    }
    void removeChoke(std::size_t index)
    {
        for (const auto& object : objects) {
            object->removeFromChokes(object->getChokesItem(index), index, true);
        }
    }
    // Twin 0 answers for both, since every edit changes the two lists alike.
    std::size_t pads() const { return objects[0]->getNestedDeviceChainsCount(); }
    std::size_t chokes() const { return objects[0]->getChokesCount(); }

    std::vector<SmartPtr<core::DrumPads>> objects;
    std::vector<DrumPadsNode*> nodes;

private:
    ParallelChainsRig& mRig;
    std::int32_t mNextId = 1000;
};

TEST(DrumPadsConcurrencyTest, SixtyFourPadsRunOncePerBlockAndSumAsTheSerialTwinWhilePadsAndChokesAreEdited)
{
    ParallelChainsRig rig(8);
    auto& manager = rig.running.manager;
    std::mt19937 random(124);
    // The count must be at least 1, as count - 1 would wrap around at zero.
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    {
        TwinPads twins(rig);
        for (std::size_t index = 0; index < 64; ++index) {
            // Keys run from 36 to 83 and then start again: pad 48 gets key 36 like pad 0, so
            // sixteen keys have two pads.
            twins.insertPad(index, static_cast<std::int32_t>(36 + index % 48), static_cast<std::int32_t>(1 + pick(32)));
        }
        manager.publish();
        manager.applyPublishedBatchesRtSafe();

        BusyPoolTask busy(rig.pool());
        std::atomic<std::uint64_t> mismatches{0};
        std::atomic<std::uint64_t> missedRuns{0};
        // The blocks draw from a generator of their own, because the edits use the other one and a
        // std::mt19937 may not be shared between threads without a lock.
        std::mt19937 audioRandom(125);
        runTwinBlocks(
            rig,
            [&] {
                rig.fillAudio(audioRandom);
                rig.notes.getBuffer()->clear();
                // A block has zero to five events, about a third of them note-offs, on the same
                // keys 36 to 83 that the pads use.
                for (std::uint32_t note = audioRandom() % 6; note > 0; --note) {
                    const auto type = audioRandom() % 3 == 0 ? engine::NoteEvent::NOTE_OFF : engine::NoteEvent::NOTE_ON;
                    rig.notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(
                        static_cast<std::int32_t>(note * 256), type, 0, static_cast<std::int32_t>(36 + audioRandom() % 48),
                        0.5f));
                }
                busy.occupy(audioRandom() % 8);
                for (DrumPadsNode* node : twins.nodes) {
                    node->process(rig.context());
                }
                DrumPadsNode& parallel = *twins.nodes[0];
                // The samples are compared without tolerance. Floating-point sums depend on their
                // order, so adding the pads in the order they finish could already differ in the
                // last bits.
                if (samplesOf(*parallel.getOutport(0)) != samplesOf(*twins.nodes[1]->getOutport(0)) ||
                    parallel.getActivePads() != twins.nodes[1]->getActivePads()) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                }
                const auto active = parallel.getActivePads();
                // The list stays at 72 pads or fewer, so test() never gets an index past the
                // bitset's end.
                for (std::size_t index = 0; index < parallel.getChainCount(); ++index) {
                    if (active.test(index) && !parallel.getChain(index)->hasRunThisBlock()) {
                        missedRuns.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            },
            [&] {
                const std::size_t pads = twins.pads();
                switch (pick(4)) {
                case 0:
                    // The limits 56 and 72 keep the list near its initial 64 pads. pick(pads + 1)
                    // can also give the count itself, which appends.
                    if (pads < 72) {
                        twins.insertPad(pick(pads + 1), static_cast<std::int32_t>(36 + pick(48)),
                                        static_cast<std::int32_t>(1 + pick(32)));
                    }
                    break;
                case 1:
                    if (pads > 56) {
                        twins.removePad(pick(pads));
                    }
                    break;
                case 2:
                    if (twins.chokes() < 12) {
                        twins.insertChoke(static_cast<std::int32_t>(36 + pick(48)),
                                          static_cast<std::int32_t>(36 + pick(48)));
                    }
                    break;
                default:
                    if (twins.chokes() != 0) {
                        twins.removeChoke(pick(twins.chokes()));
                    }
                }
            });
        EXPECT_EQ(mismatches.load(), 0u);
        EXPECT_EQ(missedRuns.load(), 0u);
        // Without these two checks the sums would also match if both twins had run serially.
        EXPECT_GT(twins.nodes[0]->getPassCount(), 0u);
        EXPECT_EQ(twins.nodes[1]->getPassCount(), 0u);
        manager.deliverComponentMessages();
    }
}

} // namespace
} // namespace kst::model_test

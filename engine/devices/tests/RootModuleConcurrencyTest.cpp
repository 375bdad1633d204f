// A device contents node running voice-parallel runs on a pool of four workers for 100,000 blocks, its voice
// processors delayed at random on the workers so that queue entries are taken up after their run ended, with the
// execution list and the playing voices edited between blocks: every run processes each playing voice once through
// each of its entries, and the entry after a run starts only once the run is done. A module run by a worker of
// that same pool shares its voices with it and ends every run.
#include "engine/devices/tests/RootModuleTestRig.h"

#include "base/core/Semaphore.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <utility>
#include <random>

namespace kst::devices_test {
namespace {

using core::RootGenericModuleNode;

thread_local std::minstd_rand gDelayRandom{std::hash<std::thread::id>()(std::this_thread::get_id())};

/// On pool workers: now and then a pause, so that a worker reaches its queue entry late.
void delayOnWorkers()
{
    if (base::core::ThreadPool::getCurrentWorkerIndex() < 0) {
        return;
    }
    const auto draw = gDelayRandom() % 16;
    if (draw == 0) {
        std::this_thread::yield();
    } else if (draw == 1) {
        std::atomic<int> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
        }
    }
}

TEST(RootModuleConcurrencyTest, EveryVoiceRunsEachEntryOnceAndNoRunEndsEarly)
{
    constexpr int BLOCKS = 100000;
    constexpr std::uint32_t VOICES = 8;
    constexpr int FIRST = 10;
    constexpr int SECOND = 11;
    constexpr int LATER = 12;
    ContentsRig rig(4);
    rig.contents.setVoiceCount(VOICES);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    rig.setLevel(0.5f);
    const auto first = newVoiceAtom(FIRST, VOICES, rig.runs);
    const auto second = newVoiceAtom(SECOND, VOICES, rig.runs);
    const auto later = newVoiceAtom(LATER, VOICES, rig.runs);
    rig.add(rig.probe(1));
    rig.add(*first);
    rig.add(*second);
    rig.add(rig.probe(2));
    rig.add(*later);
    VoiceProcessor::sDelay = &delayOnWorkers;

    std::mt19937 random(20261218);
    std::uint32_t playing = 0;
    int badBlocks = 0;
    for (int block = 0; block < BLOCKS; ++block) {
        if (block % 50 == 0) {
            // Between blocks: voices start and end, and the last atom leaves list 3 and comes back.
            const std::uint32_t wanted = 2 + random() % (VOICES - 1);
            for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                rig.contents.setVoiceState(voice, voice < wanted ? 3 : 0);
            }
            playing = wanted;
            const std::size_t last = rig.contents.getComponentsToExecute().size() - 1;
            rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, later.get(), last);
            rig.contents.addChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, later.get(), last);
        }
        rig.block();
        const std::vector<RunRecord> records = rig.runs.take();
        // How often each voice ran each of the entries FIRST to LATER.
        std::array<std::array<int, VOICES>, LATER - FIRST + 1> seen{};
        std::size_t lastOfRun = 0;
        std::size_t after = records.size();
        std::size_t firstLater = records.size();
        for (std::size_t position = 0; position < records.size(); ++position) {
            const RunRecord& record = records[position];
            if (record.entry >= FIRST && record.entry <= LATER && record.voice >= 0 &&
                record.voice < static_cast<int>(VOICES)) {
                ++seen[record.entry - FIRST][record.voice];
            }
            if (record.entry == FIRST || record.entry == SECOND) {
                lastOfRun = position;
            } else if (record.entry == 2) {
                after = position;
            } else if (record.entry == LATER) {
                firstLater = std::min(firstLater, position);
            }
        }
        bool good = records.size() == 2 + 3 * playing && lastOfRun < after && after < firstLater;
        for (const int entry : {FIRST, SECOND, LATER}) {
            for (std::uint32_t voice = 0; voice < playing; ++voice) {
                good = good && seen[entry - FIRST][voice] == 1;
            }
        }
        if (!good && ++badBlocks <= 3) {
            ADD_FAILURE() << "block " << block << ": " << records.size() << " records for " << playing << " voices";
        }
    }
    VoiceProcessor::sDelay = nullptr;
    rig.pool().waitUntilIdle();
    EXPECT_EQ(badBlocks, 0);
    EXPECT_TRUE(rig.runs.take().empty()) << "late entries ran nothing";
}

TEST(RootModuleConcurrencyTest, AModuleRunOnAPoolWorkerSharesItsVoicesWithThatPoolAndEndsEveryRun)
{
    // The module of a chain that the pool runs queues its voices on the same pool: the worker running it works
    // along and waits only for voices already taken, so even with every other worker busy each run ends.
    constexpr int BLOCKS = 50;
    ContentsRig rig(2);
    rig.setLevel(0.5f);
    rig.contents.setVoiceCount(3);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    const auto first = newVoiceAtom(10, 3, rig.runs);
    const auto second = newVoiceAtom(11, 3, rig.runs);
    rig.add(*first);
    rig.add(*second);
    for (std::uint32_t voice = 0; voice < 3; ++voice) {
        rig.contents.setVoiceState(voice, 3);
    }
    struct Blocks final : base::core::ThreadPool::Task {
        ContentsRig* rig = nullptr;
        base::core::Semaphore done;
        bool run() override
        {
            for (int block = 0; block < BLOCKS; ++block) {
                rig->block();
            }
            done.signal();
            return false;
        }
    } blocks;
    blocks.rig = &rig;
    rig.pool().addTask(&blocks, false);
    rig.pool().wakeWorkers(1);
    blocks.done.wait();
    rig.pool().waitUntilIdle();
    std::map<std::pair<int, int>, int> runs;
    for (const RunRecord& record : rig.runs.take()) {
        ++runs[{record.entry, record.voice}];
    }
    ASSERT_EQ(runs.size(), 6u);
    for (const auto& [entryAndVoice, count] : runs) {
        EXPECT_EQ(count, BLOCKS) << "entry " << entryAndVoice.first << ", voice " << entryAndVoice.second;
    }
}

} // namespace
} // namespace kst::devices_test

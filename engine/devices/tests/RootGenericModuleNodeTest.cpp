// A device contents node run block by block at 48 kHz in 256-frame blocks, its output fed by hand through its audio
// out-port proxy: when it sleeps and what wakes it, its voices, the flat list under each processing strategy with
// voice-parallel runs on the "audio" pool, the transport's reset, bad settings, its outports, and a steady block's
// heap calls.
#include "engine/devices/tests/RootModuleTestRig.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace kst::devices_test {
namespace {

using core::RootGenericModuleNode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The bad-settings rows of the sleep table use these. NaN fails every ordered comparison, and INF
// exceeds any finite level, so each shows which way the node's checks fall.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Builds count copies of value followed by tail, so repeated(QUIET, 10, {ASLEEP, ASLEEP}) gives
// twelve states. A negative count would become a huge size_t, so count must be zero or more.
std::vector<int> repeated(int value, int count, std::vector<int> tail = {})
{
    std::vector<int> states(static_cast<std::size_t>(count), value);
    states.insert(states.end(), tail.begin(), tail.end());
    return states;
}

// Each row gets a rig of its own and runs one block per expected state, so the length of states
// also sets how long the row runs.
TEST(RootGenericModuleNodeTest, SleepFollowsThresholdTimeoutVoicesInputsAndLevel)
{
    constexpr int ASLEEP = RootGenericModuleNode::ASLEEP;
    constexpr int AWAKE = RootGenericModuleNode::AWAKE;
    constexpr int QUIET = RootGenericModuleNode::QUIET;
    const struct Row {
        const char* name;
        // The sleep threshold. -96 dB is 10^(-96/20), about 1.585e-5 in amplitude, which is why
        // 1.5e-5 counts as quiet and 1.6e-5 does not. With one voice, -160 dB keeps the module
        // awake even on silence, while -159 dB does not; with two voices, -160 dB lets it sleep.
        double decibels;
        // The sleep timeout. 0.05 s at 48 kHz is 2,400 samples. 1e12 s would be 4.8e16 samples,
        // far beyond int32, and must neither wrap to a short countdown nor a negative one.
        // Negative and NaN timeouts still give one quiet block before sleep.
        double seconds;
        std::uint32_t voices;
        // An active input holds the module AWAKE however silent its output is.
        bool notesActive;
        std::vector<float> levels;   // per block; the last repeats
        std::vector<int> states;
    } rows[] = {
        // 2,400 samples of quiet: 1 + ceil(2400 / 256) blocks.
        {"-96 dB, 0.05 s", -96, 0.05, 1, false, {0.0f}, repeated(QUIET, 10, {ASLEEP, ASLEEP})},
        {"a loud block while quiet", -96, 0.05, 1, false, {0.0f, 0.5f, 0.0f}, {QUIET, AWAKE, QUIET}},
        {"just within the threshold", -96, 0.05, 1, false, {1.5e-5f}, {QUIET}},
        {"just above it", -96, 0.05, 1, false, {1.6e-5f}, {AWAKE}},
        {"an active note input", -96, 0.05, 1, true, {0.0f}, repeated(AWAKE, 12)},
        {"-160 dB with one voice", -160, 0.05, 1, false, {0.0f}, repeated(AWAKE, 20)},
        {"-159 dB with one voice", -159, 0.05, 1, false, {0.0f}, repeated(QUIET, 10, {ASLEEP})},
        {"-160 dB with two voices", -160, 0.05, 2, false, {0.0f}, repeated(QUIET, 10, {ASLEEP})},
        {"a timeout beyond int32", -96, 1e12, 1, false, {0.0f}, repeated(QUIET, 30)},
        {"a negative timeout", -96, -3, 1, false, {0.0f}, {QUIET, ASLEEP}},
        {"a timeout of no number", -96, NaN, 1, false, {0.0f}, {QUIET, ASLEEP}},
        {"a threshold of no number", NaN, 0.05, 1, false, {0.0f}, repeated(AWAKE, 12)},
        {"an infinite threshold", INF, 0.05, 1, false, {1e30f}, repeated(QUIET, 10, {ASLEEP})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContentsRig rig;
        // Threshold, timeout and voice count are all in place before the first block, because that
        // block already decides between AWAKE and QUIET.
        deliver(rig.contents, RootGenericModuleNode::SLEEP_THRESHOLD_MESSAGE, doubleArgument(row.decibels));
        deliver(rig.contents, RootGenericModuleNode::SLEEP_TIMEOUT_MESSAGE, doubleArgument(row.seconds));
        rig.contents.setVoiceCount(row.voices);
        Probe& probe = rig.probe(1);
        rig.add(probe);
        rig.contents.setInputActivity(1, row.notesActive);
        std::vector<int> states;
        for (std::size_t block = 0; block < row.states.size(); ++block) {
            // Blocks past the end of levels reuse the last entry: with {0, 0.5, 0} the third and
            // later blocks are silent. The list must hold at least one level, since size() - 1
            // would wrap on an empty one.
            rig.setLevel(row.levels[std::min(block, row.levels.size() - 1)]);
            rig.block();
            states.push_back(rig.contents.getAwakeState());
            // Applies only to rows that turn quiet at once with the 0.05 s timeout. The block that
            // enters QUIET is not charged to the countdown, so all 2,400 samples remain after it.
            // Nine more blocks use 2,304 of them, and the eleventh block uses up the last 96.
            if (block == 0 && states[0] == QUIET && std::isfinite(row.seconds) && row.seconds == 0.05) {
                EXPECT_EQ(rig.contents.getSleepCountdown(), 2400);
            }
        }
        EXPECT_EQ(states, row.states);
        // A sleeping module has no process function, so the five extra blocks do nothing. The
        // calls have been gathered since the rig was made, so the single "stop 1" covers falling
        // asleep as well as those blocks.
        if (states.back() == ASLEEP) {
            EXPECT_TRUE(rig.contents.getProcessFunc().isNull());
            rig.statesOver(5);
            EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "stop 1"), 1) << "stopped once";
        }
    }
}

TEST(RootGenericModuleNodeTest, AKeepAwakeComponentTurnsEachTimeoutBackToAwake)
{
    ContentsRig rig;
    rig.contents.setVoiceCount(1);
    Probe& meter = rig.probe(1);
    // The probe passes this flag to setKeepsParentAwake in every run, so it is already set when
    // the countdown ends.
    meter.keepAwake = true;
    rig.add(meter);
    // State 2 is QUIET and 1 is AWAKE. Ten quiet blocks are followed by one awake block where
    // sleep would have come, then the countdown starts afresh: 10 + 1 + 10 + 1 + 1 = 23 blocks.
    EXPECT_EQ(rig.statesOver(23), repeated(2, 10, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2}));
    EXPECT_THAT(rig.calls, ::testing::Not(::testing::Contains("stop 1")));
}

TEST(RootGenericModuleNodeTest, EachWakerRestartsASleepingModule)
{
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. Each one gets
        // both the rig and the probe, because some wake the module from outside and one through
        // its component.
        void (*wake)(ContentsRig&, Probe&);
    } wakers[] = {
        {"audio input active", [](ContentsRig& rig, Probe&) { rig.contents.setInputActivity(0, true); }},
        {"note input active", [](ContentsRig& rig, Probe&) { rig.contents.setInputActivity(1, true); }},
        {"an edit of list 3", [](ContentsRig& rig, Probe&) { rig.add(rig.probe(2)); }},
        {"message 1", [](ContentsRig& rig, Probe&) { deliver(rig.contents, RootGenericModuleNode::WAKE_UP_MESSAGE); }},
        {"message 0", [](ContentsRig& rig, Probe&) { deliver(rig.contents, 0); }},
        {"a component's request", [](ContentsRig&, Probe& probe) { probe.requestWakeUp(); }},
        {"-200 dB", [](ContentsRig& rig, Probe&) {
             deliver(rig.contents, RootGenericModuleNode::SLEEP_THRESHOLD_MESSAGE, doubleArgument(-200.0));
         }},
    };
    for (const auto& waker : wakers) {
        SCOPED_TRACE(waker.name);
        ContentsRig rig;
        rig.contents.setVoiceCount(1);
        Probe& probe = rig.probe(1);
        rig.add(probe);
        // With the default settings a silent module is quiet for ten blocks and asleep after the
        // eleventh.
        rig.statesOver(11);
        ASSERT_TRUE(rig.contents.isSleeping());
        // Forgets the calls made so far, so that a "start 1" found below can only come from the
        // waker.
        rig.calls.clear();
        waker.wake(rig, probe);
        // Checked before another block runs: waking takes effect inside the waker's own call,
        // which must also bring back the process function, or no later block could reach the
        // module.
        EXPECT_EQ(rig.contents.getAwakeState(), RootGenericModuleNode::AWAKE);
        EXPECT_FALSE(rig.contents.getProcessFunc().isNull());
        EXPECT_THAT(rig.calls, ::testing::Contains("start 1"));
        // Drops the records from before the sleep. Probe 1 must then be the first to run, even
        // when the waker has appended probe 2 to the list.
        rig.runs.take();
        rig.block();
        EXPECT_EQ(rig.runs.take().front().entry, 1) << "runs again";
    }
}

TEST(RootGenericModuleNodeTest, AQuietModuleHearsTheOwnersRequestButStaysQuiet)
{
    ContentsRig rig;
    rig.contents.setVoiceCount(1);
    rig.add(rig.probe(1));
    rig.block();
    ASSERT_EQ(rig.contents.getAwakeState(), RootGenericModuleNode::QUIET);
    // A quiet module still runs its blocks, so there is nothing to restart, and the request leaves
    // the state alone. An input turning active does change it, as the last two lines show.
    rig.contents.requestWakeUp();
    EXPECT_EQ(rig.contents.getAwakeState(), RootGenericModuleNode::QUIET);
    rig.contents.setInputActivity(0, true);
    EXPECT_EQ(rig.contents.getAwakeState(), RootGenericModuleNode::AWAKE);
}

TEST(RootGenericModuleNodeTest, VoicesStartAndEndOnceInEveryComponent)
{
    ContentsRig rig;
    core::DeviceContentsNode& contents = rig.contents;
    contents.setVoiceCount(4);
    rig.add(rig.probe(1));
    rig.add(rig.probe(2));
    // Copies the playing voices out on each call, so every check sees the list as it stands at
    // that moment.
    const auto active = [&] {
        return std::vector<std::uint32_t>(contents.getActiveVoices(),
                                          contents.getActiveVoices() + contents.getActiveVoiceCount());
    };

    rig.calls.clear();
    // State 3 starts a voice that is held, state 1 releases it while it keeps playing, and state 0
    // ends it. Components hear only of the start and the end, in list order.
    contents.setVoiceState(2, 3);
    EXPECT_THAT(rig.calls, ElementsAre("startVoice 1 2", "startVoice 2 2"));
    EXPECT_THAT(active(), ElementsAre(2u));
    EXPECT_TRUE(contents.getVoiceTable().isHeld(2));
    rig.calls.clear();
    contents.setVoiceState(2, 1);
    EXPECT_THAT(rig.calls, IsEmpty());
    EXPECT_FALSE(contents.getVoiceTable().isHeld(2));
    EXPECT_TRUE(contents.isVoiceActive(2));
    contents.setVoiceState(2, 0);
    EXPECT_THAT(rig.calls, ElementsAre("stopVoice 1 2", "stopVoice 2 2"));
    EXPECT_THAT(active(), IsEmpty());
    // The table holds voices 0 to 3, so voice 9 is ignored.
    contents.setVoiceState(9, 3);
    EXPECT_THAT(active(), IsEmpty()) << "a voice beyond the table";

    // Voices start in the order 3, 0, 1, then the first of them ends. Moving the last voice into
    // the gap would leave 1, 0; the expected 0, 1 shows that the order of the rest is kept.
    contents.setVoiceState(3, 3);
    contents.setVoiceState(0, 3);
    contents.setVoiceState(1, 3);
    contents.setVoiceState(3, 0);
    EXPECT_THAT(active(), ElementsAre(0u, 1u)) << "in the order they started";
    rig.calls.clear();
    // Stopping ends the voices first, one voice at a time through all components, and only then
    // stops the components, so none gets a stopVoice after its stop.
    contents.stop();
    EXPECT_THAT(rig.calls, ElementsAre("stopVoice 1 0", "stopVoice 2 0", "stopVoice 1 1", "stopVoice 2 1", "stop 1",
                                       "stop 2"));
    EXPECT_THAT(active(), IsEmpty());
    for (std::uint32_t voice = 0; voice < 4; ++voice) {
        EXPECT_FALSE(contents.isVoiceActive(voice)) << voice;
    }

    contents.setVoiceState(1, 3);
    rig.calls.clear();
    // Setting the same count again still empties the table. No component receives a stopVoice, so
    // one that keeps state per voice cannot rely on that call here.
    contents.setVoiceCount(4);
    EXPECT_THAT(rig.calls, IsEmpty()) << "a new count drops voices silently";
    EXPECT_THAT(active(), IsEmpty());
    EXPECT_FALSE(contents.isVoiceActive(1));
}

TEST(RootGenericModuleNodeTest, StraightStrategiesRunTheListInOrderAndAnUnknownOneRunsNothing)
{
    // Strategies 0 and 2 run the list in order and 5 is an unknown value. Strategy 1 is left to
    // the voice-parallel tests.
    const struct {
        std::int32_t strategy;
        std::vector<int> ran;
    } rows[] = {{0, {1, 2, 3}}, {2, {1, 2, 3}}, {5, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.strategy);
        ContentsRig rig;
        rig.contents.setVoiceCount(1);
        deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(row.strategy));
        for (int id : {1, 2, 3}) {
            rig.add(rig.probe(id));
        }
        rig.block();
        std::vector<int> ran;
        for (const RunRecord& record : rig.runs.take()) {
            ran.push_back(record.entry);
            // The rig has eight workers by default, so this shows that the strategy keeps off the
            // pool, not that there was no pool to use.
            EXPECT_EQ(record.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(ran, row.ran);
        EXPECT_EQ(rig.contents.getAwakeState(), RootGenericModuleNode::QUIET) << "sleep is decided all the same";
    }
}

/// For each record of entry, its voice and its position among all records.
std::map<int, std::vector<std::pair<int, std::size_t>>> byEntry(const std::vector<RunRecord>& records)
{
    std::map<int, std::vector<std::pair<int, std::size_t>>> entries;
    for (std::size_t position = 0; position < records.size(); ++position) {
        // Positions follow the order in which threads claimed their record slots, so they can be
        // compared across threads as well as within one.
        entries[records[position].entry].emplace_back(records[position].voice, position);
    }
    return entries;
}

TEST(RootGenericModuleNodeTest, ParallelVoicesSpreadARunOverThePoolOneTaskPerVoiceBeyondTheCaller)
{
    // Eight workers are more than the voices need, so the number of helpers is limited by the
    // voices and not by the pool.
    ContentsRig rig(8);
    rig.contents.setVoiceCount(3);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    rig.add(rig.probe(1));
    // The two atoms stand next to each other and so form one parallel run. The probes on either
    // side mark where it begins and ends.
    const auto first = newVoiceAtom(10, 3, rig.runs);
    const auto second = newVoiceAtom(11, 3, rig.runs);
    rig.add(*first);
    rig.add(*second);
    rig.add(rig.probe(2));

    // One voice: every entry on the calling thread, the atoms through their own loops.
    rig.contents.setVoiceState(1, 3);
    const std::uint64_t addedBefore = rig.pool().getAddedTaskCount();
    rig.block();
    std::vector<RunRecord> records = rig.runs.take();
    // Four records: probe 1, the two atoms for the single voice, and probe 2.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].entry, 10);
    EXPECT_EQ(records[1].voice, 1);
    EXPECT_EQ(records[2].entry, 11);
    for (const RunRecord& record : records) {
        EXPECT_EQ(record.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(rig.pool().getAddedTaskCount(), addedBefore);

    // Three voices, eight workers: two queued entries and two wake-ups; each voice runs entry 10 then 11 once,
    // and the entry after the run starts only when all three are done.
    rig.contents.setVoiceState(0, 3);
    rig.contents.setVoiceState(2, 3);
    const std::uint64_t signalsBefore = rig.pool().getWakeSignalCount();
    rig.block();
    // The earlier block added no tasks, so addedBefore is still a valid baseline. Three voices
    // less the one the caller can take leave two tasks.
    EXPECT_EQ(rig.pool().getAddedTaskCount() - addedBefore, 2u);
    EXPECT_EQ(rig.pool().getWakeSignalCount() - signalsBefore, 2u);
    records = rig.runs.take();
    // Two probes plus three voices times two entries make eight records.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records.front().entry, 1);
    EXPECT_EQ(records.back().entry, 2);
    auto entries = byEntry(records);
    for (int voice : {0, 1, 2}) {
        std::vector<std::size_t> positions;
        std::set<std::thread::id> threads;
        // Entry 10 is searched before 11, so for a voice that ran each entry once positions[0]
        // belongs to entry 10 and positions[1] to entry 11. The order check below depends on this.
        for (int entry : {10, 11}) {
            for (const auto& [seen, position] : entries[entry]) {
                if (seen == voice) {
                    positions.push_back(position);
                    threads.insert(records[position].thread);
                }
            }
        }
        ASSERT_EQ(positions.size(), 2u) << "voice " << voice << " once per entry";
        EXPECT_LT(positions[0], positions[1]) << "entry 10 before 11 for voice " << voice;
        EXPECT_EQ(threads.size(), 1u) << "a voice's run stays on one thread";
    }
}

TEST(RootGenericModuleNodeTest, WithTheEnginesParallelSwitchOffEveryVoiceRunsOnTheCallingThread)
{
    ContentsRig rig(8);
    rig.contents.setVoiceCount(3);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    const auto first = newVoiceAtom(10, 3, rig.runs);
    rig.add(*first);
    for (std::uint32_t voice = 0; voice < 3; ++voice) {
        rig.contents.setVoiceState(voice, 3);
    }
    // Switched off after the voices have started, so the next block must take up the setting
    // without a rebuild or a voice change.
    rig.engine().setParallelProcessing(false);
    const std::uint64_t addedBefore = rig.pool().getAddedTaskCount();
    rig.block();
    EXPECT_EQ(rig.pool().getAddedTaskCount(), addedBefore);
    const std::vector<RunRecord> records = rig.runs.take();
    ASSERT_EQ(records.size(), 3u);
    for (const RunRecord& record : records) {
        EXPECT_EQ(record.thread, std::this_thread::get_id()) << "voice " << record.voice;
    }
    rig.engine().setParallelProcessing(true);
}

TEST(RootGenericModuleNodeTest, ARunBeyondTheSixteenthOfABlockRunsOnTheCallingThread)
{
    ContentsRig rig(8);
    rig.contents.setVoiceCount(2);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    // The vector may move its pointers as it grows, but the nodes stay where they are, so the
    // references given to the list remain valid.
    std::vector<std::unique_ptr<core::AtomNode>> atoms;
    for (int run = 0; run < 17; ++run) {
        atoms.push_back(newVoiceAtom(100 + run, 2, rig.runs));
        rig.add(*atoms.back());
        // The probe after each atom separates it from the next one; without it the 17 atoms would
        // merge into a single run. Atom entries start at 100 so that they cannot be confused with
        // probe ids 0 to 16.
        rig.add(rig.probe(run));
    }
    rig.contents.setVoiceState(0, 3);
    rig.contents.setVoiceState(1, 3);
    const std::uint64_t addedBefore = rig.pool().getAddedTaskCount();
    rig.block();
    // With two voices a parallel run adds one task, so 17 runs adding 16 tasks means that one of
    // them stayed off the pool.
    EXPECT_EQ(rig.pool().getAddedTaskCount() - addedBefore, 16u);
    const std::vector<RunRecord> records = rig.runs.take();
    const auto entries = byEntry(records);
    for (int run = 0; run < 17; ++run) {
        EXPECT_EQ(entries.at(100 + run).size(), 2u) << run;
    }
    // Entry 116 is 100 + 16, the seventeenth run. Both of its voices ran on the calling thread, so
    // the work was done there and not dropped.
    for (const auto& [voice, position] : entries.at(116)) {
        EXPECT_EQ(records[position].thread, std::this_thread::get_id()) << "voice " << voice;
    }
}

TEST(RootGenericModuleNodeTest, ResetEndsVoicesRestartsClearedComponentsAndRebuildsBeforeRunning)
{
    ContentsRig rig;
    rig.contents.setVoiceCount(2);
    Probe& runs = rig.probe(1);
    Probe& idle = rig.probe(2);
    // With this off the probe offers no process function, so the flat list is built without it.
    idle.runs = false;
    rig.add(runs);
    rig.add(idle);
    rig.contents.setVoiceState(0, 3);
    rig.block();
    EXPECT_THAT(rig.runs.take(), ::testing::SizeIs(1)) << "a component without a function is left out";

    idle.runs = true;   // unannounced: only a rebuild sees it
    rig.calls.clear();
    rig.context.reset = true;
    rig.block();
    rig.context.reset = false;
    // Each stage passes through all components before the next begins: voices end, then components
    // stop, clear their buffers and start. Clearing thus happens while every component is stopped.
    EXPECT_THAT(rig.calls, ElementsAre("stopVoice 1 0", "stopVoice 2 0", "stop 1", "stop 2", "clear 1", "clear 2",
                                       "start 1", "start 2"));
    EXPECT_EQ(rig.contents.getActiveVoiceCount(), 0u);
    EXPECT_TRUE(rig.contents.isStarted());
    EXPECT_THAT(rig.runs.take(), ::testing::SizeIs(2)) << "the list was rebuilt before it ran";
}

TEST(RootGenericModuleNodeTest, OutportsFollowTheOutPortProxiesAndTheInputsReachTheInnerOnes)
{
    ContentsRig rig;
    core::DeviceContentsNode& contents = rig.contents;
    core::NotesProxyOutPortComponentNode notesOut(nullptr, 12);
    // Outport 0 belongs to the audio proxy and outport 1 to the notes proxy. With only the notes
    // proxy given, 0 stays null and 1 shares the proxy's buffer, with no copy in between.
    contents.setOutPortProxies(nullptr, &notesOut);
    EXPECT_EQ(contents.getOutport(0), nullptr);
    ASSERT_NE(contents.getOutport(1), nullptr);
    EXPECT_EQ(contents.getOutport(1)->findBuffer(), notesOut.getOutport(0)->findBuffer());
    contents.setOutPortProxies(nullptr, nullptr);
    EXPECT_EQ(contents.getOutport(0), nullptr);
    EXPECT_EQ(contents.getOutport(1), nullptr);
    // An index beyond the two ports gives null.
    EXPECT_EQ(contents.getOutport(2), nullptr);

    core::AudioProxyInPortComponentNode audioIn(nullptr, 1);
    core::NotesProxyInPortComponentNode notesIn(nullptr, 12);
    contents.setInPortProxies(&audioIn, &notesIn);
    engine::AudioOutport outerAudio(BLOCK_FRAMES, 2);
    // Only the audio inport is connected. The note inport stays open, and the inner notes proxy is
    // then expected to read the shared empty note buffer.
    contents.connectInport(0, &outerAudio);
    contents.setVoiceCount(1);
    rig.add(rig.probe(1));
    rig.block();
    EXPECT_EQ(audioIn.getOutport(0)->findBuffer(), outerAudio.getBuffer()) << "relinked through the inner outport";
    EXPECT_EQ(notesIn.getOutport(0)->findBuffer(), engine::EventOutport::getEmptyNoteOutport()->getBuffer());

    contents.setInPortProxies(nullptr, nullptr);
    // Asks for a rebuild now that the proxies are gone. The pending flag must clear in the next
    // block, which shows that relinking got through with both of them null.
    deliver(contents, RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
    rig.block();
    EXPECT_FALSE(contents.isGraphRebuildPending()) << "a module without in-port proxies relinks all the same";
}

TEST(RootGenericModuleNodeTest, AnUnknownMessageEndsTheProcess)
{
    const std::uint32_t ids[] = {4, 5, 7};
    for (const std::uint32_t id : ids) {
        // The statement runs in a child process, so the module is built inside it and the test
        // goes on to the next id. The text is matched against what the child writes to stderr.
        EXPECT_DEATH(
            {
                core::PluginRootGenericModuleNode module(nullptr);
                deliver(module, id);
            },
            "Illegal state: bad message id")
            << id;
    }
    EXPECT_DEATH(
        {
            core::DeviceContentsNode contents(nullptr, false);
            deliver(contents, 7);
        },
        "Illegal state: bad message id")
        << "the contents pass 7 on";
}

TEST(RootGenericModuleNodeTest, OnlyDeviceContentsSleepAndAPluginModuleWakesWhenInitialized)
{
    core::DeviceContentsNode contents(nullptr, true);
    core::PluginRootGenericModuleNode plugin(nullptr);
    EXPECT_TRUE(contents.isNativeContents());
    EXPECT_TRUE(contents.isTrueMono());
    EXPECT_FALSE(plugin.isNativeContents());
    EXPECT_TRUE(plugin.isTrueMono());
    // Freshly made contents have no process function, while the plugin module gets its own from
    // initialize(), without a message or a block.
    EXPECT_TRUE(contents.getProcessFunc().isNull());
    plugin.initialize();
    EXPECT_EQ(plugin.getAwakeState(), RootGenericModuleNode::AWAKE);
    EXPECT_FALSE(plugin.getProcessFunc().isNull());
}

TEST(RootGenericModuleNodeTest, ASteadyBlockAllocatesNothing)
{
    ContentsRig rig(4);
    rig.contents.setVoiceCount(4);
    deliver(rig.contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    const auto atom = newVoiceAtom(10, 4, rig.runs);
    rig.add(rig.probe(1));
    rig.add(*atom);
    for (std::uint32_t voice = 0; voice < 4; ++voice) {
        rig.contents.setVoiceState(voice, 3);
    }
    // A level above the threshold keeps the module awake. On silence it would fall asleep at the
    // eleventh of these 13 blocks, and the rest would measure nothing.
    rig.setLevel(0.5f);
    rig.statesOver(3);   // the first adds from this thread make its queue room
    const std::uint64_t addedBefore = rig.pool().getAddedTaskCount();
    // Made after the warm-up blocks, so that their one-time allocations are not counted.
    engine::tests::AllocationCounter counter;
    for (int block = 0; block < 10; ++block) {
        rig.block();
    }
    EXPECT_EQ(counter.getCount(), 0u);
    // Four voices less the caller give three tasks a block, 30 over ten blocks. This confirms that
    // the zero count was measured on the parallel path.
    EXPECT_EQ(rig.pool().getAddedTaskCount() - addedBefore, 30u) << "three helpers a block";
    // take() builds a vector and so allocates; it has to come after the counter is read.
    rig.runs.take();
}

} // namespace
} // namespace kst::devices_test

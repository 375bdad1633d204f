// Chain selectors and effect selectors as the audio thread runs them, built from their model objects with the
// real node manager and real nested chains, the index atom's node the real indexed value node: every mode selects
// as its rule says and learns what it should, the history steals the least recently selected chain, edits of the
// chain list keep the selection on its chain, requests clamp; the effect selector's ramp, its crossfades (between
// blocks, inside a block, turned round) and its pass-through when nothing runs.
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/ChainSelectors.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/model/core/ChainSelector.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/tests/ChainSelectorRig.h"
#include "engine/model/tests/SoxSteps.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/tests/TemporaryDirectory.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::ChainSelectorNode;
using core::EffectSelectorNode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each row gets a rig of its own, so no index or setting carries over from row to row. Within a
// row the steps build on one another: the index one step leaves is where the next starts.
TEST(ChainSelectorNodeTest, EachModeSelectsByItsRuleAndReportsOnlySelectionEvents)
{
    using Mode = ChainSelectorNode::Mode;
    // The expected index is the one after the event was handled, while selectionEvent is the
    // answer expected before it. The two are independent: under manual override key 62 counts as a
    // selection event and yet leaves the index at 1.
    struct Step {
        NoteEvent event;
        std::int32_t index;
        bool selectionEvent;
    };
    // Keys select key minus base key if that lies within the chains: with base 60 and 4 chains, 62
    // gives 2, while 64 gives 4 and 59 gives -1, which change nothing. A controller value v
    // selects v * chains / 128: with 4 chains 31 gives 0, 32 gives 1 and 127 gives 3. A program
    // beyond the chains takes the last one, so 5 of 3 chains gives 2.
    const struct {
        const char* name;
        Mode mode;
        std::int32_t chains;
        std::int32_t start;
        std::int32_t baseKey;
        std::int32_t cc;
        bool manualOverride;
        // In a wrapped event's last argument the low byte is the status and the next the first
        // data byte: 0xFFFF07B0 is controller 7 with a value byte of 0xFF, which must still land
        // on chain 3. In the row with base key -2147483647, key 300 minus the base is 2147483947,
        // more than 32 bits signed can hold; it must read as out of range, not wrap into it.
        std::vector<Step> steps;
    } rows[] = {
        {"round robin from 2 of 3", Mode::ROUND_ROBIN, 3, 2, 0, 1, false,
         {{noteOn(60), 0, false}, {noteOff(60), 0, false}, {noteOn(61), 1, false}}},
        {"random_other with 2 alternates", Mode::RANDOM_OTHER, 2, 0, 0, 1, false,
         {{noteOn(60), 1, false}, {noteOn(60), 0, false}, {noteOn(60), 1, false}, {noteOff(60), 1, false}}},
        {"random_other with 1 stays", Mode::RANDOM_OTHER, 1, 0, 0, 1, false, {{noteOn(60), 0, false}}},
        {"random with 1", Mode::RANDOM, 1, 0, 0, 1, false, {{noteOn(60), 0, false}}},
        {"keys base 60", Mode::KEYS, 4, 0, 60, 1, false,
         {{noteOn(62), 2, true}, {noteOn(64), 2, false}, {noteOn(59), 2, false}, {noteOn(60), 0, true}}},
        {"cc with 4 chains", Mode::CC, 4, 0, 0, 7, false,
         {{wrapped(0xB0, 7, 31), 0, true},
          {wrapped(0xB0, 7, 32), 1, true},
          {wrapped(0xB3, 7, 127), 3, true},
          {wrapped(0xB0, 8, 0), 3, false},
          {wrapped(0xC0, 7, 0), 3, false}}},
        {"cc with 2 chains splits at 64", Mode::CC, 2, 0, 0, 7, false,
         {{wrapped(0xB0, 7, 63), 0, true}, {wrapped(0xB0, 7, 64), 1, true}}},
        {"program 5 with 3 chains", Mode::PROGRAM_CHANGE, 3, 0, 0, 1, false,
         {{wrapped(0xC0, 5, 0), 2, true}, {wrapped(0xC0, 1, 0), 1, true}, {wrapped(0xB0, 1, 0), 1, false}}},
        {"keys from outside: a key beyond 127 and a base key far below", Mode::KEYS, 4, 1, -2147483647, 1, false,
         {{NoteEvent(0, NoteEvent::NOTE_ON, 0, 300, 0.5f), 1, false}, {noteOn(0), 1, false}}},
        {"cc and program data bytes beyond 7 bits", Mode::CC, 4, 0, 0, 7, false,
         {{NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, static_cast<std::int32_t>(0xFFFF07B0)), 3, true}}},
        {"program beyond the chains", Mode::PROGRAM_CHANGE, 3, 0, 0, 1, false,
         {{NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, static_cast<std::int32_t>(0xFFFFFFC0)), 2, true}}},
        {"manual override: note modes do nothing", Mode::ROUND_ROBIN, 3, 1, 0, 1, true, {{noteOn(60), 1, false}}},
        {"manual override: keys still selection events", Mode::KEYS, 4, 1, 60, 1, true,
         {{noteOn(62), 1, true}, {noteOn(70), 1, false}}},
        {"manual override: cc still selection events", Mode::CC, 4, 1, 0, 7, true,
         {{wrapped(0xB0, 7, 127), 1, true}}},
        {"manual override: free_voice does nothing", Mode::FREE_VOICE, 3, 2, 0, 1, true, {{noteOn(60), 2, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SelectorRig rig("chain_selector", row.chains);
        rig.sendInt(core::ChainSelector::MODE_MESSAGE, row.mode);
        rig.sendInt(core::ChainSelector::BASE_KEY_MESSAGE, row.baseKey);
        rig.sendInt(core::ChainSelector::CC_MESSAGE, row.cc);
        // A fresh rig with chains stands on index 0, so a row that starts elsewhere is placed
        // here.
        rig.node->selectChain(row.start);
        rig.sendBool(core::ChainSelector::MANUAL_OVERRIDE_MESSAGE, row.manualOverride);
        for (const Step& step : row.steps) {
            // Asked before the event is handled, because handling may change the state that the
            // answer is judged by.
            EXPECT_EQ(rig.node->isSelectionEvent(step.event), step.selectionEvent)
                << "event " << step.event.eventType << " key " << step.event.key;
            // Events are handled on the audio thread, so a selection must do without heap memory
            // in every mode.
            const engine::tests::AllocationCounter counter;
            rig.handle(step.event);
            EXPECT_EQ(counter.getCount(), 0u);
            EXPECT_EQ(rig.node->getEffectiveIndex(), step.index)
                << "event " << step.event.eventType << " key " << step.event.key;
        }
    }
}

// One event has to do three things in order: set the channel and the key or controller, end the
// learning, and select by the values just learned. Key 40 becomes the base key and so selects 40 -
// 40 = 0, controller value 127 selects 127 * 4 / 128 = 3, and program 2 selects chain 2.
TEST(ChainSelectorNodeTest, LearningTakesTheChannelAndKeyOrControllerOfTheNextEventAndTellsTheSelector)
{
    using Mode = ChainSelectorNode::Mode;
    const struct {
        const char* name;
        Mode mode;
        NoteEvent event;
        // The channel as the selector counts it, from 1. Events and the node's settings count from
        // 0, so an event on channel 5 is learned as 6 here and as 5 in the node.
        std::int32_t channel;
        // A mode that does not learn the key leaves it at 0, and one that does not learn the
        // controller leaves that at 1; the rows expect those values to stay as they were.
        std::int32_t baseKey;
        std::int32_t cc;
        std::int32_t index;
    } rows[] = {
        {"keys on channel 5, key 40", Mode::KEYS, noteOn(40, 5), 6, 40, 1, 0},
        {"cc 74 on channel 2, value 127", Mode::CC, wrapped(0xB2, 74, 127, 2), 3, 0, 74, 3},
        {"program 2 on channel 9", Mode::PROGRAM_CHANGE, wrapped(0xC9, 2, 0, 9), 10, 0, 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SelectorRig rig("chain_selector", 4);
        rig.sendInt(core::ChainSelector::MODE_MESSAGE, row.mode);
        // With the filter closed to all but channel 0, the rows' events on channels 5, 2 and 9
        // could not pass without learning.
        rig.sendBool(core::ChainSelector::ALL_CHANNELS_MESSAGE, false);
        rig.sendInt(core::ChainSelector::CHANNEL_MESSAGE, 0);
        rig.selector->setMidiLearn(true);
        // The selector's learn switch reaches the node with an applied batch, not at the call, so
        // the node must be brought up to date before the event.
        rig.publishAndApply();
        ASSERT_TRUE(rig.node->getSettings().midiLearn);
        // Learning lets every channel through; a key counts against the base key in force until then.
        EXPECT_EQ(rig.node->isSelectionEvent(row.event), row.mode != Mode::KEYS);
        rig.handle(row.event);
        EXPECT_FALSE(rig.node->getSettings().midiLearn);
        EXPECT_EQ(rig.node->getSettings().channel, row.channel - 1);
        EXPECT_EQ(rig.node->getEffectiveIndex(), row.index);
        // The node's own settings changed while it handled the event. The selector hears of them
        // by message, so its getters show the learned values only after the delivery.
        rig.deliver();
        EXPECT_EQ(rig.selector->getChannel(), row.channel);
        EXPECT_EQ(rig.selector->getBaseKey(), row.baseKey);
        EXPECT_EQ(rig.selector->getCc(), row.cc);
        EXPECT_FALSE(rig.selector->getMidiLearn());
        // Learned: the channel filter holds again.
        const NoteEvent otherChannel = row.mode == Mode::KEYS ? noteOn(40, 7) : NoteEvent(row.event);
        NoteEvent moved = otherChannel;
        // The learned channel counts from 1, so taken as a channel from 0 it names the next one: 5
        // was learned as 6, and 6 is tried here. The modulo wraps 16 to 0. All else in the event
        // would still select, as key 40 now lies at the base key, so the channel alone must turn
        // it away.
        moved.channel = (row.channel) % 16;
        EXPECT_FALSE(rig.node->isSelectionEvent(moved));
    }
}

/// A selector node that was never initialised, over idle children: the state in which nothing is selected while
/// chains exist, which random_other must draw from like any other.
TEST(ChainSelectorNodeTest, RandomOtherDrawsUniformlyOverTheAllowedChainsAndNeverRepeats)
{
    constexpr std::int32_t CHAINS = 4;
    constexpr int DRAWS = 10000;
    core::ChainSelectorNodeParts parts;
    parts.mode = ChainSelectorNode::RANDOM_OTHER;
    // Owns the child nodes and is declared before the selector node, so that they outlive it.
    std::vector<std::unique_ptr<node_test::IdleNode>> children;
    ChainSelectorNode node(nullptr, parts);
    // Emptying the list drops the selection to -1, and on this node adding children does not
    // select one, so a call gives back the state with chains but no selection.
    const auto fill = [&] {
        node.clearChildNodes(0);
        for (std::int32_t index = 0; index < CHAINS; ++index) {
            node.addChildNode(0, children[static_cast<std::size_t>(index)].get(), static_cast<std::size_t>(index));
        }
    };
    // The children must exist before the first call of fill, which reads them by index.
    for (std::int32_t index = 0; index < CHAINS; ++index) {
        children.push_back(std::make_unique<node_test::IdleNode>());
    }
    // The round from -1 has to come first: it is the one that fills the node, and the rounds after
    // it select chains from the list it left.
    for (std::int32_t from = -1; from < CHAINS; ++from) {
        SCOPED_TRACE("from " + std::to_string(from));
        std::vector<int> counts(CHAINS, 0);
        for (int draw = 0; draw < DRAWS; ++draw) {
            // The draw before has selected a chain, so the starting state is set up again for each
            // draw; otherwise only the first would start from -1.
            if (from < 0) {
                fill();
                ASSERT_EQ(node.getEffectiveIndex(), -1);
            } else {
                node.selectChain(from);
            }
            node.handleNoteOnSelection(noteOn(60));
            const std::int32_t drawn = node.getEffectiveIndex();
            ASSERT_GE(drawn, 0);
            ASSERT_LT(drawn, CHAINS);
            ASSERT_NE(drawn, from);
            ++counts[static_cast<std::size_t>(drawn)];
        }
        // Chi-square against the uniform draw over the allowed chains, at p = 0.001.
        const int allowed = from < 0 ? CHAINS : CHAINS - 1;
        // From -1 all four chains are allowed and 2500 draws are expected for each; from a chain
        // three are left, with about 3333.3 each.
        const double expected = static_cast<double>(DRAWS) / allowed;
        double chiSquare = 0;
        for (std::int32_t chain = 0; chain < CHAINS; ++chain) {
            // The chain drawn from is no part of the distribution, its count being 0 by the
            // assertion above. From -1 no chain matches, so all four are summed.
            if (chain != from) {
                const double deviation = counts[static_cast<std::size_t>(chain)] - expected;
                chiSquare += deviation * deviation / expected;
            }
        }
        // The critical values belong to the degrees of freedom, one fewer than the allowed chains:
        // 16.27 for three and 13.82 for two.
        EXPECT_LT(chiSquare, allowed == 4 ? 16.27 : 13.82);
    }
    node.clearChildNodes(0);
}

/// Notes 60 held in chain index of the rig's selector, as its own block would leave them.
void soundChain(SelectorRig& rig, std::size_t index)
{
    core::NestedDeviceChainNode& chain = *rig.node->getChain(index);
    engine::Arguments on;
    on.addBool(true);
    chain.handleMessage(core::NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE, &on);
    // The state and the dedicated input are set before the note is added, so that the block below
    // runs the chain with the note in it.
    chain.setChainState(false, true);
    chain.addInputEvent(noteOn(60));
    chain.process(&rig.context);
    // The note-on has been played. Left in the buffer, it would meet the chain again in its next
    // block.
    chain.getDedicatedNoteInput().getBuffer()->clear();
    // The held note is what marks the chain as sounding for the free modes. A fatal assertion
    // leaves only this function, so a caller goes on after a failure here.
    ASSERT_TRUE(chain.getDeviceChainNode().getNoteOutputMute().hasHeldNotes());
}

// The history runs from the most recently selected chain to the least, and a steal takes its last
// entry. No note-off is ever sent, so a chain made to sound stays busy to the end of the test.
TEST(ChainSelectorNodeTest, FreeChainsAreTakenFirstAndWhenAllSoundTheLeastRecentlySelectedIsStolen)
{
    SelectorRig rig("chain_selector", 3);
    rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::FREE_VOICE);
    soundChain(rig, 0);
    soundChain(rig, 2);
    rig.node->selectChain(2);
    rig.handle(noteOn(61));
    EXPECT_EQ(rig.node->getEffectiveIndex(), 1) << "the first chain from 0 that sounds nothing";
    // Chains 0 and 2 already sound, so from here on no chain is free and each further note has to
    // steal.
    soundChain(rig, 1);
    // After start the history is empty: the fill appends the chains in order from chain 0 and takes the last.
    rig.node->start();
    EXPECT_THAT(rig.node->getSelectionHistory(), IsEmpty());
    // The filled history is 0, 1, 2. Its last entry, 2, is taken and moves to the front, giving 2,
    // 0, 1; then 1 gives 1, 2, 0; then 0 gives 0, 1, 2; and the fourth note takes 2 again, which
    // leaves 2, 0, 1.
    const std::int32_t expected[] = {2, 1, 0, 2};
    for (const std::int32_t index : expected) {
        const engine::tests::AllocationCounter counter;
        rig.handle(noteOn(62));
        EXPECT_EQ(counter.getCount(), 0u);
        EXPECT_EQ(rig.node->getEffectiveIndex(), index);
    }
    EXPECT_THAT(rig.node->getSelectionHistory(), ElementsAre(2, 0, 1));
    // free_robin starts after the current chain.
    rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::FREE_ROBIN);
    // All three chains still sound, so the search finds none and the last entry of 2, 0, 1 is
    // stolen, which is chain 1. Were chain 0 free, it would be taken as the next one after 2.
    rig.handle(noteOn(63));
    EXPECT_EQ(rig.node->getEffectiveIndex(), 1);
    rig.node->stop();
}

/// The engine's fixed-block pools, made once for the tests that take their blocks, as start-up makes them.
void makeSelectorTestPools()
{
    // One flag for the whole process: whichever test comes first, or runs alone, makes the pools,
    // and later calls find them made.
    static std::once_flag pools;
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
}

/// Every free block of the pool that node messages' arguments come from, taken while it lives.
class TakenArgumentBlocks {
public:
    TakenArgumentBlocks()
    {
        // The loop below needs the pools to exist, even if no test before has made them.
        makeSelectorTestPools();
        // A null block ends the loop and means the pool has no room left. The size picks the pool,
        // so it must be that of the messages' arguments.
        while (void* block = base::core::poolTryAllocate(sizeof(engine::Arguments))) {
            mBlocks.push_back(block);
        }
    }
    ~TakenArgumentBlocks()
    {
        // Each block goes back with the size it was taken by, since that names its pool. From here
        // on reports find room again.
        for (void* block : mBlocks) {
            base::core::poolFree(sizeof(engine::Arguments), block);
        }
    }
    // A copy would give the same blocks back a second time.
    TakenArgumentBlocks(const TakenArgumentBlocks&) = delete;
    TakenArgumentBlocks& operator=(const TakenArgumentBlocks&) = delete;

private:
    std::vector<void*> mBlocks;
};

// A change of the index whose report finds no room while the document thread lags is reported by the next block:
// no later change may come to carry it, and the selector would name another chain than its node for good.
TEST(ChainSelectorNodeTest, AnIndexWhoseReportFoundNoRoomIsReportedByTheNextBlock)
{
    // The three cases are the three ways a report comes about: at the end of a block, at once on a
    // request, and when an applied batch changes the chain list. All start from a stored index of
    // 0 and end on another, so a lost report shows.
    const struct {
        const char* change;
        std::function<void(SelectorRig&)> make;
        std::int32_t index;
    } cases[] = {
        // In round robin only a note-on selects: the block after it selects nothing.
        {"a block's selection",
         [](SelectorRig& rig) {
             rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::ROUND_ROBIN);
             auto& notes = *rig.notes.getEvents<NoteEvent>();
             // Round robin moves on from chain 0 to chain 1 at this note.
             notes.add(noteOn(60));
             rig.node->getProcessFunc()(&rig.context);
             // Left in, the note would make the next block select again, from 1 to 2, and that new
             // change would bring its own report instead of the one that is owed.
             notes.clear();
         },
         1},
        {"the answer to a request",
         [](SelectorRig& rig) {
             rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::ROUND_ROBIN);
             rig.sendInt(core::ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE, 2);
         },
         2},
        {"the emptied list's -1",
         [](SelectorRig& rig) {
             rig.selector->removeAllNestedDeviceChains();
             rig.publishAndApply();
         },
         -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.change);
        makeSelectorTestPools();
        SelectorRig rig("effect_selector", 3);
        // The selector's stored index has to be 0 and the reports of the start have to be
        // delivered before the pool is emptied, or the checks below could meet an old report.
        rig.startWithChainZeroIn();
        rig.deliver();
        ASSERT_EQ(rig.stored(), 0);
        {
            // Holds the pool empty just for the change; the blocks go back at the closing brace,
            // so the next block's report finds room.
            const TakenArgumentBlocks taken;
            row.make(rig);
        }
        // The node's own index must change even though nobody could be told of it.
        EXPECT_EQ(rig.node->getEffectiveIndex(), row.index);
        rig.deliver();
        EXPECT_EQ(rig.stored(), 0) << "the report found no room";
        // This block selects nothing, so the report it sends can only be the one still owed.
        rig.node->getProcessFunc()(&rig.context);
        rig.deliver();
        EXPECT_EQ(rig.stored(), row.index);
        rig.node->stop();
    }
}

// The selection belongs to a chain and not to a number: an edit of the list moves the index and
// the history along with the chains. The steps share one rig, so each expected index rests on all
// the edits before it.
TEST(ChainSelectorNodeTest, ListEditsKeepTheSelectedChainAndRequestsClampAndAnswerAtOnce)
{
    SelectorRig rig("chain_selector", 3);
    EXPECT_EQ(rig.node->getEffectiveIndex(), 0) << "initialize brings the stored -1 into range";
    rig.node->selectChain(2);
    rig.node->selectChain(1);
    EXPECT_THAT(rig.node->getSelectionHistory(), ElementsAre(1, 2, 0));
    // Kept to check by address that the same chain stays selected when its index changes.
    const core::NestedDeviceChainNode* selected = rig.node->getChain(1);

    // An insert at the front moves the others up by one: index 1 becomes 2 and the history 1, 2, 0
    // becomes 2, 3, 1. The new chain has not been selected and so is not in the history.
    rig.addChain(0);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getEffectiveIndex(), 2);
    EXPECT_EQ(rig.node->getChain(2), selected);
    EXPECT_THAT(rig.node->getSelectionHistory(), ElementsAre(2, 3, 1));
    rig.addChain(3);   // after the selected chain
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getEffectiveIndex(), 2);

    // Removing the selected chain selects the one that took its place, or the new last chain.
    const core::NestedDeviceChainNode* successor = rig.node->getChain(3);
    // Five chains are left with four; the chain at 3 moves down to 2, and the index stays at 2 to
    // select it.
    rig.removeChain(2);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getEffectiveIndex(), 2);
    EXPECT_EQ(rig.node->getChain(2), successor);
    // The chain after the selected one goes first, so that the selected chain is the last of
    // three. When it goes too there is no successor, and the index falls back to 1.
    rig.removeChain(3);
    rig.publishAndApply();
    rig.removeChain(2);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getEffectiveIndex(), 1);
    EXPECT_EQ(rig.node->getChainCount(), 2u);

    // 243 clamps, answers 244 at once, and leaves the history and the change mark alone.
    rig.deliver();
    // Reports still owed by the edits are sent and the change mark settles, so what follows is
    // down to the requests alone.
    rig.node->process(&rig.context);
    const std::vector<std::uint16_t> history = rig.node->getSelectionHistory();
    const bool marked = rig.node->isEffectiveIndexChanged();
    // With two chains left the valid range is 0 to 1: -7 and the smallest integer clamp to 0, and
    // 1000000000 clamps to 1.
    const struct {
        std::int32_t requested;
        std::int32_t index;
    } requests[] = {{-7, 0}, {1000000000, 1}, {std::numeric_limits<std::int32_t>::min(), 0}, {0, 0}};
    for (const auto& request : requests) {
        SCOPED_TRACE(request.requested);
        rig.sendInt(core::ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE, request.requested);
        EXPECT_EQ(rig.node->getEffectiveIndex(), request.index);
        // No block runs between the request and this delivery, so the answer must have been sent
        // by the handling of the request itself.
        rig.deliver();
        EXPECT_EQ(rig.stored(), request.index);
        EXPECT_EQ(rig.node->getSelectionHistory(), history);
        EXPECT_EQ(rig.node->isEffectiveIndexChanged(), marked);
    }

    // Without chains every rule and request leaves −1.
    rig.removeChain(1);
    rig.removeChain(0);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getEffectiveIndex(), -1);
    // Clamping has no valid range here: the request for 3 must stay at -1 and not become 0, which
    // would name a chain that does not exist.
    rig.sendInt(core::ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE, 3);
    rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::ROUND_ROBIN);
    rig.handle(noteOn(60));
    rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::CC);
    rig.handle(wrapped(0xB0, 1, 127));
    EXPECT_EQ(rig.node->getEffectiveIndex(), -1);
    EXPECT_THAT(rig.node->getSelectionHistory(), IsEmpty());
}

TEST(EffectSelectorNodeTest, TheRampIsARaisedCosineOfFiveMillisecondsEndingAtOne)
{
    // A length is 0.005 s times the rate, cut to whole frames: 44100 * 0.005 = 220.5 gives 220.
    const struct {
        double rate;
        std::size_t length;
    } rates[] = {{44100.0, 220}, {48000.0, 240}, {96000.0, 480}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.rate);
        const std::vector<float> ramp = EffectSelectorNode::makeFadeRamp(rate.rate);
        ASSERT_EQ(ramp.size(), rate.length);
        const auto n = static_cast<double>(rate.length);
        // The last entry is left out because it is set to exactly 1. The curve itself reaches only
        // about 0.99995 there for 220 entries, and a finished fade would stay that far below full
        // level.
        for (std::size_t index = 0; index + 1 < ramp.size(); ++index) {
            const double exact = (1.0 + std::sin(static_cast<double>(index) * M_PI / n - M_PI / 2)) / 2;
            ASSERT_NEAR(ramp[index], exact, 1e-6) << "entry " << index;
        }
        EXPECT_EQ(ramp.back(), 1.0f);
    }
    // The curve as Python works it out in double precision, one line of entries per rate.
    std::string lines;
    // The expected answer is exit status 0; on failure the captured text is shown, which then
    // holds the interpreter's message.
    ASSERT_EQ(engine::tests::runCapturing(
                  std::string("'") + ENGINE_MODEL_PYTHON_PROGRAM +
                      "' -c 'import math; print(\"\\n\".join(\" \".join(repr((1 + math.sin(i * math.pi / n - "
                      "math.pi / 2)) / 2) for i in range(n)) for n in (220, 240, 480)))'",
                  lines),
              0)
        << lines;
    // The lines are read in the order of the rates, so the lengths in the script must stay in the
    // same order as the table: 220, 240, 480.
    std::istringstream fromPython(lines);
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.rate);
        std::string line;
        ASSERT_TRUE(std::getline(fromPython, line));
        std::istringstream entries(line);
        const std::vector<double> exact{std::istream_iterator<double>(entries), std::istream_iterator<double>()};
        const std::vector<float> ramp = EffectSelectorNode::makeFadeRamp(rate.rate);
        ASSERT_EQ(exact.size(), ramp.size());
        for (std::size_t index = 0; index + 1 < ramp.size(); ++index) {
            // The quotient and the sine in single precision: a few units in the last place of an entry.
            ASSERT_NEAR(ramp[index], exact[index], 4 * std::numeric_limits<float>::epsilon()) << "entry " << index;
        }
        EXPECT_EQ(ramp.back(), 1.0f);
    }
    // Values worked out in double precision elsewhere, for 220 entries.
    const std::vector<float> ramp = EffectSelectorNode::makeFadeRamp(44100.0);
    EXPECT_EQ(ramp[0], 0.0f);
    // The entry is so small that the tolerance of 1e-6 used below would allow an error of two
    // percent, hence the tighter one.
    EXPECT_NEAR(ramp[1], 5.097849528334919e-05, 1e-7);
    // A quarter of the way the curve is (1 - cos(pi / 4)) / 2, and at entry 110, halfway, it is
    // one half.
    EXPECT_NEAR(ramp[55], 0.14644660940672627, 1e-6);
    EXPECT_NEAR(ramp[110], 0.5, 1e-6);
    EXPECT_NEAR(ramp[219 - 1], (1.0 + std::sin(218 * M_PI / 220 - M_PI / 2)) / 2, 1e-6);
}

/// The gains of a fade, frame by frame, from position on: in, or out.
std::vector<float> fadeGains(const std::vector<float>& ramp, std::int32_t& position, bool in, std::uint32_t frames)
{
    // The position is the caller's and is moved on, so that calls one after another describe one
    // fade across blocks or across a turn. It stays within 0 to last.
    const auto last = static_cast<std::int32_t>(ramp.size()) - 1;
    std::vector<float> gains;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if (in) {
            gains.push_back(ramp[static_cast<std::size_t>(position)]);
            position = std::min(position + 1, last);
        } else {
            // Fading out reads the ramp from its other end: at position 219 the gain is 1 -
            // ramp[0] = 1, and at 0 it is 1 - ramp[219] = 0. At the same position the gains for in
            // and out lie no more than one ramp step apart, which is why a fade can turn round
            // without a jump.
            gains.push_back(1.0f - ramp[static_cast<std::size_t>(last - position)]);
            position = std::max(position - 1, 0);
        }
    }
    return gains;
}

constexpr float INPUT = 0.5f;

// Holds for chains that pass their input on unchanged: the output is then the constant input times
// the sum of the chains' gains at that frame.
void expectOutput(SelectorRig& rig, const std::vector<float>& gains)
{
    const std::vector<float> out = rig.output();
    for (std::uint32_t frame = 0; frame < SELECTOR_BLOCK; ++frame) {
        ASSERT_NEAR(out[frame], INPUT * gains[frame], 1e-6f) << "frame " << frame;
    }
}

std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> total(a.size());
    for (std::size_t index = 0; index < a.size(); ++index) {
        total[index] = a[index] + b[index];
    }
    return total;
}

TEST(EffectSelectorNodeTest, OneChainFadesInOverTheRampThenRunsAtOne)
{
    SelectorRig rig("effect_selector", 1);
    EffectSelectorNode& node = rig.effect();
    ASSERT_EQ(node.getFadeRamp().size(), 220u);
    rig.node->start();
    rig.play(INPUT);
    rig.node->getProcessFunc()(&rig.context);
    // The ramp's 220 entries fit into one block of 256 frames, so the fade ends within it: from
    // frame 219 on the gain is 1, and the position rests at 219.
    std::int32_t position = 0;
    expectOutput(rig, fadeGains(node.getFadeRamp(), position, true, SELECTOR_BLOCK));
    EXPECT_THAT(node.getActiveChains(), ElementsAre(0));
    EXPECT_EQ(node.getChainFades()[0].rampPosition, 219);
    {
        // The allocation check covers a block in the steady state, after the fade has ended.
        const engine::tests::AllocationCounter counter;
        rig.node->getProcessFunc()(&rig.context);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_TRUE(node.getChainFades()[0].inputOutport->getBuffer()->getStride() == 2);
    expectOutput(rig, std::vector<float>(SELECTOR_BLOCK, 1.0f));
    // The first block reported the index.
    rig.deliver();
    EXPECT_EQ(rig.stored(), 0);
    // The mark is cleared once the report has gone out, so further blocks do not repeat it.
    EXPECT_FALSE(rig.node->isEffectiveIndexChanged());
    rig.node->stop();
}

TEST(EffectSelectorNodeTest, ASwitchCrossfadesTurnsRoundWithoutAJumpAndTheOldChainRingsOutThenLeaves)
{
    {
        SelectorRig rig("effect_selector", 2);
        EffectSelectorNode& node = rig.effect();
        const std::vector<float>& ramp = node.getFadeRamp();
        rig.startWithChainZeroIn();
        ASSERT_EQ(node.getChainFades()[0].rampPosition, 219);

        // Index 0 to 1 between blocks: both fades start at frame 0.
        rig.indexBlock({1.0f});
        rig.node->getProcessFunc()(&rig.context);
        EXPECT_EQ(rig.node->getEffectiveIndex(), 1);
        std::int32_t out = 219;
        std::int32_t in = 0;
        // At frame k of the fade the old chain has 1 - ramp[k] and the new one ramp[k]. They add
        // up to 1, so the output holds its level through the whole crossfade.
        const std::vector<float> outGains = fadeGains(ramp, out, false, SELECTOR_BLOCK);
        const std::vector<float> inGains = fadeGains(ramp, in, true, SELECTOR_BLOCK);
        expectOutput(rig, sum(outGains, inGains));
        // Chain 0 has reached gain 0 within the block but stays in the running list, as it may
        // still ring out.
        EXPECT_THAT(node.getActiveChains(), ElementsAre(0, 1));

        rig.node->stop();
    }
    // Back to 0 at frame 100 of a block in the middle of chain 1's fade: each turns where it stands. One rig at a
    // time: each runs its own manager.
    SelectorRig back("effect_selector", 2);
    EffectSelectorNode& turning = back.effect();
    const std::vector<float>& ramp = turning.getFadeRamp();
    back.startWithChainZeroIn();
    std::vector<float> modulation(SELECTOR_BLOCK, 1.0f);
    std::fill(modulation.begin(), modulation.begin() + 100, 0.0f);
    back.indexBlock(modulation);   // 0 to 1 at frame 100
    back.node->getProcessFunc()(&back.context);
    std::fill(modulation.begin(), modulation.end(), 1.0f);
    std::fill(modulation.begin() + 50, modulation.end(), 0.0f);
    back.indexBlock(modulation);   // back to 0 at frame 50, 206 frames into the fade
    // Read before the block runs, because the block moves both positions. Chain 1 has faded in for
    // 256 - 100 = 156 frames, and chain 0 has come down from 219 to 63.
    std::int32_t zero = turning.getChainFades()[0].rampPosition;
    std::int32_t one = turning.getChainFades()[1].rampPosition;
    EXPECT_EQ(one, 156);
    back.node->getProcessFunc()(&back.context);
    EXPECT_EQ(back.node->getEffectiveIndex(), 0);
    // For 50 frames both go on as they were, to 206 for chain 1 and 13 for chain 0. The 206 frames
    // left then bring chain 1 back to 0 and chain 0 to 219, exactly at the end of the block.
    std::vector<float> zeroGains = fadeGains(ramp, zero, false, 50);
    std::vector<float> oneGains = fadeGains(ramp, one, true, 50);
    const std::vector<float> zeroBack = fadeGains(ramp, zero, true, SELECTOR_BLOCK - 50);
    const std::vector<float> oneBack = fadeGains(ramp, one, false, SELECTOR_BLOCK - 50);
    zeroGains.insert(zeroGains.end(), zeroBack.begin(), zeroBack.end());
    oneGains.insert(oneGains.end(), oneBack.begin(), oneBack.end());
    expectOutput(back, sum(zeroGains, oneGains));
    // The steepest step of the ramp, near its middle, bounds how far a gain may move from one
    // frame to the next. A fade that started over at the turn instead of going on from its
    // position would break the bound.
    float largestStep = 0;
    for (std::size_t index = 1; index < ramp.size(); ++index) {
        largestStep = std::max(largestStep, ramp[index] - ramp[index - 1]);
    }
    for (std::size_t frame = 1; frame < SELECTOR_BLOCK; ++frame) {
        // These are the worked-out gains, but the check above has already tied their sum to the
        // node's real output.
        EXPECT_LE(std::abs(oneGains[frame] - oneGains[frame - 1]), largestStep + 1e-6f) << frame;
        EXPECT_LE(std::abs(zeroGains[frame] - zeroGains[frame - 1]), largestStep + 1e-6f) << frame;
    }

    // The deselected chain runs on its constant-0 input until it sleeps, then leaves the running list.
    for (int block = 0; block < 3; ++block) {
        back.indexBlock({0.0f});
        back.node->getProcessFunc()(&back.context);
    }
    EXPECT_THAT(turning.getActiveChains(), ElementsAre(0));
    expectOutput(back, std::vector<float>(SELECTOR_BLOCK, 1.0f));
    back.node->stop();
}

TEST(EffectSelectorNodeTest, AnIndexEventInsideABlockStartsTheFadesAtItsFrameAndASilentInputStampsNone)
{
    // Both cases get the same index change at frame 100; only the input level differs.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "playing");
        SelectorRig rig("effect_selector", 2);
        EffectSelectorNode& node = rig.effect();
        const std::vector<float>& ramp = node.getFadeRamp();
        rig.startWithChainZeroIn();
        std::vector<float> modulation(SELECTOR_BLOCK, 1.0f);
        std::fill(modulation.begin(), modulation.begin() + 100, 0.0f);
        rig.indexBlock(modulation);
        rig.play(silent ? 0.0f : INPUT);
        rig.node->getProcessFunc()(&rig.context);
        EXPECT_EQ(rig.node->getEffectiveIndex(), 1);
        if (silent) {
            // No fade points: the selected chain fades in from the block's first frame, the other out.
            EXPECT_EQ(node.getChainFades()[1].rampPosition, 219);
            EXPECT_EQ(node.getChainFades()[0].rampPosition, 0);
            expectOutput(rig, std::vector<float>(SELECTOR_BLOCK, 0.0f));
            continue;
        }
        std::int32_t zero = 219;
        std::int32_t one = 0;
        // Until frame 100 chain 0 rests at full gain and chain 1 at gain 0, since fades at their
        // ends do not move.
        std::vector<float> zeroGains = fadeGains(ramp, zero, true, 100);
        std::vector<float> oneGains = fadeGains(ramp, one, false, 100);
        const std::vector<float> zeroOut = fadeGains(ramp, zero, false, SELECTOR_BLOCK - 100);
        const std::vector<float> oneIn = fadeGains(ramp, one, true, SELECTOR_BLOCK - 100);
        zeroGains.insert(zeroGains.end(), zeroOut.begin(), zeroOut.end());
        oneGains.insert(oneGains.end(), oneIn.begin(), oneIn.end());
        expectOutput(rig, sum(zeroGains, oneGains));
        EXPECT_EQ(node.getChainFades()[1].rampPosition, 156);
        rig.node->stop();
    }
}

TEST(EffectSelectorNodeTest, ManualIndexEventsSelectUnderTheOverrideAndNotesStillLearn)
{
    SelectorRig rig("effect_selector", 4);
    rig.sendBool(core::ChainSelector::MANUAL_OVERRIDE_MESSAGE, true);
    rig.node->start();
    rig.play(INPUT);
    // A single value holds for the whole block, where a longer list gives one value for each
    // frame.
    rig.indexBlock({3.0f});
    rig.node->getProcessFunc()(&rig.context);
    EXPECT_EQ(rig.node->getEffectiveIndex(), 3);
    // Round robin under the override: the note changes nothing.
    rig.sendInt(core::ChainSelector::MODE_MESSAGE, ChainSelectorNode::ROUND_ROBIN);
    auto& notes = *rig.notes.getEvents<NoteEvent>();
    // The note stays in the buffer for the block after the next message as well, and there it does
    // select.
    notes.add(noteOn(60, 0, 10 * 256));
    rig.indexBlock({3.0f});
    rig.node->getProcessFunc()(&rig.context);
    EXPECT_EQ(rig.node->getEffectiveIndex(), 3);
    // Without it the note-on selects at the next block's notes.
    rig.sendBool(core::ChainSelector::MANUAL_OVERRIDE_MESSAGE, false);
    // The same index event of 3 comes again, but without the override it no longer counts. The
    // note alone moves the index, from 3 of 4 chains round to 0.
    rig.indexBlock({3.0f});
    rig.node->getProcessFunc()(&rig.context);
    EXPECT_EQ(rig.node->getEffectiveIndex(), 0);
    notes.clear();
    rig.deliver();
    EXPECT_EQ(rig.stored(), 0);
    rig.node->stop();
}

// The front end decides how many chains a selector holds and when they go: each chain's input is made where its
// insert is queued and goes back with the applied batch, so the audio thread edits the list, and runs the chains
// it gets, without a heap call.
TEST(EffectSelectorNodeTest, ChainsJoinAndLeaveWithoutAHeapCallOnTheAudioThread)
{
    // The block's report to the selector takes pool blocks, as in the engine.
    makeSelectorTestPools();
    SelectorRig rig("effect_selector", 0);
    EffectSelectorNode& node = rig.effect();
    rig.node->start();
    rig.play(INPUT);
    std::size_t allocations = 0;
    // The change is made and published on this thread, where allocating is allowed. Only applying
    // the batch and running the block are counted, on a thread of their own that stands for the
    // audio thread and is joined before the delivery, so the two do not overlap.
    const auto edit = [&](const auto& change) {
        change();
        rig.running.manager.publish();
        std::thread([&] {
            const engine::tests::AllocationCounter counter;
            rig.running.manager.applyPublishedBatchesRtSafe();
            rig.node->getProcessFunc()(&rig.context);
            allocations += counter.getCount();
        }).join();
        rig.deliver();
        ASSERT_EQ(node.getChainFades().size(), rig.selector->getNestedDeviceChainsCount());
        for (std::size_t index = 0; index < node.getChainFades().size(); ++index) {
            // A running chain writes to its input, so the buffer has to have come with the chain's
            // insert.
            ASSERT_NE(node.getChainFades()[index].inputOutport->getBuffer(), nullptr) << index;
        }
    };
    // The positions mix inserts at the front with inserts near the middle, so that entries already
    // in place have to move while the list grows to 12.
    for (std::int32_t chain = 0; chain < 12; ++chain) {
        edit([&] { rig.addChain(chain % 3 == 0 ? 0 : chain / 2); });
    }
    // Three edits in one batch: the second and third index count in the list as the edit before
    // left it.
    edit([&] {
        rig.removeChain(5);
        rig.removeChain(0);
        rig.addChain(3);
    });
    // A block runs on the emptied list as well, before chains join again.
    edit([&] { rig.selector->removeAllNestedDeviceChains(); });
    edit([&] {
        rig.addChain(0);
        rig.addChain(0);
    });
    // Changes nothing and runs one more block: the one before held the whole fade of 220 frames,
    // so this one is at full gain from its first frame.
    edit([] {});
    EXPECT_EQ(allocations, 0u);
    // The selected chain, faded in over the block before, runs on its own input.
    expectOutput(rig, std::vector<float>(SELECTOR_BLOCK, 1.0f));
    rig.node->stop();
}

TEST(EffectSelectorNodeTest, WithoutChainsOrWithoutARunningChainTheInputPassesUnchanged)
{
    {
        SelectorRig rig("effect_selector", 0);
        rig.node->start();
        rig.play(INPUT);
        rig.node->getProcessFunc()(&rig.context);
        expectOutput(rig, std::vector<float>(SELECTOR_BLOCK, 1.0f));
        rig.deliver();
        EXPECT_EQ(rig.stored(), -1);
        rig.node->stop();
    }
    SelectorRig rig("effect_selector", 1);
    // The chain stays in the list and the index can name it, yet it does not run. That must count
    // as no chain at all: the input passes at full level from the first frame, without a fade.
    dynamic_cast<core::NestedDeviceChain&>(*rig.selector->getNestedDeviceChainsItem(0)).setActive(false);
    rig.publishAndApply();
    rig.node->start();
    rig.play(INPUT);
    rig.node->getProcessFunc()(&rig.context);
    expectOutput(rig, std::vector<float>(SELECTOR_BLOCK, 1.0f));
    EXPECT_THAT(rig.effect().getActiveChains(), IsEmpty());
    rig.node->stop();
}
TEST(EffectSelectorNodeTest, TenSecondsSwitchedEveryFiftyMillisecondsStepNoFurtherThanTheRamp)
{
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    SelectorRig rig("effect_selector", 2);
    rig.startWithChainZeroIn();
    const std::vector<float>& ramp = rig.effect().getFadeRamp();
    // 10 s at 44.1 kHz; the index flips every 2,205 frames, at that frame inside its block.
    constexpr std::uint32_t FRAMES = 441000;
    // 2205 frames are 50 ms, far longer than the 220 frames of a fade, so each crossfade is over
    // before the next begins. The first flip falls on frame 157 of the ninth block, as 8 * 256 =
    // 2048.
    constexpr std::uint32_t SWITCH_FRAMES = 2205;
    std::vector<float> interleaved;
    interleaved.reserve(2 * FRAMES);
    std::vector<float> modulation(SELECTOR_BLOCK);
    std::uint32_t switches = 0;
    std::int32_t last = 0;
    for (std::uint32_t start = 0; start < FRAMES; start += SELECTOR_BLOCK) {
        for (std::uint32_t frame = 0; frame < SELECTOR_BLOCK; ++frame) {
            const auto index = static_cast<std::int32_t>(((start + frame) / SWITCH_FRAMES) % 2);
            switches += index != last ? 1 : 0;
            last = index;
            modulation[frame] = static_cast<float>(index);
        }
        rig.indexBlock(modulation);
        rig.node->getProcessFunc()(&rig.context);
        for (const float sample : rig.output()) {
            // The one channel is written twice to make the interleaved stereo frames that the
            // writer takes.
            interleaved.push_back(sample);
            interleaved.push_back(sample);
        }
    }
    // The blocks run a little past the end, to frame 441088, so the flip at frame 441000 is
    // counted too: 200 in all, where stopping at exactly 441000 would give 199.
    EXPECT_EQ(switches, FRAMES / SWITCH_FRAMES);
    float largestStep = 0;
    for (std::size_t index = 1; index < ramp.size(); ++index) {
        largestStep = std::max(largestStep, ramp[index] - ramp[index - 1]);
    }
    // The file lives in this directory, which therefore has to last until sox has read it.
    const base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("switched.wav");
    writeLeftChannel(path, interleaved);
    const double largest = soxMaximumDelta(path);
    // A negative result would slip under the upper bound below and pass unnoticed.
    ASSERT_GE(largest, 0.0);
    // The gain moves by at most one ramp step from frame to frame, and the input's level of 0.5
    // scales that to the largest step allowed in the output.
    EXPECT_LE(largest, 0.5 * largestStep + 1e-6);
    rig.node->stop();
}

} // namespace
} // namespace kst::model_test

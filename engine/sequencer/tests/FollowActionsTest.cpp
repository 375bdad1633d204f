// The follow-action choice over launcher columns built from the model: each rule over the layouts that tell its
// empty cases apart, a clip in two slots and one in none, the remembered slot, the empty slot after a slot, and the
// random rules against a reference that lists the candidates and applies the masked rejection to std::mt19937.
#include "engine/sequencer/FollowActions.h"

#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/SequencerRecords.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/MersenneTwister.h"
#include "base/core/String.h"
#include "base/core/tests/StandardMaskedDraw.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using core::FollowActions;
using orrery::core::ModelObject;

// The full name under which the model knows the clip class. Column::make puts together the same
// name from "kestrel_core." and "instrument_note_clip_event", so the two spellings must stay equal
// for the factory installed by the fixture to apply to the clips built here.
constexpr const char* CLIP_CLASS = "kestrel_core.instrument_note_clip_event";

/// The node of a launcher clip, which the choice knows only by identity.
class ClipNode final : public EngineObjectNode {
public:
    explicit ClipNode(core::EngineObject& object) : EngineObjectNode(&object) {}
    // Matches the signature of a node factory. The returned node is a bare pointer, and for clips
    // made through Column it is ~Column that deletes it.
    static EngineObjectNode* make(core::EngineObject& object) { return new ClipNode(object); }
};

/// A launcher column built from its model objects. The layout names one slot per word, "_" for an empty one; a
/// name used twice is one clip in two slots.
class Column {
public:
    // Builds in two passes. The first appends one slot object per word and creates the clips
    // named, the second sends the clips to the slots by message. The second needs mNode, which is
    // created in between, when the column object already has its full set of slots.
    Column(orrery::core::Model& model, const std::string& layout) : mModel(&model)
    {
        mColumn = make(model, "matrix_track_slots");
        auto& slots = dynamic_cast<core::MatrixTrackSlots&>(*mColumn);
        std::istringstream words(layout);
        for (std::string word; words >> word;) {
            // The current count as the index means appending, so word number n of the layout
            // becomes slot n, counted from 0 with the empty ones included.
            slots.insertIntoSlots(make(model, "matrix_slot").get(), slots.getSlotsCount());
            // An empty slot is kept as an empty string, so mNames has one entry per slot and its
            // indices are slot indices. "A _ B" gives "A", "", "B".
            mNames.push_back(word == "_" ? "" : word);
            if (word != "_") {
                clip(word);
            }
        }
        mNode = dynamic_cast<core::EngineObject&>(*mColumn).createNode<core::MatrixTrackSlotsNode>();
        for (std::size_t index = 0; index < mNames.size(); ++index) {
            // The lookup cannot fail, since the first pass called clip() for each word other than
            // "_". A name used twice finds the same node both times, which is how one clip comes
            // to sit in two slots.
            setClip(index, mNames[index].empty() ? nullptr : mClips.at(mNames[index]));
        }
    }
    /// The slots let go of their clips by message, which deletes nothing; the nodes go before their objects.
    ~Column()
    {
        // Clearing goes through setClip and so through mNode, hence it has to come before the node
        // is deleted.
        for (std::size_t index = 0; index < mNames.size(); ++index) {
            setClip(index, nullptr);
        }
        delete mNode;
        // Covers clips that no slot ever held as well, because clip() enters them in the same map.
        // The map has one entry per name, so a clip in two slots is deleted once.
        for (const auto& clip : mClips) {
            delete clip.second;
        }
    }
    // The column deletes its nodes through bare pointers, so a copy would delete them a second
    // time.
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    const core::MatrixTrackSlotsNode& slots() const { return *mNode; }
    core::MatrixSlotNode* slot(std::size_t index) const { return mNode->getSlots().at(index); }
    /// The clip's node; null for "-". A name the layout lacks gets a clip of its own that no slot holds, as one
    /// removed meanwhile.
    EngineObjectNode* clip(const std::string& name)
    {
        if (name == "-") {
            return nullptr;
        }
        // The clip is created on the first request and found again afterwards, so asking for a
        // known name gives the same node and creates nothing. The random test relies on this when
        // it calls clip() while counting allocations.
        if (mClips.count(name) == 0) {
            mClipObjects.push_back(make(*mModel, "instrument_note_clip_event"));
            mClips[name] = core::EngineObject::nodeOf(mClipObjects.back().get());
        }
        return mClips.at(name);
    }
    /// "-" for null.
    std::string nameOf(const EngineObjectNode* clip) const
    {
        // Searches by node identity, the reverse of clip(). A node that belongs to no known name
        // answers "?", so a wrong pointer shows up as a mismatch and cannot pass for "no clip".
        for (const auto& entry : mClips) {
            if (entry.second == clip) {
                return entry.first;
            }
        }
        return clip == nullptr ? "-" : "?";
    }
    const std::vector<std::string>& names() const { return mNames; }

private:
    // Creates an instance of a kestrel_core class by its short name and initializes its properties
    // before anything else uses it. The module must already be registered in the model, which the
    // fixture's constructor does.
    static SmartPtr<ModelObject> make(orrery::core::Model& model, const char* className)
    {
        SmartPtr<ModelObject> object(
            model.getClass(base::core::String((std::string("kestrel_core.") + className).c_str()))->newInstance());
        object->initializeProperties();
        return object;
    }
    // Fills or clears a slot by sending its node the clip message; a null clip empties it. Valid
    // once mNode exists.
    void setClip(std::size_t index, EngineObjectNode* clip)
    {
        engine::Arguments arguments;
        arguments.addEngineObject(clip);
        slot(index)->handleMessage(core::MatrixSlotNode::CLIP_MESSAGE, &arguments);
    }
    orrery::core::Model* mModel;
    SmartPtr<ModelObject> mColumn;
    // Keeps the clip objects alive for as long as their nodes. Members are destroyed after the
    // destructor's body, which is where the nodes are deleted.
    std::vector<SmartPtr<ModelObject>> mClipObjects;
    std::vector<std::string> mNames;
    // One node per clip name, whether or not a slot holds it. The column deletes these nodes
    // itself.
    std::map<std::string, EngineObjectNode*> mClips;
    core::MatrixTrackSlotsNode* mNode = nullptr;
};

class FollowActionsTest : public ::testing::Test {
protected:
    // Prepares what Column needs: the pools, the node factories and the registered module. The
    // ClipNode factory goes in after the sequencer's own factories, so that installing those
    // cannot replace it.
    FollowActionsTest()
    {
        // The fixture is constructed anew for each test, while the pools are created once per
        // process; the static flag is shared by all instances.
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installSequencerNodeFactories();
        core::installNodeFactory(CLIP_CLASS, ClipNode::make);
        core::registerKestrelCoreModule(*mModel);
    }
    // The factory table outlives the fixture, so the entry for the test's own node class is taken
    // out again. Columns are locals of the test bodies and are gone by then.
    ~FollowActionsTest() override { core::installNodeFactory(CLIP_CLASS, nullptr); }

    /// The value of a follow action named as the document names it.
    std::int32_t action(const std::string& name) const
    {
        // A misspelt name fails the test here and yields -1. That matters because -1 chooses no
        // clip, so a row expecting "-" would otherwise pass with a rule that does not exist.
        const auto* value = mModel->getEnum(base::core::String("kestrel_core.follow_action"))
                                ->findValueByName(base::core::String(name.c_str()));
        EXPECT_NE(value, nullptr) << name;
        return value != nullptr ? value->getValue() : -1;
    }

    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
};

// One row of the table: from the clip `current` in `layout`, `rule` must choose `expected`. "-"
// stands for no clip.
struct Choice {
    const char* layout;
    const char* current;
    const char* rule;
    const char* expected;
};

// A block is a run of filled slots between empty ones. In "X1 X2 _ Y1 Y2" from X2, play_next looks
// at slot 2 alone, finds it empty and answers none, while round_robin passes over the gap to Y1.
// In "_ X1 _ _ Y1 _" the two empty slots form one gap, so Y1 is still in the next block from X1.
// Random rules appear with at most one candidate, which makes their answer independent of the
// draw.
TEST_F(FollowActionsTest, EachRuleChoosesOverTheSlotsAndAnswersNoneWhereItHasNoClip)
{
    // Rules without a draw, and random ones whose candidates leave no choice.
    const Choice choices[] = {
        {"X1 X2 _ Y1 Y2", "X2", "play_next", "-"},
        {"X1 X2 _ Y1 Y2", "X2", "round_robin", "Y1"},
        {"X1 X2 _ Y1 Y2", "X2", "play_first_in_next_block", "Y1"},
        {"X1 X2 _ Y1 Y2", "X2", "play_last_in_block", "X2"},
        {"X1 X2 _ Y1 Y2", "X2", "play_first_in_block", "X1"},
        {"X1 X2 _ Y1 Y2", "X2", "round_robin_in_block", "X1"},
        {"X1 X2 _ Y1 Y2", "X2", "play_first_in_previous_block", "-"},
        {"X1 X2 _ Y1 Y2", "X2", "play_random_in_previous_block", "-"},
        {"X1 X2 _ Y1 Y2", "X1", "round_robin_in_block", "X2"},
        {"X1 X2 _ Y1 Y2", "X1", "play_next", "X2"},
        {"X1 X2 _ Y1 Y2", "Y2", "play_next", "-"},
        {"X1 X2 _ Y1 Y2", "Y2", "round_robin", "X1"},
        {"X1 X2 _ Y1 Y2", "Y2", "play_first_in_previous_block", "X1"},
        {"X1 X2 _ Y1 Y2", "Y2", "play_random_in_next_block", "-"},
        {"X1 X2 _ Y1 Y2", "Y2", "play_first_in_next_block", "-"},
        {"X1 X2 _ Y1 Y2", "Y2", "play_first_in_other_block", "X1"},
        {"X1 X2 _ Y1 Y2", "Y1", "play_previous", "-"},
        {"X1 X2 _ Y1 Y2", "Y1", "play_last", "Y2"},
        {"_ X1 _ _ Y1 _", "X1", "play_first_in_next_block", "Y1"},
        {"_ X1 _ _ Y1 _", "Y1", "play_first_in_previous_block", "X1"},
        {"_ X1 _ _ Y1 _", "Y1", "round_robin", "X1"},
        {"_ X1 _ _ Y1 _", "X1", "play_last", "Y1"},
        {"A", "A", "play_other", "-"},
        {"A", "A", "play_other_in_block", "-"},
        {"A", "A", "play_random", "A"},
        {"A", "A", "play_random_in_block", "A"},
        {"A", "A", "round_robin", "A"},
        {"A", "A", "round_robin_in_block", "A"},
        {"A", "A", "play_first_in_other_block", "-"},
        {"A", "A", "play_random_in_other_block", "-"},
        {"_ A B", "A", "play_previous", "-"},
        {"_ A B", "A", "play_first", "A"},
        {"_ A B", "B", "play_previous", "A"},
        {"_ _ _", "A", "play_first", "-"},
        {"_ _ _", "A", "round_robin", "-"},
        {"_ _ _", "A", "play_random", "-"},
        // A clip in two slots is where it first sits.
        {"A B _ C A", "A", "play_next", "B"},
        {"A B _ C A", "A", "round_robin", "B"},
        {"A B _ C A", "A", "play_previous", "-"},
        {"A B _ C A", "A", "play_last_in_block", "B"},
        {"A B _ C A", "A", "play_first_in_previous_block", "-"},
        {"A B _ C A", "A", "play_first_in_next_block", "C"},
        {"A B _ C A", "C", "play_first_in_previous_block", "A"},
    };
    // One generator serves all rows, so its state at a given row depends on the rows before. No
    // expectation may therefore rest on a drawn value.
    base::core::MersenneTwister random;
    for (const Choice& choice : choices) {
        Column column(*mModel, choice.layout);
        core::FollowActionState state;
        state.slots = &column.slots();
        // In the "_ _ _" rows the layout has no A, so this creates a clip that sits in no slot.
        state.currentClip = column.clip(choice.current);
        // Needed for the rules without a draw too: with a null generator even PLAY_FIRST answers
        // null, as a later test checks.
        state.random = &random;
        EXPECT_EQ(column.nameOf(FollowActions::chooseFollowActionClip(action(choice.rule), state)), choice.expected)
            << choice.layout << " from " << choice.current << ": " << choice.rule;
    }
}

// The current clip exists but has no position, so rules that start from its slot or its block have
// nowhere to begin. Rules that go over the whole column still find a clip, with round robin
// starting at the top.
TEST_F(FollowActionsTest, AClipInNoSlotIsAnsweredOnlyByTheRulesThatScanEverySlot)
{
    Column column(*mModel, "X1 X2 _ Y1 Y2");
    base::core::MersenneTwister random;
    // The order is column, current clip, previous clip, remembered slot, generator. The two nulls
    // make the requests for a previous clip or a remembered slot answer none.
    core::FollowActionState state{&column.slots(), column.clip("gone"), nullptr, nullptr, &random};
    // Walks the rule values as one unbroken range, so a rule added outside these two ends is not
    // covered by the loop.
    for (std::int32_t rule = FollowActions::STOP; rule <= FollowActions::PLAY_RANDOM_IN_OTHER_BLOCK; ++rule) {
        const bool scansEverySlot = rule == FollowActions::PLAY_FIRST || rule == FollowActions::PLAY_LAST ||
                                    rule == FollowActions::PLAY_RANDOM || rule == FollowActions::PLAY_OTHER ||
                                    rule == FollowActions::ROUND_ROBIN;
        // Checks just whether something was chosen, since PLAY_RANDOM and PLAY_OTHER may take any
        // of the four clips here. The rules with a fixed answer are pinned down by name below.
        const std::string chosen = column.nameOf(FollowActions::chooseFollowActionClip(rule, state));
        EXPECT_EQ(chosen != "-", scansEverySlot) << "rule " << rule << " chose " << chosen;
    }
    EXPECT_EQ(column.nameOf(FollowActions::chooseFollowActionClip(FollowActions::PLAY_FIRST, state)), "X1");
    EXPECT_EQ(column.nameOf(FollowActions::chooseFollowActionClip(FollowActions::ROUND_ROBIN, state)), "X1");
    EXPECT_EQ(FollowActions::findBlockIndex(column.slots(), state.currentClip), -1);
    // Blocks are counted from 0 and empty slots are not counted: X1 X2 is block 0 and Y1 Y2 is
    // block 1.
    EXPECT_EQ(FollowActions::findBlockIndex(column.slots(), column.clip("Y2")), 1);
}

TEST_F(FollowActionsTest, TheSequencersOwnRequestsAndUnknownValues)
{
    Column column(*mModel, "A _ B");
    base::core::MersenneTwister random;
    // B is both the previous clip and the content of the remembered slot 2, and it is not the
    // current clip, so the answer B shows that the state was read.
    core::FollowActionState state{&column.slots(), column.clip("A"), column.clip("B"), column.slot(2), &random};
    EXPECT_EQ(column.nameOf(FollowActions::chooseFollowActionClip(action("return_to_previous_clip"), state)), "B");
    EXPECT_EQ(column.nameOf(FollowActions::chooseFollowActionClip(FollowActions::PLAY_REMEMBERED_SLOT, state)), "B");
    // Slot 1 is empty: a remembered slot without a clip answers null and does not fall back to
    // another slot.
    state.rememberedSlot = column.slot(1);
    EXPECT_EQ(FollowActions::chooseFollowActionClip(FollowActions::PLAY_REMEMBERED_SLOT, state), nullptr);
    for (const std::int32_t value : {0, 1, 21, 100, 255, 257, 258, -1, -256}) {
        EXPECT_EQ(FollowActions::chooseFollowActionClip(value, state), nullptr) << value;
    }
    // Without a column or a generator nothing is chosen from the slots.
    state.slots = nullptr;
    EXPECT_EQ(FollowActions::chooseFollowActionClip(FollowActions::PLAY_FIRST, state), nullptr);
    // The column is put back so that the missing generator is the one remaining reason for a null
    // answer.
    state.slots = &column.slots();
    state.random = nullptr;
    EXPECT_EQ(FollowActions::chooseFollowActionClip(FollowActions::PLAY_FIRST, state), nullptr);
}

// The index is the position right after the given slot, whether or not the slot there is empty;
// the slot is returned just when it exists and is empty. With three slots, starting from the last
// gives index 3, the count, while a slot that is not found gives 4. The two cases stay
// distinguishable by index although both return a null slot.
TEST_F(FollowActionsTest, TheEmptySlotAfterASlotAndTheIndexToRecordInto)
{
    Column column(*mModel, "A _ B");
    // Provides a real slot that is foreign to the first column, so that "not in the list" is
    // tested apart from null.
    Column other(*mModel, "C");
    struct Case {
        core::MatrixSlotNode* slot;
        core::MatrixSlotNode* expected;
        std::size_t index;
    };
    const Case cases[] = {
        {column.slot(0), column.slot(1), 1},   // the next slot is empty
        {column.slot(1), nullptr, 2},          // the next slot is filled
        {column.slot(2), nullptr, 3},          // past the end
        {other.slot(0), nullptr, 4},           // not in the list: the count + 1
        {nullptr, nullptr, 4},
    };
    for (const Case& c : cases) {
        const core::EmptySlotAfter found = FollowActions::findEmptySlotAfter(column.slots(), c.slot);
        EXPECT_EQ(found.slot, c.expected);
        EXPECT_EQ(found.index, c.index);
    }
}

/// The random rules as the candidate lists give them, drawing by masked rejection from the standard engine.
class ReferenceChoice {
public:
    // The names are those of Column::names(), with "" for an empty slot. The seed must be the one
    // given to the tested generator, because the two are compared draw by draw.
    ReferenceChoice(const std::vector<std::string>& slots, std::uint32_t seed) : mSlots(slots), mEngine(seed) {}

    // Advances the engine whenever the rule draws, so calls must come in the same order as those
    // to FollowActions. The current clip is found by name, which requires names that occur once in
    // the layout.
    std::string choose(std::int32_t rule, const std::string& current)
    {
        const int k = positionOf(current);
        switch (rule) {
        // Excluding the empty name excludes nothing, as filled() leaves out empty slots anyway.
        case FollowActions::PLAY_RANDOM: return pick(filled(""));
        case FollowActions::PLAY_OTHER: return pick(filled(current));
        case FollowActions::PLAY_RANDOM_IN_BLOCK: return pick(block(k, true));
        case FollowActions::PLAY_OTHER_IN_BLOCK: return pick(block(k, false));
        case FollowActions::PLAY_RANDOM_IN_PREVIOUS_BLOCK: return pick(block(afterGap(k, -1), true));
        case FollowActions::PLAY_RANDOM_IN_NEXT_BLOCK: return pick(block(afterGap(k, 1), true));
        // The draw picks the block and its first clip is the answer, so no second draw follows.
        case FollowActions::PLAY_FIRST_IN_OTHER_BLOCK: {
            const int target = otherBlockStart(k);
            return target < 0 ? "-" : mSlots[static_cast<std::size_t>(target)];
        }
        // Draws twice: otherBlockStart picks the block, then pick() takes one of its clips. With
        // fewer than two blocks neither draw happens.
        case FollowActions::PLAY_RANDOM_IN_OTHER_BLOCK: return pick(block(otherBlockStart(k), true));
        default: return "?";
        }
    }

    // Takes one raw output, which shows at the end whether both generators stand at the same
    // place.
    std::uint32_t next() { return mEngine(); }

private:
    bool isFilled(int index) const
    {
        // Indices outside the column count as empty. This ends the walks in block() at both edges
        // and lets otherBlockStart ask about the slot before slot 0.
        return index >= 0 && index < static_cast<int>(mSlots.size()) && !mSlots[static_cast<std::size_t>(index)].empty();
    }
    int positionOf(const std::string& name) const
    {
        for (std::size_t index = 0; index < mSlots.size(); ++index) {
            if (mSlots[index] == name) {
                return static_cast<int>(index);
            }
        }
        return -1;
    }
    std::vector<int> filled(const std::string& excluded) const
    {
        std::vector<int> list;
        for (std::size_t index = 0; index < mSlots.size(); ++index) {
            if (!mSlots[index].empty() && mSlots[index] != excluded) {
                list.push_back(static_cast<int>(index));
            }
        }
        return list;
    }
    // The order of the list is part of the reference, since a draw is an index into it: the
    // starting slot first, then upwards from it, then downwards. For D in "A B _ C D E" the slots
    // are 4, 3, 5, that is D, C, E; without its own slot, C, E.
    std::vector<int> block(int k, bool withOwn) const
    {
        std::vector<int> list;
        // No starting slot means no candidates. Without this check a missing block, passed as -1,
        // would enter the list as a slot and the walk down would begin at slot 0.
        if (k < 0) {
            return list;
        }
        if (withOwn) {
            list.push_back(k);
        }
        for (int index = k - 1; isFilled(index); --index) {
            list.push_back(index);
        }
        for (int index = k + 1; isFilled(index); ++index) {
            list.push_back(index);
        }
        return list;
    }
    // Finds the first filled slot beyond at least one empty one, going up for -1 and down for 1,
    // or -1 if there is none. From D in "A B _ C D E" going up, C is passed because no gap has
    // been seen, slot 2 sets the gap and slot 1 is returned. The previous block is thus entered at
    // its last clip, and block() lists it as B, A.
    int afterGap(int k, int step) const
    {
        bool gap = false;
        for (int index = k + step; k >= 0 && index >= 0 && index < static_cast<int>(mSlots.size()); index += step) {
            if (!isFilled(index)) {
                gap = true;
            } else if (gap) {
                return index;
            }
        }
        return -1;
    }
    // Returns the first slot of a block drawn from those that do not contain slot k, or -1 if
    // there is no other block.
    int otherBlockStart(int k)
    {
        std::vector<int> starts;
        int own = -1;
        for (int index = 0; index < static_cast<int>(mSlots.size()); ++index) {
            if (isFilled(index) && !isFilled(index - 1)) {
                starts.push_back(index);
            }
            // Runs after the start of a block has been added, so the newest entry is the block k
            // lies in, even when k is itself the first slot.
            if (index == k) {
                own = static_cast<int>(starts.size()) - 1;
            }
        }
        if (k < 0 || starts.size() < 2) {
            return -1;
        }
        // Draws among one fewer than all blocks and steps over the own one. With starts 0, 3, 7, 9
        // and k = 4, own is 1: a draw of 0 gives slot 0, 1 gives slot 7 and 2 gives slot 9.
        const auto drawn = static_cast<int>(draw(static_cast<std::uint32_t>(starts.size() - 1)));
        return starts[static_cast<std::size_t>(drawn < own ? drawn : drawn + 1)];
    }
    std::string pick(const std::vector<int>& candidates)
    {
        // An empty list takes nothing from the engine. The tested code has to do the same, or the
        // two streams would part from here on.
        if (candidates.empty()) {
            return "-";
        }
        return mSlots[static_cast<std::size_t>(candidates[draw(static_cast<std::uint32_t>(candidates.size()))])];
    }
    // Gives an index below count, which must be at least 1; both callers rule out zero first.
    // Rejection can use up several engine outputs for one result.
    std::uint32_t draw(std::uint32_t count) { return base::core::tests::standardMaskedDraw(mEngine, count); }

    std::vector<std::string> mSlots;
    std::mt19937 mEngine;
};

// Works in two passes per layout: the choices are made first and kept as nodes, then the reference
// replays them in the same order. Separating them keeps the reference's lists and strings out of
// the allocation count.
TEST_F(FollowActionsTest, RandomRulesChooseAsTheCandidateListsDrawnFromTheStandardEngine)
{
    const std::int32_t rules[] = {
        FollowActions::PLAY_RANDOM,          FollowActions::PLAY_OTHER,
        FollowActions::PLAY_RANDOM_IN_BLOCK, FollowActions::PLAY_OTHER_IN_BLOCK,
        FollowActions::PLAY_RANDOM_IN_PREVIOUS_BLOCK, FollowActions::PLAY_RANDOM_IN_NEXT_BLOCK,
        FollowActions::PLAY_FIRST_IN_OTHER_BLOCK,     FollowActions::PLAY_RANDOM_IN_OTHER_BLOCK,
    };
    // One unbroken block, where the rules for other blocks find nothing; blocks of 2, 3, 1 and 6
    // clips; a leading and a double gap; and a single clip with no other to choose. Names do not
    // repeat within a layout, as the reference requires.
    const char* layouts[] = {"A B C D E F G H I", "A B _ C D E _ F _ G H I J K L", "_ A _ B C _ D E F G H _ _ I",
                             "A"};
    constexpr std::uint32_t SEED = 20261218;
    constexpr int ROUNDS = 40;
    for (const char* layout : layouts) {
        Column column(*mModel, layout);
        ReferenceChoice reference(column.names(), SEED);
        base::core::MersenneTwister random(SEED);
        std::vector<std::string> chosen;
        std::vector<const EngineObjectNode*> nodes;
        // Reserved up front so that push_back does not allocate while allocations are counted. The
        // size is an upper bound, since empty slots are skipped: the second layout has 15 slots,
        // giving room for 4800 entries, and its 12 clips use 3840.
        nodes.reserve(static_cast<std::size_t>(ROUNDS) * column.names().size() * std::size(rules));
        {
            // Every slot's clip is the current clip in turn, for every rule, many times over one stream.
            const engine::tests::AllocationCounter allocations;
            for (int round = 0; round < ROUNDS; ++round) {
                for (const std::string& current : column.names()) {
                    for (const std::int32_t rule : rules) {
                        if (current.empty()) {
                            continue;
                        }
                        const core::FollowActionState state{&column.slots(), column.clip(current), nullptr, nullptr,
                                                            &random};
                        // Stores the node and leaves the name for later, because nameOf builds a
                        // string that might allocate inside the counted section.
                        nodes.push_back(FollowActions::chooseFollowActionClip(rule, state));
                    }
                }
            }
            EXPECT_EQ(allocations.getCount(), 0u) << layout;
        }
        std::size_t at = 0;
        // The nesting and the skipping of empty slots must mirror the first pass exactly.
        // Otherwise nodes[at] and the reference's draw would belong to different choices.
        for (int round = 0; round < ROUNDS; ++round) {
            for (const std::string& current : column.names()) {
                for (const std::int32_t rule : rules) {
                    if (current.empty()) {
                        continue;
                    }
                    // Stops at the first mismatch: once the streams differ by one output, the
                    // later comparisons say nothing more.
                    ASSERT_EQ(column.nameOf(nodes[at++]), reference.choose(rule, current))
                        << layout << ", round " << round << ", from " << current << ", rule " << rule;
                }
            }
        }
        // Equal choices alone would not reveal a surplus output taken after the last comparison or
        // one that happened to change no answer. The next raw value of both generators does.
        EXPECT_EQ(random(), reference.next()) << layout << ": both took as many outputs";
    }
}

} // namespace
} // namespace kst::sequencer_test

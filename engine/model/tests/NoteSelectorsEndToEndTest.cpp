// The instrument selector, the note-effect selector and the note-effect layer between the scripted front end and a
// client over real TCP, the engine's node manager and a test audio thread that runs the device's block on note
// scripts: tables of scripts against what each chain's dedicated input holds after each block (the front end
// choosing the chain through the index atom's value, the mode, the chains' channel filters and overrides, and the
// chain list), the devices' merged note outputs, their outputs without chains, the effective index the selector
// hears of, and events with keys no note has, which reach no chain; no block allocates.
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/NoteDeviceRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Chain = core::NestedDeviceChainClass;
using Selector = core::ChainSelectorClass;

// A bare 4 as the type in the tables' note() calls is a third kind of event, which the expected
// texts print as "pan".
constexpr std::int32_t ON = NoteEvent::NOTE_ON;
constexpr std::int32_t OFF = NoteEvent::NOTE_OFF;

/// An edit from the front end before a block; none for a block alone.
using Edit = std::function<void(NoteDeviceRig&)>;

// One block of a script: the edit goes in first, then the events run, then inputs is compared. The
// texts leave out channel 0 and time 0: note(ON, 60) reads "on 60", note(OFF, 60, 3, 5) reads "off
// 60/3@5" and pedal(true, 0, 2) reads "cc64=127@2".
struct Step {
    Edit edit;
    std::vector<NoteEvent> events;
    /// Per chain: its dedicated note input after the block.
    std::vector<std::string> inputs;
};

// The steps share one rig and run in order, so selections, modes, held notes and a pressed pedal
// carry over. A step's expected texts hold only after the steps before it.
struct Script {
    const char* name;
    std::vector<Step> steps;
};

// The index is captured by value and the rig comes in at the call, because the tables are built
// before a rig exists and the edits run later.
Edit selecting(std::int32_t index)
{
    return [index](NoteDeviceRig& rig) { rig.select(index); };
}

// The chain is named by its object id, FIRST_CHAIN plus the number, and not by its present place
// in the list as in removingChain.
Edit chainActive(std::int32_t chain, bool active)
{
    return [=](NoteDeviceRig& rig) {
        rig.send(boolStoreRequest(NoteDeviceRig::FIRST_CHAIN + chain, Chain::ActiveAttributeDefinition::ID, active));
    };
}

/// Chain's "has_dedicated_note_input" set to has, then the selection of index (none for −1).
Edit dedicatedInput(std::int32_t chain, bool has, std::int32_t index = -1)
{
    return [=](NoteDeviceRig& rig) {
        rig.send(boolStoreRequest(NoteDeviceRig::FIRST_CHAIN + chain,
                                  Chain::HasDedicatedNoteInputAttributeDefinition::ID, has));
        // The index moves after the flag is stored, and both requests go out before the step's
        // block. With the default of −1 no index is sent, which the layer's script relies on,
        // having no chain to select.
        if (index >= 0) {
            rig.select(index);
        }
    };
}

// The index is the chain's place in the list when the edit runs. Later chains move down by one, so
// from that block on a script expects one text fewer.
Edit removingChain(std::int32_t index)
{
    return [index](NoteDeviceRig& rig) {
        rig.send(removal(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS, static_cast<std::size_t>(index)));
    };
}

/// A new chain that reads its dedicated input, at index.
Edit insertingChain(std::int32_t index)
{
    // The chain is built when the edit runs, not when the table is made. Its id is the fixed 300,
    // so a script can insert only one such chain; the next script has a rig of its own and can use
    // the id again.
    return [index](NoteDeviceRig& rig) {
        // Past every id the document holds, the objects it fills in from id × 100 on included.
        auto chain = newCoreObject<core::NestedDeviceChain>(schemaModel(), "nested_device_chain", 300);
        // Set before the insertion is made from the object, so the chain arrives with the flag and
        // needs no request of its own.
        chain->setHasDedicatedNoteInput(true);
        rig.send(insertionOfData(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS, *chain, index));
    };
}

// Runs each script block by block and compares what the chains were given. The checks are EXPECTs,
// so a failed block doesn't stop the later ones; the traces name the script and the block, counted
// from 0.
void runScripts(const char* className, const std::vector<Script>& scripts)
{
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // A new rig for each script, so that no held key, latched pedal or selection reaches the
        // next one.
        NoteDeviceRig rig(className);
        int number = 0;
        for (const Step& step : script.steps) {
            SCOPED_TRACE("block " + std::to_string(number++));
            if (step.edit) {
                step.edit(rig);
            }
            const NoteDeviceRig::Block block = rig.block(step.events);
            // Comparing whole vectors also checks the number of chains: after a removal from
            // three, two texts are expected, after an insertion four.
            EXPECT_EQ(block.inputs, step.inputs);
            // Checked for every block, including the first one after a chain was inserted, removed
            // or selected.
            EXPECT_EQ(block.allocations, 0u);
        }
    }
}

// The selection decides only where new note-ons go; later events go to whichever chains hold that
// key on that channel. With 60 held on channel 1 in chain 0 and on channel 2 in chain 1, each
// note-off finds its own chain. Held on the same channel in both, one note-off reaches both, and a
// repeated one finds no holder.
TEST(NoteSelectorsEndToEndTest, AnInstrumentSelectorSendsEachNotesLaterEventsAndThePedalToTheChainsThatHoldThem)
{
    // In this mode key 2 selects chain 2 and key 1 chain 1. In the script, 60 and 64 stand before
    // key 2 in the list but share its time 2, so they go to chain 2 as well. The mode lasts into
    // the next block, where key 1 at time 3 sends 48 at time 4 to chain 1.
    const Edit keysMode = [](NoteDeviceRig& rig) { rig.setMode(core::ChainSelectorNode::KEYS); };
    runScripts(
        "instrument_selector",
        {
            {"a note-on to A, selection to B, the note-off reaches A only",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}}, {selecting(1), {note(OFF, 60)}, {"off 60", "", ""}}}},
            {"one key held on two channels in two chains: each note-off reaches its own chain",
             {{{}, {note(ON, 60, 1)}, {"on 60/1", "", ""}},
              {selecting(1), {note(ON, 60, 2)}, {"", "on 60/2", ""}},
              {{}, {note(OFF, 60, 1), note(OFF, 60, 2)}, {"off 60/1", "off 60/2", ""}}}},
            {"the same key and channel in A, then in B: one note-off reaches both and clears both",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}},
              {selecting(1), {note(ON, 60)}, {"", "on 60", ""}},
              {{}, {note(OFF, 60)}, {"off 60", "off 60", ""}},
              {{}, {note(OFF, 60), note(4, 60)}, {"", "", ""}}}},
            {"expressions follow the note; a pedal reaches every running chain, up as down",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}},
              {selecting(1), {note(ON, 61)}, {"", "on 61", ""}},
              {{}, {note(4, 60, 0, 1), pedal(true, 0, 2)}, {"pan 60@1, cc64=127@2", "cc64=127@2", ""}},
              {{}, {pedal(false)}, {"cc64=0", "cc64=0", ""}}}},
            {"a chain first run while the pedal is down does not get that pedal-down",
             {{{}, {note(ON, 60), pedal(true)}, {"on 60, cc64=127", "", ""}},
              {selecting(1), {note(ON, 61, 0, 4)}, {"", "on 61@4", ""}}}},
            {"a chain back with its pedal down gets a pedal-down at the time of the event that brings it back",
             {{{}, {note(ON, 60), pedal(true)}, {"on 60, cc64=127", "", ""}},
              {chainActive(0, false), {}, {"", "", ""}},
              {selecting(1), {}, {"", "", ""}},
              {chainActive(0, true), {note(OFF, 60, 0, 5)}, {"cc64=127@5, off 60@5", "", ""}}}},
            {"a chain brought back by the selection pass gets its pedal-down at time 0",
             {{{}, {note(ON, 60), pedal(true)}, {"on 60, cc64=127", "", ""}},
              {chainActive(0, false), {}, {"", "", ""}},
              {chainActive(0, true), {note(ON, 62, 0, 3)}, {"cc64=127, on 62@3", "", ""}}}},
            {"keys mode: the key switch selects first, the chord of its time goes to the new chain, the switch to none",
             {{keysMode, {note(ON, 60, 0, 2), note(ON, 64, 0, 2), note(ON, 2, 0, 2), note(ON, 67, 0, 2)},
               {"", "", "on 60@2, on 64@2, on 67@2"}},
              {{}, {note(ON, 1, 0, 3), note(ON, 48, 0, 4)}, {"", "on 48@4", ""}}}},
            {"manual mode: an index change between blocks sends every note of the next block to the new chain",
             {{selecting(2), {note(ON, 60), note(ON, 61, 0, 100)}, {"", "", "on 60, on 61@100"}}}},
            {"keys from outside 0 to 127 reach no chain and index nothing",
             {{{}, {note(ON, 200), note(OFF, 200), note(ON, -5), note(4, 300), note(ON, 60)}, {"on 60", "", ""}},
              {{}, {note(OFF, 200, 15)}, {"", "", ""}}}},
            {"a chain without a dedicated note input is left out and holds nothing",
             {{dedicatedInput(1, false, 1), {note(ON, 60)}, {"", "", ""}},
              {selecting(0), {note(OFF, 60), note(ON, 61)}, {"on 61", "", ""}}}},
        });
}

// Follows the set of running chains through a whole life: a chain joins when selected, stays after
// losing the selection, leaves when it sleeps, is renumbered when the list shrinks and is gone
// when the list is emptied.
TEST(NoteSelectorsEndToEndTest, AnInstrumentSelectorRunsADeselectedChainUntilItSleepsAndSumsTheRunningChains)
{
    NoteDeviceRig rig("instrument_selector");
    // Nothing was selected yet, so the note shows that chain 0 is the starting selection. The 0.5
    // gives the device a signal at its input, which must not turn up in its output.
    NoteDeviceRig::Block block = rig.block({note(ON, 60)}, 0.5f);
    EXPECT_THAT(block.active, ElementsAre(0));
    EXPECT_TRUE(block.keepsAwake);
    EXPECT_TRUE(block.silent) << "the chains hear the silent outport, not the selector's input";
    EXPECT_EQ(rig.storedIndex(), 0);
    rig.select(1);
    block = rig.block({note(OFF, 60)});
    EXPECT_THAT(block.inputs, ElementsAre("off 60", "", ""));
    // Chain 0 still runs although chain 1 is selected, otherwise it could not take the note-off in
    // this block.
    EXPECT_THAT(block.active, ElementsAre(0, 1));
    EXPECT_EQ(rig.storedIndex(), 1);
    // Released, without input, both fall asleep and leave.
    rig.quieten();
    block = rig.block({});
    // Chain 1 is still selected here, so being selected alone neither keeps a chain running nor
    // the device awake.
    EXPECT_THAT(block.active, IsEmpty());
    EXPECT_FALSE(block.keepsAwake);

    // Removing an active chain keeps the others running under their new indices.
    rig.select(0);
    rig.block({note(ON, 60)});
    rig.select(2);
    // Chain 0 runs on because it holds 60, and chain 2 takes 62. Chain 1, selected earlier, fell
    // asleep and is not brought back by the index passing over it.
    EXPECT_THAT(rig.block({note(ON, 62)}).active, ElementsAre(0, 2));
    // The chain at 2 moves to 1, and its place among the running chains and its held 62 must move
    // with it. The running set goes from 0 and 2 to just 1, and the note-off for 62 arrives there.
    rig.send(removal(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS, 0));
    block = rig.block({note(OFF, 62), note(OFF, 60)});
    EXPECT_THAT(block.active, ElementsAre(1));
    EXPECT_THAT(block.inputs, ElementsAre("", "off 62")) << "the removed chain's note is gone with it";
    // The front end last asked for 2, but with two chains left the effective index is 1.
    EXPECT_EQ(rig.storedIndex(), 1);

    // Emptied while a chain runs: nothing runs, and nothing keeps the device awake on the selector's account.
    rig.block({note(ON, 63)});
    // The list is emptied while 63 is held. The index has to read −1 before another block runs,
    // and the block after it gets a note-off whose chain no longer exists.
    rig.send(emptying(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS));
    EXPECT_EQ(rig.storedIndex(), -1);
    block = rig.block({note(OFF, 63)}, 0.5f);
    EXPECT_THAT(block.active, IsEmpty());
    EXPECT_FALSE(block.keepsAwake);
    EXPECT_TRUE(block.silent);
}

TEST(NoteSelectorsEndToEndTest, WithoutChainsAnInstrumentSelectorIsSilentAndExaminesNoNote)
{
    // The second argument is the number of chains; the other rigs here leave it out and have
    // three.
    NoteDeviceRig rig("instrument_selector", 0);
    rig.setMode(core::ChainSelectorNode::KEYS);
    // The learn flag serves as the witness: a note that was examined would be learned, which would
    // clear the flag and move the base key from 0 to 40. Keys mode is set as well, so that the
    // note has two reasons to be looked at.
    rig.send(boolStoreRequest(NoteDeviceRig::DEVICE, Selector::MidiLearnAttributeDefinition::ID, true));
    const NoteDeviceRig::Block block = rig.block({note(ON, 40, 5)}, 0.5f);
    EXPECT_TRUE(block.silent);
    EXPECT_FALSE(block.keepsAwake);
    EXPECT_EQ(rig.storedIndex(), -1);
    rig.publishAndWait([&] {
        const auto& selector = rig.object<core::ChainSelector>(NoteDeviceRig::DEVICE);
        EXPECT_TRUE(selector.getMidiLearn()) << "a note was examined and learned";
        EXPECT_EQ(selector.getBaseKey(), 0);
    });
}

// Here each key has a single entry, whatever the channel, where the instrument selector keeps sets
// of held notes. A second note-on for 60 moves the entry from chain 0 to chain 1; the first
// note-off goes to chain 1 and clears it, and the next finds nothing. Other per-note events don't
// use the entry and follow the selection.
TEST(NoteSelectorsEndToEndTest, ANoteEffectSelectorSendsEachNoteOffToTheChainOfItsKeysLastNoteOn)
{
    // The pedal scripts show when the latch ends: a repeated pedal-down still goes to chain 0, the
    // pedal-up goes there and frees it, and only the next one follows the selection to chain 1. In
    // the list edits the stored indices must shift with the chains, from 1 to 0 after a removal
    // and from 2 to 3 after an insertion, or the note-off would reach a neighbour.
    runScripts(
        "note_effect_selector",
        {
            {"60 on to A, selection to B, 60 off: A, and the key's entry is cleared",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}},
              {selecting(1), {note(OFF, 60)}, {"off 60", "", ""}},
              {{}, {note(OFF, 60)}, {"", "", ""}}}},
            {"a second 60 on to B, two offs: the first to B, the second dropped",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}},
              {selecting(1), {note(ON, 60)}, {"", "on 60", ""}},
              {{}, {note(OFF, 60), note(OFF, 60)}, {"", "off 60", ""}}}},
            {"one key on two channels counts as one key",
             {{{}, {note(ON, 60, 1)}, {"on 60/1", "", ""}},
              {selecting(1), {note(ON, 60, 2)}, {"", "on 60/2", ""}},
              {{}, {note(OFF, 60, 1)}, {"", "off 60/1", ""}}}},
            {"a per-note event after the selection moved goes to the selected chain",
             {{{}, {note(ON, 60)}, {"on 60", "", ""}}, {selecting(1), {note(4, 60)}, {"", "pan 60", ""}}}},
            {"the pedal stays with the chain that saw it go down",
             {{{}, {pedal(true)}, {"cc64=127", "", ""}},
              {selecting(1), {pedal(true), note(ON, 61)}, {"cc64=127", "on 61", ""}},
              {{}, {pedal(false)}, {"cc64=0", "", ""}},
              {{}, {pedal(false)}, {"", "cc64=0", ""}}}},
            {"keys from outside 0 to 127 reach no chain and index nothing",
             {{{}, {note(ON, 200), note(OFF, 200), note(ON, -5), note(4, 300)}, {"", "", ""}},
              {{}, {note(OFF, 200)}, {"", "", ""}}}},
            {"a chain without a dedicated note input is left out and takes no key",
             {{dedicatedInput(1, false, 1), {note(ON, 60)}, {"", "", ""}},
              {selecting(0), {note(OFF, 60)}, {"", "", ""}}}},
            {"removing a chain moves the keys' chains and the latched pedal's chain down",
             {{selecting(1), {note(ON, 60), pedal(true)}, {"", "on 60, cc64=127", ""}},
              {removingChain(0), {note(OFF, 60), pedal(false)}, {"off 60, cc64=0", ""}}}},
            {"removing the latched pedal's chain ends the latch",
             {{{}, {pedal(true)}, {"cc64=127", "", ""}}, {removingChain(0), {pedal(false)}, {"cc64=0", ""}}}},
            {"inserting a chain moves the keys' chains and the latched pedal's chain up",
             {{selecting(2), {note(ON, 60), pedal(true)}, {"", "", "on 60, cc64=127"}},
              {insertingChain(0), {note(OFF, 60), pedal(false)}, {"", "", "", "off 60, cc64=0"}}}},
        });
}

TEST(NoteSelectorsEndToEndTest, ANoteEffectSelectorMergesItsChainsOutputsFrameByFrameAndPassesNotesWithoutChains)
{
    {
        NoteDeviceRig rig("note_effect_selector");
        // The overrides mark the events by chain: channel 1 in the merged output came through
        // chain 0, channel 2 through chain 1.
        rig.setChainInt(0, Chain::OverrideNoteChannelAttributeDefinition::ID, 1);
        rig.setChainInt(1, Chain::OverrideNoteChannelAttributeDefinition::ID, 2);
        EXPECT_EQ(rig.block({note(ON, 60), pedal(true, 0, 1)}).output, "on 60/1, cc64=127/1@1");
        rig.select(1);
        // The latched pedal goes to A, the new note to B; each output keeps its place from frame to frame.
        const NoteDeviceRig::Block block =
            rig.block({pedal(true, 0, 3), note(ON, 61, 0, 3), note(OFF, 60, 0, 5), note(OFF, 61, 0, 5)});
        EXPECT_THAT(block.inputs, ElementsAre("cc64=127/1@3, off 60/1@5", "on 61/2@3, off 61/2@5", ""));
        // Ordered by time first and by chain within one time. Setting the chains' outputs end to
        // end would put chain 0's note-off at 5 before chain 1's note-on at 3.
        EXPECT_EQ(block.output, "cc64=127/1@3, on 61/2@3, off 60/1@5, off 61/2@5");
        EXPECT_TRUE(block.silent);
        EXPECT_TRUE(block.keepsAwake);
        EXPECT_EQ(rig.storedIndex(), 1);
    }
    NoteDeviceRig rig("note_effect_selector", 0);
    NoteDeviceRig::Block block = rig.block({note(ON, 60), note(OFF, 60, 3, 5), note(ON, 200)});
    // Even key 200 passes, which no chain would be given.
    EXPECT_EQ(block.output, "on 60, off 60/3@5, on 200") << "unchanged without chains";
    EXPECT_FALSE(block.keepsAwake);
    EXPECT_TRUE(block.silent);
    // The same device that just passed its notes on must now put out nothing while it learns.
    rig.send(boolStoreRequest(NoteDeviceRig::DEVICE, Selector::MidiLearnAttributeDefinition::ID, true));
    EXPECT_EQ(rig.block({note(ON, 60)}).output, "") << "learning without chains examines no note";
}

// The layer has no selection and holds no key back for one chain: what a chain gets depends on its
// own filter and its dedicated input. With the filter of chain 1 on channel 1, it misses 60 on
// channel 0 and gets 61 on channel 1.
TEST(NoteSelectorsEndToEndTest, ANoteEffectLayerRunsEveryChainOnEveryNoteAndMergesTheirOutputs)
{
    runScripts("note_effect_layer",
               {
                   {"a filtered chain gets only its channel, the others all",
                    {{[](NoteDeviceRig& rig) { rig.setChainInt(1, Chain::FilterNoteChannelAttributeDefinition::ID, 1); },
                      {note(ON, 60), note(ON, 61, 1)},
                      {"on 60, on 61/1", "on 61/1", "on 60, on 61/1"}}}},
                   {"keys from outside 0 to 127 reach no chain",
                    {{{}, {note(ON, 200), note(OFF, 200), note(ON, 60)}, {"on 60", "on 60", "on 60"}}}},
                   {"a chain without a dedicated note input is given nothing",
                    {{dedicatedInput(1, false), {note(ON, 60)}, {"on 60", "", "on 60"}}}},
               });

    {
        NoteDeviceRig rig("note_effect_layer");
        for (std::int32_t chain = 0; chain < 3; ++chain) {
            rig.setChainInt(chain, Chain::OverrideNoteChannelAttributeDefinition::ID, chain + 1);
        }
        NoteDeviceRig::Block block = rig.block({note(ON, 60, 0, 3), note(ON, 61, 0, 5)});
        // Two notes through three chains make six events, all three copies of time 3 before those
        // of time 5, in chain order within each time.
        EXPECT_EQ(block.output, "on 60/1@3, on 60/2@3, on 60/3@3, on 61/1@5, on 61/2@5, on 61/3@5");
        EXPECT_TRUE(block.silent);
        EXPECT_TRUE(block.keepsAwake);
        // A silent block: the chains get nothing and, holding their notes, run anyway.
        block = rig.block({});
        EXPECT_THAT(block.inputs, ElementsAre("", "", ""));
        EXPECT_EQ(block.output, "");
        EXPECT_TRUE(block.keepsAwake);
        // The result is not kept, so block still holds the keepsAwake of the silent block before
        // it and the loop below runs at least once.
        rig.block({note(OFF, 60), note(OFF, 61)});
        // Falling asleep may take several blocks. The bound of 8 makes a chain that stays awake
        // fail the check below instead of looping forever.
        for (int count = 0; count < 8 && block.keepsAwake; ++count) {
            block = rig.block({});
        }
        EXPECT_FALSE(block.keepsAwake) << "released, the chains fall asleep";
    }
    // One rig at a time: each runs its own manager.
    NoteDeviceRig empty("note_effect_layer", 0);
    const NoteDeviceRig::Block block = empty.block({note(ON, 60), note(OFF, 60, 2, 7)});
    // Without chains the layer passes its notes on with channel and time unchanged, like the
    // note-effect selector.
    EXPECT_EQ(block.output, "on 60, off 60/2@7");
    EXPECT_FALSE(block.keepsAwake);
    EXPECT_TRUE(block.silent);
}

} // namespace
} // namespace kst::model_test

/*
 * Opens and closes MIDI slots through the source and destination nodes that use them, and checks
 * the provider's open count beside the real state of the port. A slot is shared: the first node
 * opens it, further nodes only raise the count, and the port closes when the last node is deleted.
 * SetUp must make the dummy ports known before a node is built, and inputOpen and outputOpen run
 * the provider's pending commands before they look.
 */
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"

#include "base/core/FixedBlockPool.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::core {
namespace {

using engine::MidiProvider;

/// Slots of this file; the provider's slots are process-wide.
constexpr std::int32_t INPUT_SLOT = 470;
constexpr std::int32_t OUTPUT_SLOT = 471;

/// Dummy ports by the names the nodes open, forgotten again, with what the provider would report of them.
class MidiSlotOpeningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { base::core::createFixedBlockPools(); }

    void SetUp() override
    {
        // The flag tells inputs (true) from outputs (false). The nodes later open the ports by
        // these same names.
        engine::MidiSystem::getDummyMidiApi().addPortName(true, IN);
        engine::MidiSystem::getDummyMidiApi().addPortName(false, OUT);
        // The provider's pass lists the ports, which makes them known to open.
        engine::testing::discardProviderPass();
    }

    void TearDown() override
    {
        engine::MidiSystem::getDummyMidiApi().removePortName(true, IN);
        engine::MidiSystem::getDummyMidiApi().removePortName(false, OUT);
        // Another pass after the removal lets the provider see that the ports are gone before the
        // next test.
        engine::testing::discardProviderPass();
    }

    static bool inputOpen()
    {
        // Runs the pending commands on the test's own thread, so the answer does not depend on
        // when a sender would get to them. A slot without an input object counts as closed.
        engine::testing::captureOutput([] { MidiProvider::performSenderCommands(); });
        const engine::MidiSystem::MidiInput* input = MidiProvider::getInput(INPUT_SLOT);
        return input != nullptr && input->isOpen();
    }

    static bool outputOpen()
    {
        engine::testing::captureOutput([] { MidiProvider::performSenderCommands(); });
        const engine::MidiSystem::MidiOutput* output = MidiProvider::getOutput(OUTPUT_SLOT);
        return output != nullptr && output->isOpen();
    }

    inline static const base::core::String IN{"Routing Keys"};
    inline static const base::core::String OUT{"Routing Synth"};
};

TEST_F(MidiSlotOpeningTest, TwoSourcesOnOneInputSlotOpenItOnceAndTheSecondDeletionClosesIt)
{
    auto first = std::make_unique<DirectMidiNoteSourceNode>(nullptr, INPUT_SLOT, IN);
    EXPECT_TRUE(inputOpen());
    const engine::MidiSystem::MidiInput* input = MidiProvider::getInput(INPUT_SLOT);
    auto second = std::make_unique<DirectMidiNoteSourceNode>(nullptr, INPUT_SLOT, IN);
    EXPECT_EQ(MidiProvider::getInputOpenCount(INPUT_SLOT), 2);
    // The same object as before shows that the second node joined the open input instead of
    // replacing it.
    EXPECT_EQ(MidiProvider::getInput(INPUT_SLOT), input);
    EXPECT_TRUE(first->isOpened() && second->isOpened());

    // One user is left after this deletion, so the port has to stay open.
    first.reset();
    EXPECT_TRUE(inputOpen());
    second.reset();
    EXPECT_EQ(MidiProvider::getInputOpenCount(INPUT_SLOT), 0);
    EXPECT_FALSE(inputOpen());
}

TEST_F(MidiSlotOpeningTest, TwoDestinationsOnOneOutputSlotOpenItOnceAndTheSecondDeletionClosesIt)
{
    auto first = std::make_unique<DirectMidiNoteDestinationNode>(nullptr, OUTPUT_SLOT, OUT);
    EXPECT_TRUE(outputOpen());
    auto second = std::make_unique<DirectMidiNoteDestinationNode>(nullptr, OUTPUT_SLOT, OUT);
    // Read right after the constructor, with no commands run by the test in between: the second
    // user counts at once.
    EXPECT_EQ(MidiProvider::getOutputOpenCount(OUTPUT_SLOT), 2);

    first.reset();
    EXPECT_TRUE(outputOpen());
    second.reset();
    EXPECT_EQ(MidiProvider::getOutputOpenCount(OUTPUT_SLOT), 0);
    EXPECT_FALSE(outputOpen());
}

TEST_F(MidiSlotOpeningTest, AnIndexWithoutASlotOpensNothing)
{
    // Indices below 0 and from 512 up are tried with port names that do exist, so the index alone
    // keeps the nodes from opening.
    for (const std::int32_t index : {-1, 512, 600, -600}) {
        SCOPED_TRACE(index);
        DirectMidiNoteSourceNode source(nullptr, index, IN);
        DirectMidiNoteDestinationNode destination(nullptr, index, OUT);
        EXPECT_FALSE(source.isOpened());
        EXPECT_FALSE(destination.isOpened());
    }
    // None of those indices may have ended up on the slots this file uses.
    EXPECT_EQ(MidiProvider::getInputOpenCount(INPUT_SLOT), 0);
    EXPECT_EQ(MidiProvider::getOutputOpenCount(OUTPUT_SLOT), 0);
}

} // namespace
} // namespace kst::core

/*
 * Checks the snapshot that is taken of a plug-in instance: which answers it holds, how they are
 * written and what a reader makes of the bytes. Scripts describe the plug-in, capture turns a
 * script into a state, and readState rebuilds a state from bytes. Tests run in both byte orders
 * where bytes matter. A flag on the instance marks a host operation during the capture, and the
 * tests also watch that flag.
 */
#include "pluginhost/PluginInstanceState.h"

#include "base/core/Exception.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

// The instance is gone when this returns, so the tests that use it also show that a state can be
// read and written without its instance. The expectations in here count towards the test that
// called it.
base::core::SmartPtr<PluginInstanceState> capture(PluginScript script)
{
    ScriptedPluginInstance instance(nullptr, 1, std::move(script));
    // Keeps a count on the stack object, so that a SmartPtr dropped during the capture cannot
    // delete it.
    instance.incrementRefCount();
    base::core::SmartPtr<PluginInstanceState> state = new PluginInstanceState(instance);
    EXPECT_EQ(instance.valueQueriesOutsideHostOperation(), 0) << "the plug-in was asked outside the host operation";
    EXPECT_FALSE(instance.isHostOperationInProgress());
    return state;
}

base::core::SmartPtr<PluginInstanceState> readState(const Bytes& bytes, base::core::EndianMode order)
{
    return readAll(bytes, order, [](auto& input) { return base::core::SmartPtr(new PluginInstanceState(input)); });
}

PluginScript fullScript()
{
    PluginScript script;
    // The two parameters have opposite values for each of the three flags, so a pair of flags
    // swapped in reading or writing shows up. The second id is above INT32_MAX, and its range
    // starts below zero.
    script.parameters = {{3, 7, "", 0.25, "-12 dB", true, false, true, 0, 4, 0.5},
                         {9, 0x80000001u, "Cutoff", 0.75, "1.2 kHz", false, true, false, -3, 3, -1.0}};
    script.reportsNotAutomatableValues = true;
    script.notAutomatableValues = {{12, 0.1f}, {40, 1.0f}};
    script.programs = {"Init", "Lead \xC3\xA9"};
    script.keyNames = {{0, 36, "Kick"}, {15, 127, "Last"}};
    script.mpe = true;
    script.noteExpressions = true;
    return script;
}

TEST(PluginInstanceStateTest, AnEmptyInstanceWritesTwelveBytesInEitherOrder)
{
    const auto state = capture({});
    for (const auto order : BOTH_ORDERS) {
        // Parameter count 4, the bool for values that cannot be automated 1, program count 4, the
        // bool for key names 1 and two flags: 12 bytes. All are zero, so the byte order makes no
        // difference.
        EXPECT_EQ(bytesOf(*state, order), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(PluginInstanceStateTest, OneKeyNameSendsTheWholeTable)
{
    PluginScript script;
    // Channel 15, key 127 is the last of 16 * 128 = 2,048 entries, so finding it again shows that
    // the whole table was read in step.
    script.keyNames = {{15, 127, "Z"}};
    const auto state = capture(script);
    ASSERT_TRUE(state->hasKeyNames());
    for (const auto order : BOTH_ORDERS) {
        const Bytes bytes = bytesOf(*state, order);
        // Two counts and the bool before the table; 2,047 empty Strings, one of one character, the two flags.
        ASSERT_EQ(bytes.size(), 4u + 1 + 4 + 1 + 2'047 * 4 + (4 + 1) + 2);
        const auto read = readState(bytes, order);
        EXPECT_EQ(read->getKeyName(15, 127), base::core::String("Z"));
        EXPECT_TRUE(read->getKeyName(15, 126).isEmpty());
        EXPECT_TRUE(read->getKeyName(0, 0).isEmpty());
    }
}

TEST(PluginInstanceStateTest, CaptureTakesTheInstancesAnswersAndReadsBackFieldForField)
{
    const auto state = capture(fullScript());
    for (const auto order : BOTH_ORDERS) {
        const Bytes bytes = bytesOf(*state, order);
        const auto read = readState(bytes, order);
        EXPECT_EQ(bytesOf(*read, order), bytes);
        // The same expectations run on the captured state and on the one read back, so a mistake
        // made in the capture cannot hide behind a faithful round trip.
        for (const auto* candidate : {state.get(), read.get()}) {
            ASSERT_EQ(candidate->getParameterStates().size(), 2u);
            const PluginParameterState& first = *candidate->getParameterStates()[0];
            EXPECT_EQ(first.getNormalizedValue(), 0.25);
            EXPECT_EQ(first.getDisplayText(), base::core::String("-12 dB"));
            const PluginParameterInfo& info = first.getInfo();
            EXPECT_EQ(info.getName(), base::core::String("Param 7"));
            EXPECT_EQ(info.getPluginIndex(), 3);
            EXPECT_EQ(info.getId(), 7u);
            EXPECT_TRUE(info.isAutomatable());
            EXPECT_TRUE(info.isStepped());
            EXPECT_FALSE(info.isToggle());
            EXPECT_EQ(info.getMaximumInteger(), 4);
            EXPECT_EQ(info.getDefaultNormalizedValue(), 0.5);
            const PluginParameterInfo& second = candidate->getParameterStates()[1]->getInfo();
            EXPECT_EQ(second.getId(), 0x80000001u);
            EXPECT_EQ(second.getName(), base::core::String("Cutoff"));
            EXPECT_EQ(second.getMinimumInteger(), -3);
            EXPECT_TRUE(second.isToggle());
            ASSERT_NE(candidate->getNotAutomatableParameterValues(), nullptr);
            const auto& values = candidate->getNotAutomatableParameterValues()->getValues();
            ASSERT_EQ(values.size(), 2u);
            EXPECT_EQ(values[0].pluginIndex, 12);
            EXPECT_EQ(values[0].value, 0.1f);
            ASSERT_EQ(candidate->getPrograms().size(), 2u);
            EXPECT_EQ(candidate->getPrograms()[1]->getName(), base::core::String("Lead \xC3\xA9"));
            EXPECT_EQ(candidate->getKeyName(0, 36), base::core::String("Kick"));
            EXPECT_TRUE(candidate->supportsMpe());
            EXPECT_TRUE(candidate->supportsNoteExpressions());
        }
        EXPECT_EQ(state->getParameterStates()[1]->getInfo().getListPosition(), 1);
        // The list position is not part of these bytes: the capture numbers the parameters from 0,
        // while a state that was read has -1 for it.
        EXPECT_EQ(read->getParameterStates()[1]->getInfo().getListPosition(), -1);
    }
}

TEST(PluginInstanceStateTest, TheHostOperationFlagIsClearAfterACaptureWhateverItWasBefore)
{
    PluginScript script;
    script.programs = {"One"};
    ScriptedPluginInstance instance(nullptr, 1, script);
    instance.incrementRefCount();
    // Set before the capture to show that the flag is cleared afterwards and not put back to its
    // earlier value. Code that captures in the middle of its own host operation finds the flag off
    // when it goes on.
    instance.setHostOperationInProgress(true);
    EXPECT_NO_THROW(PluginInstanceState{instance});
    EXPECT_FALSE(instance.isHostOperationInProgress()) << "cleared whatever it was before";
}

TEST(PluginInstanceStateTest, AProgramCountOfMinusOneReadsNoProgramsAndGoesOnToTheKeyNames)
{
    for (const auto order : BOTH_ORDERS) {
        Bytes bytes;
        appendInt32(bytes, 0, order);
        bytes.push_back(0);
        // A negative count reads like zero programs, so no element follows, and the next byte is
        // already the bool for the key names.
        appendInt32(bytes, -1, order);
        // No key names, MPE on, note expressions off. The last two differ, so reading them in the
        // wrong order would fail.
        bytes.insert(bytes.end(), {0, 1, 0});
        const auto read = readState(bytes, order);
        EXPECT_TRUE(read->getPrograms().empty());
        EXPECT_FALSE(read->hasKeyNames());
        EXPECT_TRUE(read->supportsMpe());
        EXPECT_FALSE(read->supportsNoteExpressions());
    }
}

} // namespace
} // namespace pluginhost::test

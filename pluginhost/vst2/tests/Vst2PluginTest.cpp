// VST 2 files: the entry points of every variant of the test plug-in, listing plain and shell plug-ins with what
// the listing leaves cached or closes, ids, the metadata and its bytes, and the order of the dispatcher calls
// of creation, open, close and destruction.
#include "base/core/Exception.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"

#include <gmock/gmock.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;

// The tests run a test plug-in library through the VST 2 host code and compare results with what
// the plug-in itself recorded. A behaviour table given to configure sets how the next effect
// answers; load opens the library, and listing, instances or metadata then make the plug-in log
// its entry and dispatcher calls. Reading with takeLog also empties the log, so each check sees
// just the calls since the one before, and the order of those reads matters. This helper turns the
// host's strings into standard ones so that the matchers can compare them.
std::vector<std::string> texts(const std::vector<base::core::String>& strings)
{
    std::vector<std::string> result;
    for (const auto& text : strings) {
        result.push_back(text.toUtf8());
    }
    return result;
}

using Vst2PluginTest = Vst2Fixture;

TEST_F(Vst2PluginTest, TheStandardIsTypeZeroAndInstalledForTheHostsSelection)
{
    // get runs before the lookup by type below, which must return this same object.
    Vst2PluginApi& api = Vst2PluginApi::get();
    EXPECT_EQ(api.getType(), 0);
    EXPECT_EQ(api.getName().toUtf8(), "VST 2.4");
    EXPECT_STREQ(api.getPresetFileExtension(), "fxb");
    EXPECT_EQ(PluginApi::forType(PluginApi::VST2), &api);
}

TEST_F(Vst2PluginTest, APlainPluginIsListedByItsIdAndItsEffectServesTheNextInstance)
{
    configure("id 255");
    SmartPtr<Vst2Plugin> plugin = load();
    std::vector<base::core::String> ids;
    // False means "no shell", not "nothing found": the list still receives the plug-in's own id.
    EXPECT_FALSE(plugin->getSubPluginIds(ids));
    EXPECT_THAT(texts(ids), ElementsAre("255"));
    // Listing had to make an effect to learn the id, and that effect stays alive for the first
    // instance.
    EXPECT_EQ(liveEffects(), 1);
    EXPECT_EQ(count(takeLog(), "entry "), 1);

    SmartPtr<PluginInstance> first = plugin->createInstance(1, "255");
    EXPECT_EQ(count(takeLog(), "entry "), 0) << "the cached effect is taken over";
    // The current id is set even though the cached effect made an entry call unnecessary.
    EXPECT_EQ(getCurrentVst2ShellPluginId(), 255);
    // Ids go in as decimal text and come out in hexadecimal: 255 becomes ff.
    EXPECT_EQ(first->getUniqueIdString().toUtf8(), "ff");

    // Without a cached effect the entry runs again, with the id the host names as current.
    SmartPtr<PluginInstance> second = plugin->createInstance(2, " 255 ");
    // The spaces around 255 did not disturb the number, and the entry call saw it as the current
    // id.
    EXPECT_EQ(takeLog().front(), "entry 255 2400");
    EXPECT_EQ(liveEffects(), 2);

    // The table changes while the library stays loaded; the next entry call picks it up, so 0x4142
    // comes back as 4142.
    configure("id 0x4142");
    SmartPtr<PluginInstance> hex = plugin->createInstance(3, "");
    EXPECT_EQ(hex->getUniqueIdString().toUtf8(), "4142");
    EXPECT_EQ(getCurrentVst2ShellPluginId(), 0);
}

TEST_F(Vst2PluginTest, AShellListsItsSubPluginsClosesItsOwnEffectAndMakesEachByItsId)
{
    // Category 10 makes the effect a shell, and the shell lines are the sub plug-ins it
    // enumerates, in this order.
    configure("category 10\nshell 101\nshell 102\nshell 103");
    SmartPtr<Vst2Plugin> plugin = load();
    std::vector<base::core::String> ids;
    EXPECT_TRUE(plugin->getSubPluginIds(ids));
    EXPECT_THAT(texts(ids), ElementsAre("101", "102", "103"));
    EXPECT_EQ(liveEffects(), 0) << "the shell's effect is closed and nothing is cached";
    const std::vector<int> listing = opcodes(takeLog());
    // The close must be the last call of the listing, after the sub plug-ins were enumerated.
    EXPECT_EQ(listing.back(), vst2::effClose);

    // Naming std::pair in the first element fixes the list's type, and the other braces convert to
    // it. The second text is the id in hexadecimal: 101 is 6 * 16 + 5, hence 65.
    for (const auto& [id, hex] : {std::pair{"101", "65"}, {"102", "66"}, {"103", "67"}}) {
        SmartPtr<PluginInstance> instance = plugin->createInstance(1, id);
        // With nothing cached, each instance needs its own entry call, made while its id is the
        // current one; that is how the shell knows which sub plug-in to build.
        EXPECT_THAT(takeLog(), ::testing::Contains(std::string("entry ") + id + " 2400"));
        EXPECT_EQ(instance->getProductName().toUtf8(), std::string("Sub ") + id);
        EXPECT_EQ(instance->getUniqueIdString().toUtf8(), hex);
    }
}

TEST_F(Vst2PluginTest, EntryPointsAndBrokenEffectsAreRefusedWithTheirMessages)
{
    {
        SmartPtr<Vst2Plugin> plugin = load(VST2_TEST_PLUGIN_MAIN_ONLY);
        std::vector<base::core::String> ids;
        EXPECT_FALSE(plugin->getSubPluginIds(ids));
        EXPECT_EQ(ids.size(), 1U);
    }
    // A "main" that the lookup finds in a library the plug-in depends on is not the plug-in's entry.
    for (const char* withoutEntry : {VST2_TEST_PLUGIN_WITHOUT_ENTRY, VST2_TEST_PLUGIN_WITH_FOREIGN_MAIN}) {
        SCOPED_TRACE(withoutEntry);
        // A try block instead of EXPECT_THROW, because the message and the kind are compared too;
        // ADD_FAILURE catches the case where nothing is thrown.
        try {
            load(withoutEntry);
            ADD_FAILURE() << "a file without an entry loaded";
        } catch (const PluginException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), "Not a plug-in file");
            EXPECT_EQ(exception.getKind(), 1);
        }
    }
    for (const char* broken : {VST2_TEST_PLUGIN_WITH_NULL_EFFECT, VST2_TEST_PLUGIN_WITH_WRONG_MAGIC}) {
        SCOPED_TRACE(broken);
        // These libraries do load. The fault shows when an effect is requested, so listing and
        // creation are each tried on the same plug-in.
        SmartPtr<Vst2Plugin> plugin = load(broken);
        std::vector<base::core::String> ids;
        try {
            plugin->getSubPluginIds(ids);
            ADD_FAILURE() << "listed";
        } catch (const PluginException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), "createAEffectInstance returned NULL");
        }
        try {
            plugin->createInstance(1, "");
            ADD_FAILURE() << "created";
        } catch (const PluginException& exception) {
            // Creation's message ends with a full stop and the listing's does not; both are
            // compared exactly.
            EXPECT_EQ(exception.getMessage().toUtf8(), "createAEffectInstance returned NULL.");
        }
    }
}

TEST_F(Vst2PluginTest, OutsideTheTestsProcessTheBehaviourAndTheLogAreFilesTheEnvironmentNames)
{
    // The variant is loaded afresh here (nothing else holds it), so it reads its table from the environment.
    const std::string folder = ::testing::TempDir() + "vst2-" + std::to_string(getpid());
    const std::string table = folder + "-behaviour.txt";
    const std::string logFile = folder + "-log.txt";
    // An earlier test may have left another id current, and the first log line checked below must
    // show 0.
    setCurrentVst2ShellPluginId(0);
    // The temporary stream is closed at the end of the statement, so the table is complete before
    // the plug-in reads it.
    std::ofstream(table) << "id 4242\nname From File\n";
    // A log left by an earlier run must not supply the first line read below.
    std::remove(logFile.c_str());
    setenv("VST2_TEST_PLUGIN_BEHAVIOUR", table.c_str(), 1);
    setenv("VST2_TEST_PLUGIN_LOG", logFile.c_str(), 1);
    {
        // The block releases the plug-in before the variables are unset and the log is read.
        SmartPtr<Vst2Plugin> plugin = load(VST2_TEST_PLUGIN_MAIN_ONLY);
        std::vector<base::core::String> ids;
        plugin->getSubPluginIds(ids);
        EXPECT_THAT(texts(ids), ElementsAre("4242"));
        EXPECT_EQ(plugin->createInstance(1, "4242")->getProductName().toUtf8(), "From File");
    }
    unsetenv("VST2_TEST_PLUGIN_BEHAVIOUR");
    unsetenv("VST2_TEST_PLUGIN_LOG");
    std::ifstream log(logFile);
    std::string first;
    std::getline(log, first);
    // Searching backwards from position 0 tests for a prefix; the thread number that follows
    // differs from run to run.
    EXPECT_EQ(first.rfind("entry 0 2400 thread ", 0), 0U) << first;
    std::remove(table.c_str());
    std::remove(logFile.c_str());
}

TEST_F(Vst2PluginTest, APluginIdThatIsNoNumberFailsWithTheNumberFormatError)
{
    SmartPtr<Vst2Plugin> plugin = load();
    // The whole text has to be a number: 12x is not read as 12.
    EXPECT_THROW(plugin->createInstance(1, "12x"), base::core::NumberFormatException);
    EXPECT_THROW(plugin->createMetadata("12x"), base::core::NumberFormatException);
}

TEST_F(Vst2PluginTest, MetadataDescribesAnUnopenedInstanceAndWritesTheExtras)
{
    configure("id 77\nflags 256\ninputs 2\noutputs 4\nversion 1234\nname Gain\nvendor Maker\ncategory 2\n"
              "canDo receiveVstMidiEvent|1\ncanDo sendVstMidiEvent|1");
    SmartPtr<Vst2Plugin> plugin = load();
    SmartPtr<PluginMetadata> metadata = plugin->createMetadata("77");
    const std::vector<std::string> log = takeLog();
    // The effect made for the description is closed again and not kept for an instance.
    EXPECT_EQ(opcodes(log).back(), vst2::effClose);
    EXPECT_EQ(count(log, "dispatch 0 "), 0) << "no effOpen for a description";
    auto& vst2Metadata = static_cast<Vst2PluginMetadata&>(*metadata);
    EXPECT_EQ(vst2Metadata.getNumInputs(), 2);
    EXPECT_EQ(vst2Metadata.getNumOutputs(), 4);
    EXPECT_EQ(metadata->getApi(), &Vst2PluginApi::get());

    const Bytes bytes = bytesOf(*metadata, base::core::EndianMode::BIG);
    Bytes expected;
    {
        // Both sides must use the same byte order, or equal fields would differ as bytes.
        base::core::VectorOutputStream output(expected, nullptr, base::core::EndianMode::BIG);
        // Vendor, name, id, version and category, in the order they are written; 4d is the table's
        // id 77 in hexadecimal.
        for (const char* text : {"Maker", "Gain", "4d", "1234", "Synth"}) {
            output.writeString(text);
        }
        output.writeInt32(2);
        output.writeInt32(1);
        output.writeInt32(0);
        // The last two integers are the table's 2 inputs and 4 outputs.
        output.writeInt32(2);
        output.writeInt32(4);
        output.writeBool(false);
    }
    EXPECT_EQ(bytes, expected) << "device types 1 and 0, never the note types of an opened instance";
}

TEST_F(Vst2PluginTest, AnEmptyEffectNameGivesTheFileNameWithoutItsExtension)
{
    // The key is there but its value is empty, so the name has to come from the library file.
    SmartPtr<Vst2PluginInstance> made = instance("name ");
    EXPECT_EQ(made->getProductName().toUtf8(), "Vst2TestPlugin");
    EXPECT_EQ(made->getProductNameText().toUtf8(), "Vst2TestPlugin");
}

TEST_F(Vst2PluginTest, CategoriesAreNamedAndUnknownAnswersAreOther)
{
    // The index is the category number. 0 to 11 have names of their own; 12 is the first number
    // past them and falls to Other, as -1 does.
    const char* names[] = {"Unknown", "Effect",   "Synth",   "Analysis",    "Mastering", "Spacializer", "Delay / Reverb",
                           "Surround", "Restoration", "Offline", "Shell", "Generator", "Other"};
    for (int category = 0; category <= 12; ++category) {
        SmartPtr<Vst2PluginInstance> made = instance("category " + std::to_string(category));
        EXPECT_EQ(made->getCategory().toUtf8(), names[category]) << category;
    }
    EXPECT_EQ(instance("category -1")->getCategory().toUtf8(), "Other");
}

TEST_F(Vst2PluginTest, CreationOpenCloseAndDestructionSendTheirCallsInOrder)
{
    configure("category 11\ncanDo receiveVstMidiEvent|1\ncanDo sendVstMidiEvent|2\ncanDo receiveVstSysexEvent|1");
    mPlugin = load();
    SmartPtr<PluginInstance> made = mPlugin->createInstance(1, "");
    auto& instance = static_cast<Vst2PluginInstance&>(*made);
    const std::vector<std::string> creation = takeLog();
    EXPECT_EQ(creation.front().rfind("entry ", 0), 0U);
    // The effect's name is asked for twice in a row; the list fixes the calls as well as their
    // order.
    EXPECT_THAT(opcodes(creation), ElementsAre(vst2::effGetVstVersion, vst2::effGetPlugCategory,
                                               vst2::effGetEffectName, vst2::effGetEffectName,
                                               vst2::effGetVendorString));
    // The effect carries its instance's address in resvd1.
    EXPECT_EQ(instance.getEffect()->resvd1, reinterpret_cast<vst2::VstIntPtr>(&instance));

    instance.open();
    const std::vector<std::string> open = takeLog();
    // After effOpen come sample rate and block size, then the capability questions and the
    // category, and last effMainsChanged with 1, so the plug-in is configured before it is
    // switched on.
    EXPECT_THAT(open, ElementsAre("dispatch 0 0 0 0.000000", "dispatch 10 0 0 48000.000000",
                                  "dispatch 11 0 512 0.000000", "dispatch 51 0 0 0.000000 receiveVstMidiEvent",
                                  "dispatch 51 0 0 0.000000 sendVstMidiEvent",
                                  "dispatch 51 0 0 0.000000 receiveVstSysexEvent", "dispatch 35 0 0 0.000000",
                                  "dispatch 12 0 1 0.000000"));
    EXPECT_TRUE(instance.isResumed());
    EXPECT_TRUE(instance.isGenerator());
    EXPECT_TRUE(instance.hasNoteInput());
    EXPECT_FALSE(instance.hasNoteOutput()) << "only an answer of exactly 1 counts";
    EXPECT_TRUE(instance.receivesSysex());
    EXPECT_NE(instance.getEvents(), nullptr);
    EXPECT_NE(instance.getEventPool(), nullptr);
    EXPECT_EQ(instance.getProcessingState(), PluginInstance::NOT_PROCESSING);

    // The block size is sent only when it changed.
    instance.restartProcessing();
    EXPECT_THAT(takeLog(), ElementsAre("dispatch 12 0 0 0.000000", "dispatch 12 0 1 0.000000"));

    instance.close();
    // The plug-in is switched off before effClose.
    EXPECT_THAT(takeLog(), ElementsAre("dispatch 12 0 0 0.000000", "dispatch 1 0 0 0.000000"));
    EXPECT_FALSE(instance.isOpen());
    made = nullptr;
    EXPECT_TRUE(takeLog().empty()) << "a closed effect is not closed again";

    SmartPtr<PluginInstance> unclosed = mPlugin->createInstance(2, "");
    // Drops the creation calls, so that the next check sees destruction alone.
    takeLog();
    unclosed = nullptr;
    // This instance was never opened, hence no effMainsChanged, but its effect still has to be
    // closed.
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effClose));
}

} // namespace
} // namespace pluginhost::test

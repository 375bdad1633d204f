// Loading VST 3 modules through the standard: the audio-module classes a factory lists, the metadata the front
// end shows, and each way a module can fail to load, which leaves it exited.
#include "base/core/tests/TemporaryDirectory.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the listed ids as UTF-8 in the order the plug-in gives them, duplicates kept, so tests
// can check order and count together. The check on the return value is non-fatal: a refused
// listing is recorded as a failure and the ids gathered so far still come back.
std::vector<std::string> ids(Vst3Plugin& plugin)
{
    std::vector<base::core::String> listed;
    EXPECT_TRUE(plugin.getSubPluginIds(listed));
    std::vector<std::string> result;
    for (const auto& id : listed) {
        result.push_back(id.toUtf8());
    }
    return result;
}

using Vst3PluginTest = Vst3Fixture;

TEST_F(Vst3PluginTest, theStandardIsTypeOneAndInstalled)
{
    EXPECT_EQ(Vst3PluginApi::get().getType(), 1);
    EXPECT_EQ(Vst3PluginApi::get().getName().toUtf8(), "VST 3");
    EXPECT_STREQ(Vst3PluginApi::get().getPresetFileExtension(), "vstpreset");
    EXPECT_EQ(PluginApi::forType(PluginApi::VST3), &Vst3PluginApi::get());
}

TEST_F(Vst3PluginTest, onlyAudioModuleClassesAreListedAndOneIsTheDefault)
{
    configure("");
    SmartPtr<Vst3Plugin> plugin = load();
    // The expected id is built from its four words through Fuid instead of being spelled out, so
    // the text form is decided in one place.
    const std::string processor = Fuid(Steinberg::inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F63)).toString();
    EXPECT_THAT(ids(*plugin), ElementsAre(processor));
    // With exactly one audio-module class, a request that names no class resolves to that class,
    // which is why the instance created below carries the processor's id.
    EXPECT_EQ(plugin->selectClass("").toUtf8(), processor);
    EXPECT_EQ(plugin->getClassName(processor.c_str()).toUtf8(), "Test Processor");
    EXPECT_EQ(plugin->getClassName("00000000000000000000000000000000").toUtf8(), "");
    SmartPtr<PluginInstance> made = plugin->createInstance(1, "");
    EXPECT_EQ(made->getUniqueIdString().toUtf8(), processor);
    // Drops the instance before the test reconfigures and loads again, so the test holds nothing
    // made by the first module once `plugin` is reassigned.
    made = nullptr;

    configure("classes=processor second controller");
    plugin = load();
    EXPECT_EQ(ids(*plugin).size(), 2u);
    // Two audio-module classes leave no default. The choice comes back empty and createInstance
    // throws; neither call falls back on the first class listed.
    EXPECT_EQ(plugin->selectClass("").toUtf8(), "");
    EXPECT_THROW(plugin->createInstance(1, ""), PluginException);

    // A factory may list one class twice. The listing keeps both entries, and a lookup by name
    // still works with the repeated id.
    configure("classes=processor controller processor");
    plugin = load();
    EXPECT_THAT(ids(*plugin), ElementsAre(processor, processor));
    EXPECT_EQ(plugin->getClassName(processor.c_str()).toUtf8(), "Test Processor");
}

TEST_F(Vst3PluginTest, unloadReleasesTheFactoryAndLeavesTheModule)
{
    configure("");
    SmartPtr<Vst3Plugin> plugin = load();
    EXPECT_NE(plugin->getBundle(), nullptr);
    // One line at this point means the entry function has run and the exit function has not.
    EXPECT_THAT(calls({"ModuleEntry", "ModuleExit"}).size(), 1u);
    // Teardown has two steps: unload gives up the factory, after which no instance can be created,
    // and releaseBundle then lets go of the module itself.
    plugin->unload();
    EXPECT_EQ(plugin->getFactory(), nullptr);
    EXPECT_THROW(plugin->createInstance(1, ""), PluginException);
    plugin->releaseBundle();
    EXPECT_EQ(plugin->getBundle(), nullptr);
    const std::vector<std::string> log = calls({"ModuleEntry", "ModuleExit"});
    // Fatal on a wrong size because the next line reads the second element.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "ModuleExit");
}

TEST_F(Vst3PluginTest, metadataJoinsTheSubCategoriesAndTellsInstrumentsFromEffects)
{
    // One factory table with the category, device type and version it must produce. The device
    // type is 1 for an instrument and 0 for anything else.
    struct Case {
        const char* table;
        const char* category;
        std::int32_t deviceType;
        const char* version;
    };
    // A leading "Fx" or "Instrument" is dropped when more follows, and the rest is joined with " /
    // ": "Fx|Delay|Stereo" becomes "Delay / Stereo", while "Fx" alone stays "Fx". With factory2=0
    // neither sub-categories nor a version are available, so even an instrument reports device
    // type 0.
    const Case cases[] = {
        {"subcategories=Instrument|Synth", "Synth", 1, "1.2.3"},
        {"subcategories=Fx|Delay|Stereo", "Delay / Stereo", 0, "1.2.3"},
        {"subcategories=Fx", "Fx", 0, "1.2.3"},
        {"subcategories=", "", 0, "1.2.3"},
        {"subcategories=instrument|Synth\nfactory2=0", "", 0, ""},
        {"subcategories=instrument", "instrument", 1, "1.2.3"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        configure(std::string(test.table) + "\nvendor=Acme");
        SmartPtr<Vst3Plugin> plugin = load();
        EXPECT_EQ(Vst3Plugin::displayCategory(plugin->getClassSubCategories(plugin->selectClass(""))).toUtf8(),
                  test.category);
        EXPECT_EQ(plugin->getClassVersion(plugin->selectClass("")).toUtf8(), test.version);
        SmartPtr<PluginMetadata> metadata = plugin->createMetadata("");
        EXPECT_EQ(metadata->getApi(), &Vst3PluginApi::get());
        // Expected serialized form: five texts, each a 32-bit big-endian byte count followed by
        // its UTF-8 bytes, then two 32-bit integers. "Acme" gives 00 00 00 04 and four letters; an
        // empty text still writes its zero count. The order of the list is the order of the
        // fields, so changing either breaks the comparison.
        Bytes expected;
        const std::string id = plugin->selectClass("").toUtf8();
        for (const std::string& text : {std::string("Acme"), std::string("Test Processor"), id,
                                        std::string(test.version), std::string(test.category)}) {
            appendInt32(expected, static_cast<std::int32_t>(text.size()), base::core::EndianMode::BIG);
            expected.insert(expected.end(), text.begin(), text.end());
        }
        appendInt32(expected, 1, base::core::EndianMode::BIG);
        appendInt32(expected, test.deviceType, base::core::EndianMode::BIG);
        EXPECT_EQ(bytesOf(*metadata, base::core::EndianMode::BIG), expected);
        // The instance has to report the same category and version as the metadata made without an
        // instance.
        SmartPtr<PluginInstance> made = plugin->createInstance(1, "");
        EXPECT_EQ(made->getCategory().toUtf8(), test.category);
        EXPECT_EQ(made->getVersionString().toUtf8(), test.version);
        EXPECT_EQ(made->getVendorName().toUtf8(), "Acme");
        EXPECT_EQ(made->getProductName().toUtf8(), "Test Processor");
    }
}

TEST_F(Vst3PluginTest, eachLoadFailureHasItsTextAndLeavesTheModuleExited)
{
    // `exited` tells whether ModuleExit must have been logged. It is false for the refused entry
    // function, since a module that was never entered must not be exited; in the other two cases
    // entry succeeded and the failure came later.
    struct Case {
        const char* relative;
        const char* message;
        int kind;
        bool exited;
    };
    const Case cases[] = {
        {VST3_TEST_PLUGIN_REFUSING_ENTRY, "Could not run bundle entry function", 0, false},
        {VST3_TEST_PLUGIN_WITHOUT_FACTORY, "Not a plug-in file", 1, true},
        {VST3_TEST_PLUGIN_WITH_NULL_FACTORY, "VST 3 entry function returned a null factory", 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.relative);
        Vst3TestLibrary library(test.relative);
        try {
            load(test.relative);
            // Without this a load that succeeds would pass unnoticed, as the checks on text and
            // kind run only in the handler.
            ADD_FAILURE() << "loaded";
        } catch (const PluginException& error) {
            EXPECT_EQ(error.getMessage().toUtf8(), test.message);
            EXPECT_EQ(error.getKind(), test.kind);
        }
        const std::vector<std::string> exits = library.calls({"ModuleExit"});
        EXPECT_EQ(exits.size(), test.exited ? 1u : 0u);
    }
}

TEST_F(Vst3PluginTest, aLibraryThatCannotBeOpenedNamesTheLoadersReason)
{
    base::core::tests::TemporaryDirectory directory;
    const std::filesystem::path bundle = std::filesystem::path(directory.native()) / "Broken.vst3";
    std::filesystem::create_directories(bundle / "Contents" / "x86_64-linux");
    // An x86-64 ELF header with nothing behind it: the bundle layer takes it, the loader does not.
    std::ifstream source(Vst3Module::binaryPath(vst3TestPluginPath(VST3_TEST_PLUGIN).c_str()).toUtf8(),
                         std::ios::binary);
    // 64 bytes is the size of an ELF64 header, so the tables and segments the header refers to are
    // absent from the copy.
    char header[64];
    source.read(header, sizeof header);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before loadPlugin opens it.
    std::ofstream(bundle / "Contents" / "x86_64-linux" / "Broken.so", std::ios::binary).write(header, sizeof header);
    try {
        Vst3PluginApi::get().loadPlugin(*mHost, bundle.string().c_str());
        ADD_FAILURE() << "loaded";
    } catch (const WrongPluginArchitectureException&) {
        GTEST_SKIP() << "the bundle layer refuses the truncated file itself";
    } catch (const PluginException& error) {
        // Only the fixed prefix and the file name are compared, because the rest of the text comes
        // from the system's loader.
        EXPECT_THAT(error.getMessage().toUtf8(), HasSubstr("Could not load executable: "));
        EXPECT_THAT(error.getMessage().toUtf8(), HasSubstr("Broken.so"));
    }
}

} // namespace
} // namespace pluginhost::test

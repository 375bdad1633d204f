// Plug-in libraries: opening bundles with their architecture check, the deferred unloading of a library whose
// last reference went on the host's main thread, the metadata record and the exceptions.
#include "pluginhost/Plugin.h"

#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/tests/HostFixture.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/tests/TestBundles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace pluginhost::test {
namespace {

namespace fs = std::filesystem;
using base::core::SmartPtr;

/// A folder of its own for the files a test makes, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/pluginhost-test-XXXXXX";
        mPath = mkdtemp(pattern);
    }
    // Removes the folder with everything in it, so bundles made there must not be needed once the
    // object goes out of scope.
    ~TemporaryFolder() { fs::remove_all(mPath); }
    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

fs::path testLibrary()
{
    return base::core::tests::besideTestProgram(PLUGINHOST_TEST_LIBRARY);
}

// Turns the outcome into text that a table can hold. kind is written only on a refusal, so a
// caller that sets it to -1 can tell a success by it; a bundle that did load is released at once.
std::string refusal(const fs::path& path, int& kind)
{
    try {
        platform::CFRelease(loadPluginBundle(path.c_str()));
        return "loaded";
    } catch (const PluginException& exception) {
        kind = exception.getKind();
        return exception.getMessage().toUtf8();
    }
}

TEST(PluginBundleTest, AnX86_64LibraryLoadsAndResolvesItsEntry)
{
    const platform::CFBundleRef bundle = loadPluginBundle(testLibrary().c_str());
    const platform::CFStringRef name =
        platform::CFStringCreateWithCString(nullptr, "pluginhostTestEntry", platform::kCFStringEncodingUTF8);
    auto* entry = reinterpret_cast<int (*)()>(platform::CFBundleGetFunctionPointerForName(bundle, name));
    ASSERT_NE(entry, nullptr);
    // Calling the entry, not just finding it, shows that the library's code is really mapped and
    // can run.
    EXPECT_EQ(entry(), 42);
    const platform::CFStringRef missing =
        platform::CFStringCreateWithCString(nullptr, "noSuchEntry", platform::kCFStringEncodingUTF8);
    // A name the library does not export gives null, not an error, so callers have to test the
    // pointer.
    EXPECT_EQ(platform::CFBundleGetFunctionPointerForName(bundle, missing), nullptr);
    // The test created the names and the bundle and so has to release them. The bundle goes last,
    // after its entry has been called.
    platform::CFRelease(missing);
    platform::CFRelease(name);
    platform::CFRelease(bundle);
}

TEST(PluginBundleTest, BundlesAreRefusedForTheirArchitectureOrForNotBeingBundles)
{
    const TemporaryFolder folder;
    const fs::path object32 = assemble32(folder.path());
    std::ofstream(folder.path() / "notes.txt") << "not a library\n";
    fs::create_directory(folder.path() / "plain");
    struct Case {
        fs::path path;
        const char* result;
        int kind;
    };
    // A 32-bit file is refused with kind 2, whether bare or as the only executable of a bundle,
    // but does no harm beside an x86-64 one. Whatever is no bundle at all, be it an empty folder,
    // a text file or a missing path, gets the general message and kind 0.
    const Case cases[] = {
        {object32, "Wrong architecture", 2},
        {bundleDirectory(folder.path(), "Old", {{"i386-linux", object32}}), "Wrong architecture", 2},
        {bundleDirectory(folder.path(), "Both", {{"i386-linux", object32}, {"x86_64-linux", testLibrary()}}),
         "loaded", -1},
        {folder.path() / "plain", "Could not create bundle for plug-in path", 0},
        {folder.path() / "notes.txt", "Could not create bundle for plug-in path", 0},
        {folder.path() / "missing.vst3", "Could not create bundle for plug-in path", 0},
    };
    for (const Case& c : cases) {
        // Reset for every row, so that a kind from an earlier refusal cannot pass for this row's.
        int kind = -1;
        EXPECT_EQ(refusal(c.path, kind), c.result) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
    // Loaded a second time because refusal has released its own. Finding the entry shows which of
    // the two executables was taken, which "loaded" alone does not.
    const platform::CFBundleRef both = loadPluginBundle((folder.path() / "Both.vst3").c_str());
    const platform::CFStringRef name =
        platform::CFStringCreateWithCString(nullptr, "pluginhostTestEntry", platform::kCFStringEncodingUTF8);
    EXPECT_NE(platform::CFBundleGetFunctionPointerForName(both, name), nullptr) << "the x86-64 executable loads";
    platform::CFRelease(name);
    platform::CFRelease(both);
}

TEST(PluginExceptionTest, KindsAndClonesKeepTheirMessages)
{
    EXPECT_EQ(PluginException("x").getKind(), 0);
    EXPECT_EQ(NotAPluginException().getKind(), 1);
    EXPECT_EQ(NotAPluginException().getMessage(), base::core::String("Not a plug-in file"));
    // As the refused bundles show, this type's kind is 2. Its clone keeps the message but answers
    // 0, so code that decides by kind has to ask the original.
    const WrongPluginArchitectureException wrong;
    const SmartPtr<PluginException> clone(wrong.clone());
    EXPECT_EQ(clone->getMessage(), base::core::String("Wrong architecture"));
    EXPECT_EQ(clone->getKind(), 0) << "a clone is a plain plug-in exception";
}

/// A plug-in library that records its unloading.
class RecordingPlugin final : public Plugin {
public:
    // The log is kept by reference and still written in the destructor, so it has to be declared
    // before whatever holds the plug-in.
    explicit RecordingPlugin(std::vector<std::string>& log) : mLog(log) {}
    ~RecordingPlugin() override { mLog.push_back("deleted"); }
    void unload() override { mLog.push_back("unload"); }
    void releaseBundle() override { mLog.push_back("release bundle"); }
    SmartPtr<PluginInstance> createInstance(std::int32_t, const base::core::String&) override { return nullptr; }
    bool getSubPluginIds(std::vector<base::core::String>&) override { return false; }
    base::core::String getPath() override { return "/plugins/recording.so"; }
    // It returns a reference and there is no standard to refer to, so an unexpected call ends the
    // test program at once.
    PluginApi& getApi() override { std::abort(); }
    SmartPtr<PluginMetadata> createMetadata(const base::core::String&) override { return nullptr; }
    platform::CFBundleRef getBundle() override { return nullptr; }

private:
    std::vector<std::string>& mLog;
};

class PluginUnloadTest : public HostFixture {};

// Off the main thread nothing is deferred: the log has neither an unload nor a bundle release, and
// the host's list stays empty.
TEST_F(PluginUnloadTest, ALastReleaseOffTheMainThreadDeletesAtOnce)
{
    std::vector<std::string> log;
    auto* plugin = new RecordingPlugin(log);
    // Counted by hand, without a smart pointer, so that the other thread's decrement is surely the
    // last one. The join then makes the log readable without a race.
    plugin->incrementRefCount();
    std::thread([plugin] { plugin->decrementRefCount(); }).join();
    EXPECT_EQ(log, std::vector<std::string>{"deleted"});
    EXPECT_TRUE(mHost->getDeferredUnloads().empty());
}

// The first plug-in is held by the host's list alone and goes in one call, in a fixed order:
// unload, release of the bundle, deletion. The second has a live instance and has to survive that
// call untouched.
TEST_F(PluginUnloadTest, OnTheMainThreadThePluginWaitsUntilTheHostUnloadsItsLibrary)
{
    std::vector<std::string> log;
    std::vector<std::string> keptLog;
    mHost->getLoadedPlugins().push_back(new RecordingPlugin(log));
    SmartPtr<RecordingPlugin> kept = new RecordingPlugin(keptLog);
    kept->addLiveInstance();
    mHost->getLoadedPlugins().push_back(kept);
    startCapture();
    mHost->unloadAllPlugins();
    const std::string output = stopCapture().first;
    EXPECT_EQ(log, (std::vector<std::string>{"unload", "release bundle", "deleted"}));
    EXPECT_EQ(output, "PluginHost: Unloading plugin /plugins/recording.so\n"
                      "PluginHost: Unloading plugin library /plugins/recording.so\n");
    EXPECT_TRUE(keptLog.empty()) << "a plug-in with a live instance stays loaded";
    ASSERT_EQ(mHost->getLoadedPlugins().size(), 1u);
    EXPECT_EQ(mHost->getLoadedPlugins()[0], SmartPtr<Plugin>(kept));
    // Both the live instance and the test's own reference have to go before the next call, which
    // can then drop the list's reference as the last one.
    kept->removeLiveInstance();
    kept = nullptr;
    EXPECT_TRUE(keptLog.empty()) << "the host's list still holds it";
    mHost->unloadAllPlugins();
    EXPECT_EQ(keptLog, (std::vector<std::string>{"unload", "release bundle", "deleted"}));
}

TEST(PluginMetadataTest, WritesTheTextsAndDeviceTypesButNotTheStandard)
{
    const PluginMetadata metadata("V", "P", nullptr, "id", "1.0", "Fx", {0, 2});
    // Each text is its length as a big-endian 32-bit number and then its bytes without an end
    // mark, so "V" becomes 00 00 00 01 56. The null standard between "P" and "id" leaves no trace.
    Bytes expected;
    for (const char* text : {"V", "P", "id", "1.0", "Fx"}) {
        appendInt32(expected, static_cast<std::int32_t>(std::strlen(text)), base::core::EndianMode::BIG);
        expected.insert(expected.end(), text, text + std::strlen(text));
    }
    // The first 2 is the number of device types; 0 and 2 are the types themselves.
    for (const std::int32_t value : {2, 0, 2}) {
        appendInt32(expected, value, base::core::EndianMode::BIG);
    }
    EXPECT_EQ(bytesOf(metadata, base::core::EndianMode::BIG), expected);
}

TEST(PluginApiTest, StandardsAreFoundByTheirType)
{
    class Standard final : public PluginApi {
    public:
        std::int32_t getType() const override { return VST3; }
        base::core::String getName() const override { return "VST 3"; }
        SmartPtr<Plugin> loadPlugin(PluginHost&, const base::core::String&) override { return nullptr; }
        const char* getPresetFileExtension() const override { return "vstpreset"; }
    };
    // Static because the registry hands out this very object's address after install, so it has to
    // live as long as the program.
    static Standard standard;
    // Holds only while no standard of this type is installed in the process, so a test that
    // installs one must not run earlier in the same program.
    EXPECT_EQ(PluginApi::forType(PluginApi::VST3), nullptr);
    PluginApi::install(standard);
    EXPECT_EQ(PluginApi::forType(PluginApi::VST3), &standard);
    EXPECT_EQ(PluginApi::forType(PluginApi::VST2), nullptr);
    // Numbers without a standard, negative ones included, give null, so a type read from outside
    // can be looked up without a range check first.
    EXPECT_EQ(PluginApi::forType(2), nullptr);
    EXPECT_EQ(PluginApi::forType(-1), nullptr);
}

} // namespace
} // namespace pluginhost::test

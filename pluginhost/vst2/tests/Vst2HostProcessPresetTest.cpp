// VST 2 presets through a plug-in host process: the host program with the test plug-in, over its pipes and a
// shared audio area of the test's own, saves a bank and loads it back, and a corrupt file's error reply carries
// the loader's reason — the requests as the engine sends them to a sandboxed plug-in.
#include "base/core/SharedMemory.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/ScopedEnvironmentVariable.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/RemotePluginHostProxy.h"
#include "pluginhost/tests/PresetFileSupport.h"
#include "pluginhost/vst2/tests/Vst2PresetFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;

// The area's size, its registration in this process and the proxy all take this count, so the
// three agree on how many blocks there are.
constexpr std::int32_t HOST_BLOCKS = 1;

// Turns the death of the host process into a test failure with its reason, which a mere timeout in
// answered would not give.
class IgnoredDeaths final : public RemotePluginHostProxyManager {
public:
    void proxyDied(RemotePluginHostProxy&, const base::core::String& reason, bool) override
    {
        ADD_FAILURE() << "the host died: " << reason.toUtf8();
    }
};

/// Waits for the answers to reach the count, for at most ten seconds: the host process answers on its own time.
bool answered(RecordedAnswers& answers, std::size_t count)
{
    // A steady clock keeps the limit independent of changes to the system time. The count is
    // looked at before the time, and a higher count than asked for also ends the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers.count() < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads the log from its file because the plug-in runs in another process, out of reach of the
// fixture's takeLog. The part from the last " thread " on is cut off, as thread ids differ between
// runs; a line without it is kept whole.
std::vector<std::string> linesStartingWith(const std::string& path, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream text(fileContents(path));
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(0, line.rfind(" thread ")));
        }
    }
    return lines;
}

TEST(Vst2HostProcessPresetTest, AHostProcessSavesAndLoadsABankAndAnswersACorruptFileWithTheLoadersReason)
{
    // The process id in the name keeps test programs that run at the same time from sharing one
    // segment.
    const SmartPtr<base::core::SharedMemory> area = base::core::SharedMemory::create(
        base::core::String("vst2-preset-host-test-") + base::core::String::valueOf(static_cast<int>(::getpid())),
        HOST_BLOCKS * PluginAudioBlock::SIZE);
    // This and the two plug-in variables below are set before the proxy exists, because a host
    // process receives its environment when it is started. The scoped objects live until the end
    // of the test.
    const base::core::tests::ScopedEnvironmentVariable segment(PLUGIN_AUDIO_SEGMENT_VARIABLE,
                                                               area->getSystemName().c_str());
    setPluginAudioArea(area->getAddress(), HOST_BLOCKS);
    const base::core::tests::TemporaryDirectory folder;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a plug-in can read it.
    std::ofstream(folder.native("behaviour")) << "programs 2\nparameter Gain|dB|1\nparameter Mix|%|1\n";
    const base::core::tests::ScopedEnvironmentVariable behaviour("VST2_TEST_PLUGIN_BEHAVIOUR",
                                                                 folder.native("behaviour").c_str());
    const base::core::tests::ScopedEnvironmentVariable log("VST2_TEST_PLUGIN_LOG", folder.native("log").c_str());

    RemotePluginHostSettings settings;
    settings.executable = base::core::tests::besideTestProgram(ZELKOVA_PLUGIN_HOST).c_str();
    settings.sandboxGroup = "presets";
    settings.sampleRate = 48000;
    settings.internalBlockSize = 256;
    settings.audioDeviceKind = 1;
    settings.audioDeviceTexts[0] = "dummy";
    settings.audioDeviceTexts[1] = "dummy";
    const SmartPtr<RemotePluginHostProxy> proxy = new RemotePluginHostProxy(new IgnoredDeaths(), settings, HOST_BLOCKS);
    // Collects replies and errors alike, and count grows with both. The waits below therefore name
    // the running total: 1 after creation, 2 after the save, 4 after both loads.
    const SmartPtr<RecordedAnswers> answers = new RecordedAnswers();
    const std::string plugin = base::core::tests::besideTestProgram(VST2_TEST_PLUGIN);
    // The id is available at once, whereas success is known only when the answer arrives; hence
    // the wait and the check for errors before it is used.
    const std::int32_t id = proxy->createPluginInstance(PluginApi::VST2, plugin.c_str(), {}, {}, answers, nullptr);
    ASSERT_TRUE(answered(*answers, 1));
    ASSERT_TRUE(answers->errors().empty()) << answers->errors()[0];

    const std::string bank = folder.native("saved/bank.fxb");
    proxy->savePreset(id, bank.c_str(), answers);
    ASSERT_TRUE(answered(*answers, 2));
    const std::string saved = fileContents(bank);
    // 284 bytes: a bank header of 156, then for each of the two programs a header of 56 and two
    // parameter values of 4 bytes. The mark at offset 8 names a bank stored as parameter values,
    // not as one opaque chunk.
    EXPECT_EQ(saved.size(), 156U + 2 * (56 + 8));
    EXPECT_EQ(saved.substr(8, 4), "FxBk");
    const std::string corrupt = folder.native("corrupt.fxp");
    // A program file for another device: its id, 0x12345678, is not the test plug-in's, and that
    // is what the loader has to name as its reason.
    const PresetBytes foreign = parameterProgram(false, {0.5f}, 0x12345678);
    std::ofstream(corrupt, std::ios::binary)
        .write(foreign.bytes.data(), static_cast<std::streamsize>(foreign.bytes.size()));
    // Both loads are sent without waiting in between. The first is answered by a reply, the second
    // by an error only, which is why LOAD_PRESET appears once among the replies.
    proxy->loadPreset(id, bank.c_str(), answers);
    proxy->loadPreset(id, corrupt.c_str(), answers);
    ASSERT_TRUE(answered(*answers, 4));
    EXPECT_THAT(answers->replies(), ElementsAre(PluginHostReply::CREATE_PLUGIN_INSTANCE, PluginHostReply::SAVE_PRESET,
                                                PluginHostReply::LOAD_PRESET));
    // The refused file leaves no trace in the plug-in: the log below holds two values for each of
    // the bank's two programs, all 1.0, and none of the 0.5 from the foreign program.
    EXPECT_THAT(answers->errors(), ElementsAre("Could not load preset: Incorrect device id in program"));
    // The bank went back into the plug-in: the values of both programs.
    EXPECT_THAT(linesStartingWith(folder.native("log"), "setParameter"),
                ElementsAre("setParameter 0 1.000000", "setParameter 1 1.000000", "setParameter 0 1.000000",
                            "setParameter 1 1.000000"));
    proxy->destroyPluginInstance(id);
    proxy->shutdown();
}

} // namespace
} // namespace pluginhost::test

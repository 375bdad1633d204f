// Audio threads claiming and freeing the worker pipes of one host process while the document thread creates
// instances and the reply thread delivers their replies.
#include "base/core/Exception.h"
#include "base/core/SharedMemory.h"
#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/RemotePluginAudioContextProxy.h"
#include "pluginhost/RemotePluginHostProxy.h"
#include "pluginhost/tests/requests/RequestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pluginhost::test {
namespace {

// Number of audio threads, and also of shared blocks and instances. Thread i therefore has block i
// to itself, and what the threads contend for is the worker pipes.
constexpr std::int32_t THREADS = 3;

class SilentManager final : public RemotePluginHostProxyManager {
public:
    // A death can be reported from a thread other than the test's, hence the atomic counter.
    void proxyDied(RemotePluginHostProxy&, const base::core::String&, bool) override { ++deaths; }
    std::atomic<int> deaths{0};
};

// Polls for up to ten seconds and returns null when no reply has come by then. The cast is
// unchecked, so the recorder must have been given to a creation request and to nothing else.
base::core::SmartPtr<CreatePluginInstanceReply> waitForCreation(const base::core::SmartPtr<RecordedReplies>& replies)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replies->count() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto all = replies->replies();
    return all.empty() ? nullptr : static_cast<CreatePluginInstanceReply*>(all[0].get());
}

TEST(RemotePluginAudioConcurrencyTest, AudioThreadsShareWorkersWhileInstancesAreCreated)
{
    const auto area = base::core::SharedMemory::create(
        base::core::String("pluginhost-concurrency-") + base::core::String::valueOf(static_cast<int>(::getpid())),
        THREADS * PluginAudioBlock::SIZE);
    ::setenv(PLUGIN_AUDIO_SEGMENT_VARIABLE, area->getSystemName().c_str(), 1);
    // The test writes blocks through its own mapping, while the host finds the same segment by the
    // name in the environment.
    setPluginAudioArea(area->getAddress(), THREADS);
    char pattern[] = "/tmp/pluginhost-concurrency-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const std::string path = directory + "/gain.fixture";
    std::ofstream(path) << "product Gain\ninput Main 2\noutput Main 2\n";

    RemotePluginHostSettings settings;
    settings.executable = base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST).c_str();
    settings.sampleRate = 48000;
    settings.internalBlockSize = 256;
    const base::core::SmartPtr<SilentManager> manager = new SilentManager();
    const base::core::SmartPtr<RemotePluginHostProxy> proxy =
        new RemotePluginHostProxy(manager, settings, THREADS);

    // One instance per audio thread, each with its context; the audio threads start once the first is there.
    std::vector<base::core::SmartPtr<PluginAudioContext>> contexts(THREADS);
    // Number of contexts published so far. The vector has its full size from the start, so filling
    // a slot moves no other slot that a running thread is using.
    std::atomic<int> ready{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> audioThreads;
    for (std::int32_t index = 0; index < THREADS; ++index) {
        audioThreads.emplace_back([&, index] {
            while (ready.load() <= index && !stop.load()) {
                std::this_thread::yield();
            }
            PluginAudioContext& context = *contexts[static_cast<std::size_t>(index)];
            for (int block = 0; block < 300 && !stop.load(); ++block) {
                // Binding claims a worker pipe and unbinding gives it back. Doing both for each
                // block, 300 times a thread, makes the threads compete for the pipes while the
                // proxy is adding new ones.
                context.bindToAudioThread(index);
                // Twice the 16 frames. A result that went to the wrong thread or was cut short
                // would not be 32.
                if (context.process(16, true, true) != 32) {
                    ++wrong;
                }
                context.unbindFromAudioThread();
            }
        });
    }
    for (std::int32_t index = 0; index < THREADS; ++index) {
        const base::core::SmartPtr<RecordedReplies> replies = new RecordedReplies();
        const std::int32_t id =
            proxy->createPluginInstance(PluginApi::VST2, path.c_str(), {}, {}, replies, nullptr);
        const auto reply = waitForCreation(replies);
        if (!reply) {
            stop = true;
            break;
        }
        contexts[static_cast<std::size_t>(index)] = proxy->createAudioContext(id, *reply->getIOState());
        // Has to come after the slot is written: thread 0 leaves its wait when this becomes 1,
        // thread 1 when it becomes 2, and each then reads its slot without a lock.
        ready.store(index + 1);
        // Requests and replies keep flowing meanwhile.
        const base::core::SmartPtr<RecordedReplies> ping = new RecordedReplies();
        proxy->ping(ping);
    }
    // The threads refer to locals of this test, so they are joined before the checks and before
    // the proxy is shut down.
    for (auto& thread : audioThreads) {
        thread.join();
    }
    EXPECT_FALSE(stop.load());
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(manager->deaths.load(), 0);
    // Three instances alive at once have brought three worker pipes, however the threads shared
    // them.
    EXPECT_EQ(proxy->getWorkerCount(), THREADS);
    proxy->shutdown();
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace pluginhost::test

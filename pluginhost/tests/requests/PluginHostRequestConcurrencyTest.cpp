// The engine's document thread sends requests while the host's main thread runs and answers them and another
// thread detaches instances: every request that expects an answer is either answered once or let go by its
// detached instance, and nothing is left pending.
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/tests/requests/RequestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

/// Counts answers and releases from any thread.
class CountingReplies final : public PluginHostAsyncReplyHandler {
public:
    // Replies and errors both count here, since either one settles a request. The counters are
    // atomic because answers and releases can come from different threads.
    std::atomic<std::int64_t> answers{0};
    std::atomic<std::int64_t> released{0};
    void onReply(const SmartPtr<PluginHostReply>&) override { answers.fetch_add(1); }
    void onError(const base::core::String&) override { answers.fetch_add(1); }
    void releaseTarget() override { released.fetch_add(1); }
};

class PluginHostRequestConcurrencyTest : public RequestFixture {};

TEST_F(PluginHostRequestConcurrencyTest, SentRequestsAreAnsweredOrReleasedWhileInstancesDetach)
{
    constexpr std::int32_t REQUESTS = 10000;
    const std::string path = writePlugin("gain.fixture", "parameter 0 100 0.5 Gain\ninput Main 2\n");
    const SmartPtr<RecordedReplies> created = new RecordedReplies();
    // All three instances share one plug-in file, and each must exist before the threads start.
    const std::int32_t instances[] = {create(path, created), create(path, created), create(path, created)};
    ASSERT_EQ(created->replies().size(), 3u);

    const SmartPtr<CountingReplies> replies = new CountingReplies();
    std::atomic<bool> sending{true};
    std::atomic<std::int64_t> expectingAnswer{0};
    std::thread document([&] {
        for (std::int32_t index = 0; index < REQUESTS; ++index) {
            // The steps of 3 and 4 have no common factor, so every 12 requests pair each instance
            // with each kind of request once.
            const std::int32_t id = instances[index % 3];
            switch (index % 4) {
            case 0:
                mProxy->computeParameterTextFromNormalizedValue(id, 0, 0.001 * (index % 1000), replies);
                expectingAnswer.fetch_add(1);
                break;
            case 1:
                // This request takes no reply handler, so it is left out of the expected count. Of
                // 10000 requests, 7500 expect an answer.
                mProxy->setAudioInputBusActiveState(id, 0, (index & 8) != 0);
                break;
            case 2:
                mProxy->readyToRestartProcessing(id, replies);
                expectingAnswer.fetch_add(1);
                break;
            default:
                // A ping belongs to no instance, so it has no instance whose detaching could let
                // it go.
                mProxy->ping(replies);
                expectingAnswer.fetch_add(1);
                break;
            }
        }
        sending.store(false);
    });
    std::thread detacher([&] {
        std::int32_t round = 0;
        while (sending.load()) {
            // Instances are detached over and over while requests for them are still being sent,
            // so a detach can fall before, between or after the answers.
            mProxy->detachPluginInstance(instances[round++ % 3]);
            std::this_thread::yield();
        }
    });
    platform::RunLoop& loop = platform::RunLoop::current();
    while (sending.load()) {
        // Requests run on this thread, so it must keep turning the loop. Short slices let it
        // notice soon that sending has ended.
        loop.runFor(std::chrono::milliseconds(1), false);
    }
    document.join();
    detacher.join();
    // Both threads are joined first, so nothing new can arrive while the remaining requests and
    // answers are run and the totals are compared.
    runPosted();

    EXPECT_EQ(replies->answers.load() + replies->released.load(), expectingAnswer.load());
    EXPECT_GT(replies->answers.load(), 0);
    EXPECT_EQ(mProxy->getPendingRequestCount(), 0u);
}

} // namespace
} // namespace pluginhost::test

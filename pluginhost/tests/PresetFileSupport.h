// pluginhost/tests/PresetFileSupport.h — what the preset tests of both plug-in standards share: a file's bytes, a
// folder's entries, a write limit under which the file system refuses a save part of the way, and handlers that
// record what the host's requests answer.
#pragma once

#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostReply.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace pluginhost::test {

/// What the host's requests answer, from whichever thread reads the replies: the kinds of the replies and the
/// texts of the errors.
class RecordedAnswers final : public PluginHostAsyncReplyHandler {
public:
    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        mReplies.push_back(reply->getType());
    }
    void onError(const base::core::String& message) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(message.toUtf8());
    }
    void releaseTarget() override {}

    std::vector<std::int32_t> replies()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mReplies;
    }
    std::vector<std::string> errors()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }
    std::size_t count()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mReplies.size() + mErrors.size();
    }

private:
    std::mutex mLock;
    std::vector<std::int32_t> mReplies;
    std::vector<std::string> mErrors;
};

class IgnoredNotifications final : public PluginNotificationsHandler {
public:
    void onNotifications(const base::core::SmartPtr<PluginNotifications>&) override {}
};

inline std::string fileContents(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

/// The names in the folder, sorted.
inline std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Runs the action while no file of the process may grow past `bytes` (writes beyond fail with EFBIG rather
/// than ending the process); its result.
template <typename Action>
auto withFileSizeLimit(rlim_t bytes, Action&& action)
{
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{bytes, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = action();
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &before, nullptr);
    return result;
}

} // namespace pluginhost::test

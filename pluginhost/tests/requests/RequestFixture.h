// pluginhost/tests/requests/RequestFixture.h — the in-process host with its proxy, the scripted standard installed
// under the VST 2 type, fixture plug-in files in a fresh directory, and a reply handler that records what
// reaches it.
#pragma once

#include "pluginhost/LocalPluginHostProxy.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/tests/HostFixture.h"
#include "pluginhost/tests/ScriptedPluginApi.h"

#include <mutex>
#include <string>
#include <vector>

namespace pluginhost::test {

class RecordedReplies final : public PluginHostAsyncReplyHandler {
public:
    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override;
    void onError(const base::core::String& message) override;
    void releaseTarget() override {}

    std::vector<base::core::SmartPtr<PluginHostReply>> replies();
    std::vector<std::string> errors();
    std::size_t count();

private:
    std::mutex mLock;
    std::vector<base::core::SmartPtr<PluginHostReply>> mReplies;
    std::vector<std::string> mErrors;
};

class CountedNotifications final : public PluginNotificationsHandler {
public:
    void onNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) override;
    std::vector<std::string> texts;
};

class RequestFixture : public HostFixture {
protected:
    RequestFixture();
    ~RequestFixture() override;

    /// A fixture file of the lines in the directory; its path.
    std::string writePlugin(const std::string& name, const std::string& lines);
    /// Creates an instance of the file and runs the request; its id.
    std::int32_t create(const std::string& path, const base::core::SmartPtr<RecordedReplies>& replies,
                        const std::string& initialState = {});
    FixturePluginInstance* instance(std::int32_t instanceId);

    static ScriptedPluginApi sApi;
    std::string mDirectory;
    base::core::SmartPtr<LocalPluginHostProxy> mProxy;
    base::core::SmartPtr<CountedNotifications> mNotifications;
};

} // namespace pluginhost::test

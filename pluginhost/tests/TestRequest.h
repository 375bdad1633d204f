// pluginhost/tests/TestRequest.h — a request of an instance whose host-side work is a function, and a reply
// handler that records what reaches it, for the tests of the in-process host.
#pragma once

#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostRequest.h"

#include <functional>
#include <string>
#include <vector>

namespace pluginhost::test {

class TestRequest final : public PluginInstanceRequest {
public:
    TestRequest(std::int32_t instanceId, bool expectsReply, std::function<void(TestRequest&)> work,
                PluginNotificationsHandler* notificationsHandler = nullptr)
        : PluginInstanceRequest(instanceId), mExpectsReply(expectsReply), mWork(std::move(work)),
          mNotificationsHandler(notificationsHandler)
    {
    }

    std::int32_t getType() const override { return 23; }
    void execute(PluginHost&) override { mWork(*this); }
    bool expectsReply() const override { return mExpectsReply; }
    void readFields(base::core::InputStream&) override {}
    void writeFields(base::core::OutputStream&) const override {}
    PluginNotificationsHandler* getNotificationsHandler() const override { return mNotificationsHandler.get(); }
    base::core::String toString() const override { return "TestRequest"; }

private:
    bool mExpectsReply;
    std::function<void(TestRequest&)> mWork;
    base::core::SmartPtr<PluginNotificationsHandler> mNotificationsHandler;
};

/// Records replies and errors as texts until its target is released.
class RecordingReplyHandler final : public PluginHostAsyncReplyHandler {
public:
    std::vector<std::string> received;
    bool released = false;

    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override;
    void onError(const base::core::String& message) override;
    void releaseTarget() override { released = true; }
};

class RecordingNotificationsHandler final : public PluginNotificationsHandler {
public:
    std::vector<std::string> batches;
    void onNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) override;
};

} // namespace pluginhost::test

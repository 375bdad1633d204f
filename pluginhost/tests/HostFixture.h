// pluginhost/tests/HostFixture.h — a plug-in host whose main thread is the test's, a sink that records the
// notification batches its instances send, and a window factory that records the windows it makes.
#pragma once

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginWindow.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pluginhost::test {

class RecordingSink final : public PluginHostProxyHandler {
public:
    /// Each notification's text, batch after batch.
    std::vector<std::string> notifications;
    std::int32_t batches = 0;

    void sendReply(PluginHostRequest&, const base::core::SmartPtr<PluginHostReply>&) override {}
    void sendEmptyReply(PluginHostRequest&) override {}
    void sendError(PluginHostRequest&, const base::core::String&) override {}
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override;
    void shutdownHost() override {}
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance&, const PluginIOState&) override
    {
        return nullptr;
    }
};

class RecordingWindow final : public PluginWindow {
public:
    /// What the factory was asked for and the window was told, for the last window made.
    struct Record {
        int made = 0;
        std::string title;
        PluginEditorPoint origin;
        PluginEditorSize size;
        bool resizable = false;
        int orderedFront = 0;
    };
    static Record last;
    /// The factory makes no window.
    static bool refuse;
    /// The window's set-up fails.
    static bool failSetUp;
    static std::unique_ptr<PluginWindow> make(PluginHost&, PluginInstance&, std::int64_t, const base::core::String& title,
                                              PluginEditorPoint origin, PluginEditorSize size, bool resizable);

    void* getNativeWindow() const override { return const_cast<RecordingWindow*>(this); }
    void setTitle(const base::core::String& title) override { last.title = title.toUtf8(); }
    bool setUp() override { return !failSetUp; }
    PluginEditorSize getContentSize() const override { return last.size; }
    void setContentSize(PluginEditorSize size) override { last.size = size; }
    PluginEditorPoint getOrigin() const override { return last.origin; }
    void setOrigin(PluginEditorPoint origin) override { last.origin = origin; }
    void orderFront() override { ++last.orderedFront; }
    void orderOut() override {}
};

class HostFixture : public ::testing::Test {
protected:
    HostFixture();
    ~HostFixture() override;

    /// A ready instance of the script, with the sink.
    base::core::SmartPtr<ScriptedPluginInstance> readyInstance(PluginScript script);
    /// Takes the instance through initialization to ready, with the sink.
    void makeReady(ScriptedPluginInstance& instance);
    /// Runs the function as a host action on the main thread, with the flushes it schedules.
    void asAction(const std::function<void()>& function);
    /// Runs what other threads posted to the main thread until nothing more comes.
    void runPosted();
    /// Starts capturing both process streams; stopCapture returns what was written to each.
    void startCapture();
    std::pair<std::string, std::string> stopCapture();

    base::core::SmartPtr<PluginHost> mHost;
    base::core::SmartPtr<RecordingSink> mSink;
};

} // namespace pluginhost::test

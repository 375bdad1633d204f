/*
 * Sets up a plug-in host that runs inside the test, with its windows and notifications recorded
 * for the test to read. The fixture installs the window factory for its lifetime, and the windows
 * made through it write into one static record. Work posted to the run loop waits until runPosted
 * drains it, while asAction runs its function as a host action before it returns.
 */
#include "pluginhost/tests/HostFixture.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/LambdaPluginHostAction.h"

#include <chrono>

namespace pluginhost::test {

RecordingWindow::Record RecordingWindow::last;
bool RecordingWindow::refuse = false;
bool RecordingWindow::failSetUp = false;

void RecordingSink::sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch)
{
    ++batches;
    for (const auto& notification : batch->getNotifications()) {
        notifications.push_back(notification->toString().toUtf8());
    }
}

std::unique_ptr<PluginWindow> RecordingWindow::make(PluginHost&, PluginInstance&, std::int64_t, const base::core::String& title,
                                                    PluginEditorPoint origin, PluginEditorSize size, bool resizable)
{
    if (refuse) {
        return nullptr;
    }
    // A refusal leaves the previous record as it was; only a window that is made replaces it.
    last = Record{};
    last.made = 1;
    last.title = title.toUtf8();
    last.origin = origin;
    last.size = size;
    last.resizable = resizable;
    return std::make_unique<RecordingWindow>();
}

HostFixture::HostFixture() : mHost(new PluginHost(false)), mSink(new RecordingSink())
{
    // These statics outlive a test, so a refusal or a failed set-up asked for by one test would
    // otherwise reach the next.
    RecordingWindow::last = {};
    RecordingWindow::refuse = false;
    RecordingWindow::failSetUp = false;
    PluginWindow::setFactory(&RecordingWindow::make);
}

HostFixture::~HostFixture()
{
    // Tasks still queued run while mHost and mSink exist, as members are destroyed after this
    // body.
    runPosted();
    PluginWindow::setFactory(nullptr);
}

base::core::SmartPtr<ScriptedPluginInstance> HostFixture::readyInstance(PluginScript script)
{
    base::core::SmartPtr<ScriptedPluginInstance> instance = new ScriptedPluginInstance(mHost.get(), 1, script);
    makeReady(*instance);
    return instance;
}

void HostFixture::makeReady(ScriptedPluginInstance& instance)
{
    instance.takeNames();
    instance.finishInitialization(mSink.get());
    instance.markReady();
}

void HostFixture::asAction(const std::function<void()>& function)
{
    const base::core::SmartPtr<PluginHostAction> action = new LambdaPluginHostAction(function);
    mHost->performHostAction(*action);
}

void HostFixture::runPosted()
{
    platform::RunLoop& loop = platform::RunLoop::current();
    // A handled source may have posted more work, so the loop ends only when a pass of up to 20 ms
    // reports another result.
    while (loop.runFor(std::chrono::milliseconds(20), true) == platform::RunLoop::RunResult::HANDLED_SOURCE) {
    }
}

void HostFixture::startCapture()
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
}

std::pair<std::string, std::string> HostFixture::stopCapture()
{
    // Text still buffered in these streams would be missing from the capture if it were fetched
    // first.
    base::core::System::getOutputStream()->flush();
    base::core::System::getErrorStream()->flush();
    std::string output = ::testing::internal::GetCapturedStdout();
    return {std::move(output), ::testing::internal::GetCapturedStderr()};
}

} // namespace pluginhost::test

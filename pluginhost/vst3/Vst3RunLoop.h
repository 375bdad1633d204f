// pluginhost/vst3/Vst3RunLoop.h — the run loop a Linux editor asks its frame for. The plug-in's descriptor
// handlers and timers run on the plug-in host's main loop, each call inside a host action, and all of one
// instance's go at once when its view is released, so the loop never calls into a handler the plug-in let go.
//
// Threads: handlers are registered and removed on the plug-in host's main thread only (other threads are refused)
// and are called there; the last release may come from any thread.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"
#include "pluginhost/vst3/Vst3View.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
class RunLoop;
}

namespace pluginhost {

class Vst3RunLoop final : public Vst3Object<Steinberg::Linux::IRunLoop> {
public:
    Vst3RunLoop() = default;

    /// Calls the handler whenever the descriptor is readable; kInvalidArgument for a null handler or a descriptor
    /// the loop cannot watch, kResultFalse off the main thread.
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    /// Removes every descriptor of the handler; kResultFalse when it has none.
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    /// A repeating timer, at least a millisecond apart.
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    /// Removes every handler and timer and releases them. Main thread.
    void removeAll();
    std::size_t getRegistrationCount() const noexcept { return mRegistrations.size(); }

private:
    struct Registration;

    ~Vst3RunLoop() override;
    bool onLoopThread() const;
    /// Keeps the registration once addToLoop gave its loop id; kInvalidArgument when the loop refused it.
    Steinberg::tresult add(Steinberg::FUnknown* handler, const std::shared_ptr<Registration>& registration,
                           const std::function<std::uint64_t(platform::RunLoop&)>& addToLoop);
    Steinberg::tresult unregister(Steinberg::FUnknown* handler, bool timer);
    static void remove(platform::RunLoop& loop, Registration& registration);

    std::vector<std::shared_ptr<Registration>> mRegistrations;
    /// The main thread's loop and the thread, from the first registration on.
    platform::RunLoop* mLoop = nullptr;
    std::thread::id mLoopThread;
};

} // namespace pluginhost

#include "pluginhost/vst3/Vst3RunLoop.h"

#include "pluginhost/LambdaPluginHostAction.h"
#include "pluginhost/PluginHost.h"
#include "platform/run_loop/RunLoop.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Linux;

struct Vst3RunLoop::Registration {
    FUnknown* handler = nullptr;
    bool timer = false;
    /// The plug-in's descriptor, which its handler is called with, and the copy the loop watches: several
    /// instances of one plug-in often share one display connection, and a descriptor is watched only once.
    int fd = -1;
    int watched = -1;
    std::uint64_t loopId = 0;
    bool removed = false;
};

namespace {

/// Runs the plug-in's call as a host action, so that what it posts to the end of the action runs after it; the
/// handler keeps a reference of its own meanwhile, as it may unregister and release itself in the call.
template <typename Call>
void callHandler(FUnknown* handler, Call call)
{
    handler->addRef();
    PluginHost* host = PluginHost::get();
    if (host != nullptr && host->isMainThread()) {
        const base::core::SmartPtr<PluginHostAction> action = new LambdaPluginHostAction(call);
        host->performHostAction(*action);
    } else {
        call();
    }
    handler->release();
}

} // namespace

Vst3RunLoop::~Vst3RunLoop()
{
    if (mRegistrations.empty()) {
        return;
    }
    if (onLoopThread()) {
        removeAll();
        return;
    }
    // The last release came from a plug-in thread: the loop's own thread takes the registrations out.
    platform::RunLoop* loop = mLoop;
    loop->post([loop, registrations = std::move(mRegistrations)] {
        for (const auto& registration : registrations) {
            remove(*loop, *registration);
        }
    });
}

bool Vst3RunLoop::onLoopThread() const
{
    if (mLoop != nullptr) {
        return std::this_thread::get_id() == mLoopThread;
    }
    const PluginHost* host = PluginHost::get();
    return host != nullptr && host->isMainThread();
}

void Vst3RunLoop::remove(platform::RunLoop& loop, Registration& registration)
{
    if (registration.removed) {
        return;
    }
    registration.removed = true;
    if (registration.timer) {
        loop.removeTimer(registration.loopId);
    } else {
        loop.removeSource(registration.loopId);
        ::close(registration.watched);
    }
    registration.handler->release();
}

tresult Vst3RunLoop::add(FUnknown* handler, const std::shared_ptr<Registration>& registration,
                         const std::function<std::uint64_t(platform::RunLoop&)>& addToLoop)
{
    platform::RunLoop& loop = platform::RunLoop::current();
    try {
        registration->loopId = addToLoop(loop);
    } catch (const base::core::Exception&) {
        return kInvalidArgument;
    }
    mLoop = &loop;
    mLoopThread = std::this_thread::get_id();
    handler->addRef();
    registration->handler = handler;
    mRegistrations.push_back(registration);
    return kResultOk;
}

tresult Vst3RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd)
{
    if (!handler || fd < 0) {
        return kInvalidArgument;
    }
    if (!onLoopThread()) {
        return kResultFalse;
    }
    auto registration = std::make_shared<Registration>();
    registration->fd = fd;
    registration->watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (registration->watched < 0) {
        return kInvalidArgument;
    }
    const tresult added = add(handler, registration, [registration](platform::RunLoop& loop) {
        return loop.addSource(registration->watched, [registration] {
            if (!registration->removed) {
                auto* eventHandler = static_cast<IEventHandler*>(registration->handler);
                callHandler(eventHandler, [eventHandler, fd = registration->fd] { eventHandler->onFDIsSet(fd); });
            }
        });
    });
    if (added != kResultOk) {
        ::close(registration->watched);
    }
    return added;
}

tresult Vst3RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds)
{
    if (!handler) {
        return kInvalidArgument;
    }
    if (!onLoopThread()) {
        return kResultFalse;
    }
    auto registration = std::make_shared<Registration>();
    registration->timer = true;
    // A zero interval would keep the loop firing and nothing else would run.
    const auto interval = std::chrono::milliseconds(std::clamp<TimerInterval>(milliseconds, 1, 24 * 3600 * 1000));
    return add(handler, registration, [registration, interval](platform::RunLoop& loop) {
        return loop.addTimer(interval, [registration] {
            if (!registration->removed) {
                auto* timerHandler = static_cast<ITimerHandler*>(registration->handler);
                callHandler(timerHandler, [timerHandler] { timerHandler->onTimer(); });
            }
        });
    });
}

tresult Vst3RunLoop::unregister(FUnknown* handler, bool timer)
{
    if (!handler) {
        return kInvalidArgument;
    }
    if (!onLoopThread()) {
        return kResultFalse;
    }
    bool found = false;
    // Removing may release the handler's last reference, which may call back into this loop: the entries go
    // from the list first.
    std::vector<std::shared_ptr<Registration>> removed;
    for (auto it = mRegistrations.begin(); it != mRegistrations.end();) {
        if ((*it)->timer == timer && (*it)->handler == handler) {
            removed.push_back(std::move(*it));
            it = mRegistrations.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    for (const auto& registration : removed) {
        remove(*mLoop, *registration);
    }
    return found ? kResultOk : kResultFalse;
}

tresult Vst3RunLoop::unregisterEventHandler(IEventHandler* handler)
{
    return unregister(handler, false);
}

tresult Vst3RunLoop::unregisterTimer(ITimerHandler* handler)
{
    return unregister(handler, true);
}

void Vst3RunLoop::removeAll()
{
    const std::vector<std::shared_ptr<Registration>> removed = std::move(mRegistrations);
    mRegistrations.clear();
    for (const auto& registration : removed) {
        remove(*mLoop, *registration);
    }
}

} // namespace pluginhost

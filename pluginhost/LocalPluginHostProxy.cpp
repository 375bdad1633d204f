/*
 * Runs plug-in host requests inside the same process. A request that expects a reply is put on the
 * pending list before it goes to the main thread; the handler's answer comes back through the
 * proxy, which takes the request off the list first, so each is answered at most once.
 * Notification batches are routed by instance id to the handler registered when that instance's
 * creation was answered. The handler points back to the proxy with a plain pointer, which the
 * proxy's destructor clears.
 */
#include "pluginhost/LocalPluginHostProxy.h"

#include "base/core/System.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequest.h"
#include "pluginhost/PluginIOState.h"

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace pluginhost {

namespace {

using Lock = std::lock_guard<base::core::Mutex>;

} // namespace

LocalPluginHostProxy::LocalPluginHostProxy(PluginHost& host) : PluginHostProxy(&host)
{
    mNotificationHandlers.max_load_factor(1.0f);
    const base::core::SmartPtr<LocalPluginHostProxyHandler> handler = new LocalPluginHostProxyHandler(host, *this);
    setHandler(handler);
    host.setProxyHandler(handler.get());
}

LocalPluginHostProxy::~LocalPluginHostProxy()
{
    // The cast relies on the handler still being the one the constructor made.
    auto* handler = static_cast<LocalPluginHostProxyHandler*>(mHandler.get());
    // The handler is reference counted and may outlive the proxy; once it has forgotten the proxy,
    // it delivers nothing more.
    handler->forgetProxy();
    // The host may have been given another handler since; only this proxy's own is taken away.
    if (mHost->getProxyHandler() == handler) {
        mHost->setProxyHandler(nullptr);
    }
}

std::int32_t LocalPluginHostProxy::getProcessId()
{
    return static_cast<std::int32_t>(getpid());
}

base::core::SmartPtr<PluginAudioContext> LocalPluginHostProxy::createAudioContext(std::int32_t,
                                                                                  const PluginIOState& ioState)
{
    // The instance id is not needed, since the context is at hand in this process.
    return ioState.getAudioContext();
}

void LocalPluginHostProxy::sendRequest(PluginHostRequest& request,
                                       const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler)
{
    const base::core::SmartPtr<PluginHostRequest> held(&request);
    mHost->trace(base::core::String(">>>> ") + request.toString());
    if (request.expectsReply()) {
        request.setReplyHandler(replyHandler);
        // The request must be pending before it is performed: the main thread may answer before
        // performOnMainThread returns, and an answer to a request not on the list is dropped. The
        // lock ends with this block, so it is not held while the request is performed.
        const Lock lock(mPendingLock);
        mPendingRequests.push_back(held);
    }
    request.performOnMainThread(*mHost);
}

base::core::SmartPtr<PluginHostRequest> LocalPluginHostProxy::takePending(PluginHostRequest& request)
{
    const Lock lock(mPendingLock);
    const auto found = std::find(mPendingRequests.begin(), mPendingRequests.end(),
                                 base::core::SmartPtr<PluginHostRequest>(&request));
    if (found == mPendingRequests.end()) {
        return nullptr;
    }
    // Moved out before the erase, so the caller's reference keeps the request alive once the list
    // has let go of it.
    base::core::SmartPtr<PluginHostRequest> taken = std::move(*found);
    mPendingRequests.erase(found);
    return taken;
}

void LocalPluginHostProxy::deliverReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply)
{
    const base::core::SmartPtr<PluginHostRequest> pending = takePending(request);
    // The request was already answered, or its instance was detached in the meantime; the late
    // reply is dropped.
    if (!pending) {
        return;
    }
    const base::core::SmartPtr<PluginHostAsyncReplyHandler> replyHandler = pending->getReplyHandler();
    // The notifications handler is registered before onReply runs, so a batch sent as soon as the
    // caller knows the instance finds its handler. An empty reply arrives here as null, hence the
    // first test.
    if (reply && reply->getType() == PluginHostReply::CREATE_PLUGIN_INSTANCE) {
        const Lock lock(mNotificationHandlerLock);
        mNotificationHandlers[reply->getInstanceId()] = pending->getNotificationsHandler();
    }
    if (replyHandler) {
        replyHandler->onReply(reply);
    }
}

void LocalPluginHostProxy::deliverError(PluginHostRequest& request, const base::core::String& message)
{
    const base::core::SmartPtr<PluginHostRequest> pending = takePending(request);
    if (pending && pending->getReplyHandler()) {
        pending->getReplyHandler()->onError(message);
    }
}

void LocalPluginHostProxy::deliverNotifications(const base::core::SmartPtr<PluginNotifications>& notifications)
{
    mHost->trace(base::core::String("<<<< ") + notifications->toString());
    // The handler is copied out under the lock and called after it is released. It may therefore
    // detach its own instance, which takes the same lock, and the copy keeps it alive until it
    // returns.
    base::core::SmartPtr<PluginNotificationsHandler> handler;
    {
        const Lock lock(mNotificationHandlerLock);
        const auto found = mNotificationHandlers.find(notifications->getInstanceId());
        if (found != mNotificationHandlers.end()) {
            handler = found->second;
        }
    }
    if (handler) {
        handler->onNotifications(notifications);
    }
}

void LocalPluginHostProxy::detachPluginInstance(std::int32_t instanceId)
{
    {
        const Lock lock(mPendingLock);
        // Moves the instance's requests to the end and keeps the others in order: detaching 1 from
        // requests for instances 1, 2, 1 gives 2, 1, 1, with detached at the second place. Once
        // they are erased, a later reply to one of them finds nothing pending.
        const auto detached = std::stable_partition(
            mPendingRequests.begin(), mPendingRequests.end(),
            [instanceId](const auto& request) { return !request->isForPluginInstance(instanceId); });
        for (auto request = detached; request != mPendingRequests.end(); ++request) {
            if ((*request)->getReplyHandler()) {
                (*request)->getReplyHandler()->releaseTarget();
            }
        }
        mPendingRequests.erase(detached, mPendingRequests.end());
    }
    // A negative id only drops pending requests; the handler map is left alone.
    if (instanceId >= 0) {
        const Lock lock(mNotificationHandlerLock);
        mNotificationHandlers.erase(instanceId);
    }
}

std::size_t LocalPluginHostProxy::getPendingRequestCount()
{
    const Lock lock(mPendingLock);
    return mPendingRequests.size();
}

LocalPluginHostProxyHandler::LocalPluginHostProxyHandler(PluginHost& host, LocalPluginHostProxy& proxy)
    : mHost(&host), mProxy(&proxy)
{
}

void LocalPluginHostProxyHandler::sendReply(PluginHostRequest& request,
                                            const base::core::SmartPtr<PluginHostReply>& reply)
{
    if (mProxy != nullptr) {
        mProxy->deliverReply(request, reply);
    }
}

void LocalPluginHostProxyHandler::sendEmptyReply(PluginHostRequest& request)
{
    // A null reply still takes the request off the pending list and reaches its reply handler.
    sendReply(request, nullptr);
}

void LocalPluginHostProxyHandler::sendError(PluginHostRequest& request, const base::core::String& message)
{
    // Logged even when the proxy is gone and the error reaches nobody.
    PluginHost::log(base::core::String("Sending error message: ") + message);
    if (mProxy != nullptr) {
        mProxy->deliverError(request, message);
    }
}

void LocalPluginHostProxyHandler::sendNotifications(const base::core::SmartPtr<PluginNotifications>& notifications)
{
    if (mProxy != nullptr) {
        mProxy->deliverNotifications(notifications);
    }
}

void LocalPluginHostProxyHandler::shutdownHost()
{
    // The plug-ins are unloaded before the main loop is told to stop.
    mHost->unloadAllPlugins();
    mHost->stopMainLoop();
}

base::core::SmartPtr<PluginAudioContext> LocalPluginHostProxyHandler::createAudioContext(PluginInstance& instance,
                                                                                         const PluginIOState& ioState)
{
    // This is where a context is made; the proxy's method of the same name only returns the one
    // the IO state carries.
    return new LocalPluginAudioContext(mHost->getBlockSize(), ioState, instance);
}

} // namespace pluginhost

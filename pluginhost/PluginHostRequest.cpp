/*
 * Carries a request through its run on the plug-in host and sends back the answer.
 * performOnMainThread posts it to the main thread and execute does the work, which for an instance
 * request means finding the instance and calling executeForInstance. sendReply and sendError call
 * afterExecute first, so an instance's waiting notifications are flushed before the answer goes to
 * the handler. The handler must be set beforehand, or the answer is dropped.
 */
#include "pluginhost/PluginHostRequest.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginInstance.h"

#include <exception>

namespace pluginhost {

PluginHostRequest::PluginHostRequest() = default;

PluginHostRequest::~PluginHostRequest() = default;

// Without a current host nothing is executed and no reply is sent.
void PluginHostRequest::run()
{
    PluginHost* host = PluginHost::get();
    if (host == nullptr) {
        return;
    }
    host->trace(base::core::String("Run ") + toString());
    execute(*host);
}

bool PluginHostRequest::isForPluginInstance(std::int32_t) const
{
    return false;
}

void PluginHostRequest::performOnMainThread(PluginHost& host)
{
    // The task may run after the caller has let go, so it holds references to the request and the
    // host; the request must therefore be a reference-counted heap object.
    const base::core::SmartPtr<PluginHostRequest> request(this);
    const base::core::SmartPtr<PluginHost> heldHost(&host);
    host.postToMainThread([heldHost, request] {
        base::core::String failure;
        try {
            heldHost->performHostAction(*request);
            // Success leaves here; the code after the catch clauses is reached only after an
            // exception.
            return;
        } catch (const base::core::Exception& exception) {
            failure = exception.getMessage();
        } catch (const std::exception& exception) {
            failure = exception.what();
        } catch (...) {
            failure = "Unknown exception";
        }
        // Whatever a request or its plug-in throws ends here, so that the host serves the next request.
        base::core::System::getErrorStream()->println(base::core::String("PluginHost: ") + request->toString() +
                                                      " failed: " + failure);
        // This error goes straight to the handler, so afterExecute is not run for it.
        if (request->expectsReply() && request->getHandler()) {
            request->getHandler()->sendError(*request, failure);
        }
    });
}

base::core::SmartPtr<PluginHostReply> PluginHostRequest::readReply(base::core::InputStream&)
{
    return nullptr;
}

void PluginHostRequest::setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler)
{
    mHandler = std::move(handler);
}

void PluginHostRequest::setReplyHandler(base::core::SmartPtr<PluginHostAsyncReplyHandler> replyHandler)
{
    mReplyHandler = std::move(replyHandler);
}

// A null reply is still passed to the handler, and is traced as (none).
void PluginHostRequest::sendReply(const base::core::SmartPtr<PluginHostReply>& reply)
{
    afterExecute();
    if (PluginHost* host = PluginHost::get()) {
        host->trace(base::core::String("<<<< ") + (reply ? reply->toString() : base::core::String("(none)")));
    }
    if (mHandler) {
        mHandler->sendReply(*this, reply);
    }
}

void PluginHostRequest::sendErrorReply(const base::core::String& prefix, const base::core::Exception& exception)
{
    sendError(prefix + ": " + exception.getMessage());
}

void PluginHostRequest::sendError(const base::core::String& message)
{
    afterExecute();
    if (mHandler) {
        mHandler->sendError(*this, message);
    }
}

void PluginInstanceRequest::execute(PluginHost& host)
{
    PluginInstance* found = host.findInstance(mInstanceId);
    if (found == nullptr) {
        const base::core::String message = base::core::String("No plugin instance found with id ") +
                                           base::core::String::valueOf(mInstanceId);
        base::core::System::getErrorStream()->println(message);
        // The engine's side waits for an answer to a request that expects one; without it the front end's
        // request would stay unanswered.
        if (expectsReply() && getHandler()) {
            getHandler()->sendError(*this, message);
        }
        return;
    }
    // Keeps the instance alive to the end of the method, even if the request makes the host drop
    // it.
    const base::core::SmartPtr<PluginInstance> instance(found);
    if (destroysInstance()) {
        executeForInstance(*instance);
        return;
    }
    // The first pass settles earlier changes before the request sees the instance; the second
    // handles those the request caused.
    instance->processStateChanges();
    executeForInstance(*instance);
    instance->processStateChanges();
}

void PluginInstanceRequest::afterExecute()
{
    PluginHost* host = PluginHost::get();
    if (destroysInstance() || host == nullptr) {
        return;
    }
    // Looked up afresh, since the host may no longer have the instance when the answer is sent.
    const base::core::SmartPtr<PluginInstance> instance(host->findInstance(mInstanceId));
    if (!instance) {
        return;
    }
    instance->flushNotifications();
    // A reply sent from within processStateChanges must not start it again; the notifications are
    // flushed in either case.
    if (!instance->isProcessingStateChanges() && flushesStateChangesAfterExecute()) {
        instance->processStateChanges();
    }
}

} // namespace pluginhost

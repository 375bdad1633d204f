#include "pluginhost/PluginHostRequest.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginHostReply.h"

#include <exception>

namespace pluginhost {

PluginHostRequest::PluginHostRequest() = default;

PluginHostRequest::~PluginHostRequest() = default;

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
    const base::core::SmartPtr<PluginHostRequest> request(this);
    const base::core::SmartPtr<PluginHost> heldHost(&host);
    host.postToMainThread([heldHost, request] {
        base::core::String failure;
        try {
            heldHost->performHostAction(*request);
            return;
        } catch (const base::core::Exception& exception) {
            failure = exception.getMessage();
        } catch (const std::exception& exception) {
            failure = exception.what();
        }
        if (request->expectsReply() && request->getHandler()) {
            request->getHandler()->sendError(*request, failure);
        } else {
            base::core::System::getErrorStream()->println(base::core::String("PluginHost: ") + request->toString() +
                                                          " failed: " + failure);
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

} // namespace pluginhost

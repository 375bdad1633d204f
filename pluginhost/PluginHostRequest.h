// pluginhost/PluginHostRequest.h — the work that runs on a plug-in host's side: actions, and the requests the
// engine sends a host through a PluginHostProxy. In process the very request object is handed over; a host
// process reads it back from its pipe with the same class. Requests run on the host's main thread, one at a
// time; a request that expects a reply answers through its handler.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace base::core {
class Exception;
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginHost;
class PluginHostAsyncReplyHandler;
class PluginHostProxyHandler;
class PluginHostReply;
class PluginInstance;
class PluginNotificationsHandler;

/// Something that runs on the plug-in host's main thread.
class PluginHostAction : public base::core::Object {
public:
    virtual void run() = 0;
};

class PluginHostRequest : public PluginHostAction {
public:
    PluginHostRequest();
    ~PluginHostRequest() override;

    /// Traces "PluginHost: Run " and the request's text when the host traces, then executes it with the host.
    void run() override;
    /// The type id on the wire.
    virtual std::int32_t getType() const = 0;
    /// Whether the request is addressed to the instance with this id; false for host-wide requests.
    virtual bool isForPluginInstance(std::int32_t instanceId) const;
    /// Hands the request to the host's main thread, where it runs between the host's main-thread tasks; an
    /// exception that leaves it becomes the error reply of a request that expects one, so the host lives on.
    virtual void performOnMainThread(PluginHost& host);
    virtual void execute(PluginHost& host) = 0;
    virtual bool expectsReply() const = 0;
    virtual bool reservedFlag() const { return true; }
    /// The body: everything after the type byte and the request id.
    virtual void readFields(base::core::InputStream& input) = 0;
    virtual void writeFields(base::core::OutputStream& output) const = 0;
    /// Engine side: this request's reply from the stream after the reply's ok byte; null without a reply.
    virtual base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input);
    /// Called just before a reply or an error is sent.
    virtual void afterExecute() {}
    virtual bool destroysInstance() const { return false; }
    virtual bool flushesStateChangesAfterExecute() const { return false; }
    virtual void executeForInstance(PluginInstance&) {}
    /// The handler of the notifications of the instance that a creation request makes; null for other requests.
    /// The in-process host registers it when the creation reply passes.
    virtual PluginNotificationsHandler* getNotificationsHandler() const { return nullptr; }

    const base::core::SmartPtr<PluginHostProxyHandler>& getHandler() const noexcept { return mHandler; }
    void setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler);
    const base::core::SmartPtr<PluginHostAsyncReplyHandler>& getReplyHandler() const noexcept { return mReplyHandler; }
    void setReplyHandler(base::core::SmartPtr<PluginHostAsyncReplyHandler> replyHandler);
    /// -1 until the request is registered as pending.
    std::int32_t getRequestId() const noexcept { return mRequestId; }
    void setRequestId(std::int32_t requestId) noexcept { mRequestId = requestId; }

    /// afterExecute, the trace "PluginHost: <<<< " and the reply's text, then the reply through the handler.
    void sendReply(const base::core::SmartPtr<PluginHostReply>& reply);
    /// afterExecute, then the error "<prefix>: <the exception's message>" through the handler.
    void sendErrorReply(const base::core::String& prefix, const base::core::Exception& exception);
    /// afterExecute, then the error through the handler.
    void sendError(const base::core::String& message);

private:
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;
    base::core::SmartPtr<PluginHostAsyncReplyHandler> mReplyHandler;
    std::int32_t mRequestId = -1;
};

/// A request addressed to one instance within its proxy.
class PluginInstanceRequest : public PluginHostRequest {
public:
    explicit PluginInstanceRequest(std::int32_t instanceId) noexcept : mInstanceId(instanceId) {}

    bool isForPluginInstance(std::int32_t instanceId) const override { return instanceId == mInstanceId; }
    /// Finds the instance and runs executeForInstance on it, between two state-change passes unless the request
    /// destroys it. An instance the host does not have: the line "No plugin instance found with id N" on the
    /// error stream and, for a request that expects a reply, that text as its error.
    void execute(PluginHost& host) override;
    /// Flushes the instance's notifications and processes its state changes, unless the request destroys it.
    void afterExecute() override;
    bool flushesStateChangesAfterExecute() const override { return true; }

    std::int32_t getInstanceId() const noexcept { return mInstanceId; }

protected:
    std::int32_t mInstanceId;
};

} // namespace pluginhost

/*
 * Turns each engine call into a request object and passes it to the plug-in host through one
 * shared path, send, which attaches the current handler and keeps the request alive during the
 * call. Calls return no outcome; where a method takes a reply handler, that is the route for the
 * answer. createPluginInstance hands out the instance id that the per-instance calls then need,
 * and destroyPluginInstance ends its use. The handler should be set before the first call, because
 * each request receives whichever one is current when it is sent.
 */
#include "pluginhost/PluginHostProxy.h"

#include "base/core/Exception.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginHostRequests.h"

namespace pluginhost {

namespace {

using ReplyHandler = base::core::SmartPtr<PluginHostAsyncReplyHandler>;

} // namespace

PluginHostProxy::PluginHostProxy(PluginHost* host) : mHost(host) {}

PluginHostProxy::~PluginHostProxy() = default;

// Affects later requests only: those already sent keep the handler they were given.
void PluginHostProxy::setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler)
{
    mHandler = std::move(handler);
}

// The request must come from new and never from the stack, because this method takes hold of it by
// smart pointer and may delete it on return. That is what lets callers write send(*new ...)
// without a matching delete.
void PluginHostProxy::send(PluginHostRequest& request, const ReplyHandler& replyHandler)
{
    // Taken before anything else, so the request is released even if a later step throws. Code
    // that needs the request after send returns must hold a reference of its own.
    const base::core::SmartPtr<PluginHostRequest> held(&request);
    // Has to come before sendRequest, so that the request already has its handler when it is
    // passed on.
    request.setHandler(mHandler);
    // The request decides whether a reply is due. If it expects none, a supplied reply handler is
    // dropped here and will not be called through this path.
    sendRequest(request, request.expectsReply() ? replyHandler : nullptr);
}

// Returns the id as soon as the request has been passed on. Having an id does not mean that the
// plug-in loaded; success or failure has to be learned through replyHandler.
std::int32_t PluginHostProxy::createPluginInstance(std::int32_t apiType, const base::core::String& location,
                                                   const base::core::String& pluginId,
                                                   const base::core::String& initialState,
                                                   const ReplyHandler& replyHandler,
                                                   const base::core::SmartPtr<PluginNotificationsHandler>& notifications)
{
    // Chosen on this side before sending, so the request can carry it and the caller can use it
    // without waiting for an answer.
    const std::int32_t instanceId = takeNextInstanceId();
    send(*new CreatePluginInstanceRequest(instanceId, apiType, location, pluginId, initialState, notifications),
         replyHandler);
    return instanceId;
}

// Takes no reply handler, so the caller gets no confirmation that the host has destroyed the
// instance.
void PluginHostProxy::destroyPluginInstance(std::int32_t instanceId)
{
    // Detaching comes first, so the instance is already detached here even when sending the
    // request throws.
    detachPluginInstance(instanceId);
    send(*new DestroyPluginInstanceRequest(instanceId));
}

// Unlike destroyPluginInstance, this does not detach the instance on this side.
void PluginHostProxy::unloadPlugin(std::int32_t instanceId, const ReplyHandler& replyHandler)
{
    send(*new UnloadPluginRequest(instanceId), replyHandler);
}

void PluginHostProxy::openGui(std::int32_t instanceId, std::int64_t parentWindow, const base::core::String& title,
                              bool hasPosition, std::int32_t x, std::int32_t y, double scaleFactor, bool hasSize,
                              std::int32_t width, std::int32_t height, std::int32_t displayX, std::int32_t displayY,
                              std::int32_t displayWidth, std::int32_t displayHeight)
{
    // Fields are named because their order differs from the parameters: scaleFactor comes before
    // hasSize in the signature but after height here. C++ requires designators in declaration
    // order, so a new field must go in its declared place. Position and size are copied even when
    // their flag is false; with hasPosition false and x 100, the request still holds 100, and only
    // the flag says to ignore it.
    const OpenGUIRequest::Fields fields{.parentWindow = parentWindow,
                                        .title = title,
                                        .hasPosition = hasPosition,
                                        .x = x,
                                        .y = y,
                                        .hasSize = hasSize,
                                        .width = width,
                                        .height = height,
                                        .scaleFactor = scaleFactor,
                                        .displayX = displayX,
                                        .displayY = displayY,
                                        .displayWidth = displayWidth,
                                        .displayHeight = displayHeight};
    send(*new OpenGUIRequest(instanceId, fields));
}

void PluginHostProxy::showGui(std::int32_t instanceId)
{
    send(*new ShowGUIRequest(instanceId));
}

void PluginHostProxy::hideGui(std::int32_t instanceId)
{
    send(*new HideGUIRequest(instanceId));
}

void PluginHostProxy::setWindowTitle(std::int32_t instanceId, const base::core::String& title)
{
    send(*new SetWindowTitleRequest(instanceId, title));
}

void PluginHostProxy::closeGui(std::int32_t instanceId)
{
    send(*new CloseGUIRequest(instanceId));
}

// Covers input buses only, so busIndex counts within the instance's input buses.
void PluginHostProxy::setAudioInputBusActiveState(std::int32_t instanceId, std::int32_t busIndex, bool active)
{
    send(*new SetAudioInputBusActiveStateRequest(instanceId, busIndex, active));
}

// Carries no instance id: it addresses the host as a whole, as do deactivateAppGui, shutdown, ping
// and setIsComputerKeyboardNoteInputEnabled.
void PluginHostProxy::activateAppGui()
{
    send(*new ActivateAppGUIRequest());
}

void PluginHostProxy::deactivateAppGui()
{
    send(*new DeactivateAppGUIRequest());
}

void PluginHostProxy::loadPreset(std::int32_t instanceId, const base::core::String& path,
                                 const ReplyHandler& replyHandler)
{
    send(*new LoadPresetRequest(instanceId, path), replyHandler);
}

void PluginHostProxy::savePreset(std::int32_t instanceId, const base::core::String& path,
                                 const ReplyHandler& replyHandler)
{
    send(*new SavePresetRequest(instanceId, path), replyHandler);
}

// The program number is passed on unchecked and no reply handler is offered, so a bad number is
// not reported to the caller here.
void PluginHostProxy::setCurrentProgram(std::int32_t instanceId, std::int32_t program)
{
    send(*new SetCurrentProgramRequest(instanceId, program));
}

// Takes the plug-in index, not the list position found in a ParameterNotification. The text cannot
// be returned directly and comes through replyHandler.
void PluginHostProxy::computeParameterTextFromNormalizedValue(std::int32_t instanceId, std::int32_t pluginIndex,
                                                              double normalizedValue,
                                                              const ReplyHandler& replyHandler)
{
    send(*new ComputeParameterTextFromNormalizedValueRequest(instanceId, pluginIndex, normalizedValue),
         replyHandler);
}

// The reverse conversion, with the same kind of index. The text may not be a valid value, so the
// reply handler should be ready for a failure.
void PluginHostProxy::computeParameterNormalizedValueFromText(std::int32_t instanceId, std::int32_t pluginIndex,
                                                              const base::core::String& text,
                                                              const ReplyHandler& replyHandler)
{
    send(*new ComputeParameterNormalizedValueFromTextRequest(instanceId, pluginIndex, text), replyHandler);
}

void PluginHostProxy::shutdown()
{
    // A host that is already gone makes sending fail with an IOException, which is harmless when
    // the aim is to end it. Only that exception is swallowed; others still reach the caller, and
    // the other methods here let IOException through too.
    try {
        send(*new ShutdownRequest());
    } catch (const base::core::IOException&) {
    }
}

void PluginHostProxy::readyToRestartProcessing(std::int32_t instanceId, const ReplyHandler& replyHandler)
{
    send(*new ReadyToRestartProcessingRequest(instanceId), replyHandler);
}

// Needs no instance, so it can be used before any plug-in has been created.
void PluginHostProxy::ping(const ReplyHandler& replyHandler)
{
    send(*new PingRequest(), replyHandler);
}

void PluginHostProxy::updateTrackInfo(std::int32_t instanceId, const base::core::String& title, std::int32_t colour,
                                      std::int32_t index, const base::core::String& uuid)
{
    send(*new UpdateTrackInfoRequest(instanceId, title, colour, index, uuid));
}

void PluginHostProxy::updateHardwareChannelMapping(std::int32_t instanceId, std::int32_t inputLeft,
                                                   std::int32_t inputRight)
{
    send(*new UpdateHardwareChannelMappingRequest(instanceId, inputLeft, inputRight));
}

// The menu is passed by smart pointer and not copied here, so it should not be changed after this
// call.
void PluginHostProxy::createdContextMenu(std::int32_t instanceId, const base::core::SmartPtr<ContextMenuInfo>& menu)
{
    send(*new CreatedContextMenuRequest(instanceId, menu));
}

void PluginHostProxy::invokeDebugAction(std::int32_t instanceId, const base::core::String& name)
{
    send(*new InvokeDebugActionPluginRequest(instanceId, name));
}

void PluginHostProxy::setIsComputerKeyboardNoteInputEnabled(bool enabled)
{
    send(*new SetIsComputerKeyboardNoteInputEnabledRequest(enabled));
}

} // namespace pluginhost

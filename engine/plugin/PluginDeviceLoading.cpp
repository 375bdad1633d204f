/*
 * Carries a plug-in instance through load, restart, unload and release, steering both the plug-in
 * host and the device's node from the document thread. loadPlugin takes a proxy from a provider
 * and asks it for an instance; the reply describes buses, parameters and programs to the front end
 * and attaches the node. Restart and unload go to the node first: it is sent a message, and its
 * answer comes back through handlePluginNodeMessage, which then turns to the host. The steps share
 * the PluginDeviceHost record, whose proxy, providers and queue of awaited unloads tell a late
 * answer whether it still applies.
 */
#include "engine/plugin/PluginDeviceLoading.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/SourceRoutingComponentBase.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginDeviceOperations.h"
#include "engine/plugin/PluginDeviceReplies.h"
#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginKeyNames.h"
#include "engine/plugin/PluginManager.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <utility>

namespace kst::core {

namespace {

using Node = PluginDeviceContentsNode;

void logLine(const char* line)
{
    base::core::System::getOutputStream()->println(line);
}

/// The first two channels of input bus index, -1 for each one that is missing.
std::pair<std::int32_t, std::int32_t> inputChannelsOf(const pluginhost::PluginIOState& io, std::size_t index)
{
    const pluginhost::PluginAudioBuses& buses = io.getInputBuses();
    if (index >= buses.size() || !buses[index]) {
        return {-1, -1};
    }
    const std::vector<std::int32_t>& channels = buses[index]->getChannels();
    // A bus with channels {4} gives {4, -1}, one with {4, 5, 6} gives {4, 5}, and one without
    // channels gives {-1, -1}.
    return {!channels.empty() ? channels[0] : -1, channels.size() >= 2 ? channels[1] : -1};
}

// False when the routing component is missing or of another type, since the cast gives null for
// both.
bool hasSideChainSource(const PluginDeviceContents& device)
{
    const auto* sideChain = dynamic_cast<const SourceRoutingComponentBase*>(device.getAudioSidechainRoutingComponent());
    return sideChain != nullptr && sideChain->getHasSource();
}

// Makes io the device's current buses: they are defined to the front end, the host builds an audio
// context for them, and then the node gets that context and its channels. The host proxy is used
// unchecked, so a caller must have made sure that it is set.
void applyPluginIoState(PluginDeviceContents& device, PluginDeviceHost& host,
                        const base::core::SmartPtr<pluginhost::PluginIOState>& io)
{
    logLine("Applying plugin IO state");
    host.ioState = io;
    definePluginIo(device, *io);
    const bool loaded = device.getPluginInstanceId() != PluginDeviceContents::NO_INSTANCE;
    // Bus 1 is the second input, whose channels go to the node as the side chain below. It is
    // active only while a source is routed to it; a plug-in with a single input bus has no bus 1
    // to switch.
    if (io->getInputBuses().size() >= 2 && loaded) {
        host.hostProxy->setAudioInputBusActiveState(device.getPluginInstanceId(), 1, hasSideChainSource(device));
    }
    host.audioContext = host.hostProxy->createAudioContext(device.getPluginInstanceId(), *io);
    sendToNodeIfAny(device, Node::ATTACH_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addCountedObject(host.hostProxy.get());
        arguments.addCountedObject(host.audioContext.get());
        arguments.addBool(io->hasNoteOutput());
    });
    // Both messages go out on every call, also for a missing bus. A plug-in whose one input bus
    // has channels 0 and 1 sends {0, 1} for the main input and {-1, -1} for the side chain.
    for (const auto message : {Node::MAIN_INPUT_CHANNELS_MESSAGE, Node::SIDE_CHAIN_CHANNELS_MESSAGE}) {
        const auto [first, second] = inputChannelsOf(*io, message == Node::MAIN_INPUT_CHANNELS_MESSAGE ? 0 : 1);
        // The init captures copy the two halves into variables of the lambda, because C++17 does
        // not let a lambda capture a structured binding by name.
        sendToNodeIfAny(device, message, [first = first, second = second](engine::Arguments& arguments) {
            arguments.addInt32(first);
            arguments.addInt32(second);
        });
    }
    device.setPluginLatency(io->getLatency());
}

void sendBool(PluginDeviceContents& device, std::uint32_t message, bool value)
{
    sendToNodeIfAny(device, message, [value](engine::Arguments& arguments) { arguments.addBool(value); });
}

// Completes a load when the host has built the instance. engineLoadedPlugin comes last, so success
// is reported only after the buses, parameters and programs have been described.
void onPluginInstanceCreated(PluginDeviceContents& device, std::int32_t requestId,
                             const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    const auto* created = dynamic_cast<const pluginhost::CreatePluginInstanceReply*>(reply.get());
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    // The cast gives null for an absent reply and for one of another type, so one test covers
    // both. The proxy is tested here on behalf of applyPluginIoState.
    if (created == nullptr || !created->getIOState() || !created->getState() || host == nullptr || !host->hostProxy) {
        return;
    }
    device.setHasEditor(created->hasEditor());
    device.setPluginLatency(created->getLatency());
    applyPluginIoState(device, *host, created->getIOState());
    applyPluginInstanceState(device, requestId, *created->getState(), true, false);
    device.engineLoadedPlugin(requestId);
}

// Takes back what loadPlugin set up. The provider lets go of the device while the record still
// points to it; with ids, proxy and provider cleared afterwards, releasePluginInstance finds no
// instance to destroy.
void onPluginInstanceCreationFailed(PluginDeviceContents& device, std::int32_t requestId,
                                    const base::core::String& message)
{
    device.engineFailedToLoadPlugin(requestId, message);
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr) {
        return;
    }
    if (host->hostProxyProvider) {
        host->hostProxyProvider->releaseProxy(device);
    }
    // No instance will notify.
    host->releaseNotificationsHandler();
    device.setPluginInstanceId(PluginDeviceContents::NO_INSTANCE);
    device.setPluginInstanceIdToDestroy(PluginDeviceContents::NO_INSTANCE);
    host->hostProxy = nullptr;
    host->hostProxyProvider = nullptr;
}

/// The unload's end: the provider that served the instance lets go of the device, unless a later load took the
/// device back into it.
void finishUnload(PluginDeviceContents& device)
{
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr || !host->unloadingHostProxyProvider) {
        return;
    }
    // Moving the pointer out ends the unload's mark on the record before the provider is called,
    // while the local reference keeps the provider alive during that call.
    const base::core::SmartPtr<PluginHostProxyProvider> provider = std::move(host->unloadingHostProxyProvider);
    // If provider A served the unloaded instance and a new load also runs on A, releasing would
    // cut the new instance off, so the device stays with A. If the new load runs on B, or nothing
    // is loaded, A lets go.
    if (provider != host->hostProxyProvider) {
        provider->releaseProxy(device);
    }
}

// The record is tidied before the front end is told, so that a request made in response no longer
// meets an unload under way.
void onPluginUnloaded(PluginDeviceContents& device, std::int32_t requestId,
                      const base::core::SmartPtr<pluginhost::PluginHostReply>&)
{
    finishUnload(device);
    device.engineUnloadedPlugin(requestId);
}

// A failed unload is tidied like a successful one and differs only in the report: unloadedByNode
// gave up the proxy and the instance id when it sent the request, so there is no instance to go
// back to.
void onPluginUnloadFailed(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& message)
{
    finishUnload(device);
    device.engineFailedToUnloadPlugin(requestId, message);
}

// Takes the host's answer in the restart handshake. Without an instance state the new buses are
// applied at once; with one, the parameters are described first and the I/O state waits in
// pendingIoState for restartProcessingAfterParametersUpdated.
void onReadyToRestartProcessing(PluginDeviceContents& device, std::int32_t,
                                const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    logLine("Ready to restart processing");
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    const auto* ready = dynamic_cast<const pluginhost::ReadyToRestartProcessingReply*>(reply.get());
    // A restart that overlaps an unload ends here, since the instance is on its way out and needs
    // no new context.
    if (host == nullptr || host->unloadingHostProxyProvider || ready == nullptr || !ready->getIOState()) {
        return;
    }
    if (!ready->getState()) {
        if (host->hostProxy) {
            applyPluginIoState(device, *host, ready->getIOState());
        }
        return;
    }
    // A restart has no request id of its own, so the parameters are described under the id of the
    // last load.
    applyPluginInstanceState(device, device.getLoadRequestId(), *ready->getState(), false, true);
    host->pendingIoState = ready->getIOState();
}

/// A failed ready-to-restart request leaves the plug-in stopped until it is loaded again.
void onReadyToRestartProcessingFailed(PluginDeviceContents&, std::int32_t, const base::core::String&) {}

/// The lines of the node's half of the handshake, which the audio thread does not write itself.
void logNodeRestartPath(std::int32_t path)
{
    logLine("PluginDeviceContentsNode request restart processing");
    switch (path) {
    case Node::NOT_PROCESSING:
        logLine("PluginDeviceContentsNode not processing so sending ready to restart processing message");
        return;
    case Node::FADED_OUT:
        logLine("Starting fade out because request restart processing");
        [[fallthrough]];
    default:
        logLine("Sending ready to restart processing");
    }
}

// Passes the node's readiness on to the host. The instance may have gone while the node's message
// was under way, hence withInstance. The path only chooses log lines, and the request id is 0
// because both reply functions ignore it.
void readyToRestart(PluginDeviceContents& device, std::int32_t path)
{
    logNodeRestartPath(path);
    logLine("PluginDeviceContents ready to restart processing");
    if (PluginDeviceHost* host = PluginDeviceHost::withInstance(device)) {
        host->hostProxy->readyToRestartProcessing(
            device.getPluginInstanceId(), new PluginDeviceContentsAsyncReplyHandler(device, 0, &onReadyToRestartProcessing,
                                                                                 &onReadyToRestartProcessingFailed));
    }
}

/// Posts the unload message and notes what its answer is for: the front end's request, or an instance a load
/// let go of. Without a node (or outside an action) no answer comes: false.
bool askNodeToUnload(PluginDeviceContents& device, PluginDeviceHost& host, PluginDeviceHost::UnloadAwaitingNode unload)
{
    if (device.getNode() == nullptr || NodeManager::current() == nullptr) {
        return false;
    }
    // The id is copied first, because unload is moved into the queue on the next line and the
    // message still needs it.
    const std::int32_t requestId = unload.requestId;
    // The entry is queued before the message goes out, so that the answer finds it. unloadedByNode
    // matches answers to entries by order, not by id, so each posted unload message needs exactly
    // one entry here.
    host.unloadsAwaitingNode.push_back(std::move(unload));
    sendToNodeIfAny(device, Node::UNLOAD_MESSAGE,
                    [requestId](engine::Arguments& arguments) { arguments.addInt32(requestId); });
    return true;
}

/// A host that went with the device's leaving has taken the instance with it.
void unloadLetGo(const PluginDeviceHost::UnloadAwaitingNode& unload)
{
    // Only this provider type is asked which proxy it holds now. If that is no longer the proxy
    // that served the instance, the call is skipped; for a null provider or one of another type
    // the unload is sent.
    const auto* provider = dynamic_cast<const MultiDevicePluginHostProxyProvider*>(unload.provider.get());
    if (provider == nullptr || provider->getProxy() == unload.proxy.get()) {
        unload.proxy->unloadPlugin(unload.instanceId, nullptr);
    }
}

/// The node no longer plays the instance the unload message was for: the host may unload it now. The front end's
/// unload answers for the instance the device held when it asked, also when a load has let go of it since; an
/// instance a load let go of is unloaded without an answer.
void unloadedByNode(PluginDeviceContents& device, std::int32_t requestId)
{
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr) {
        return;
    }
    // An answer that finds the queue empty counts as the front end's unload of whatever instance
    // the device holds now. Otherwise the front entry takes the place of this one, along with its
    // own request id.
    PluginDeviceHost::UnloadAwaitingNode unload{requestId, true, host->hostProxy, device.getPluginInstanceId(),
                                                nullptr};
    if (!host->unloadsAwaitingNode.empty()) {
        unload = std::move(host->unloadsAwaitingNode.front());
        host->unloadsAwaitingNode.pop_front();
    }
    // An unload asked for while no instance was held queues a null proxy, which leaves nothing to
    // send.
    if (!unload.proxy || unload.instanceId == PluginDeviceContents::NO_INSTANCE) {
        return;
    }
    if (!unload.answersFrontEnd) {
        unloadLetGo(unload);
        return;
    }
    // Say instance 7 awaits its unload and a load brings in instance 8 before the node answers.
    // The entry for 7 is no longer held, but letGoOfInstance has marked it replacedByLoad, so 7 is
    // still unloaded with a reply and 8 stays. An entry that is neither held nor marked lost its
    // instance in another way and is dropped.
    const bool held = unload.proxy == host->hostProxy && unload.instanceId == device.getPluginInstanceId();
    if (!held && !unload.replacedByLoad) {
        return;
    }
    // The proxy and id come from the entry, because after a new load the record may already name
    // another instance.
    unload.proxy->unloadPlugin(unload.instanceId,
                               new PluginDeviceContentsAsyncReplyHandler(device, unload.requestId, &onPluginUnloaded,
                                                                         &onPluginUnloadFailed));
    // Only the instance still held is cleared from the record. unloadingHostProxyProvider stays
    // set until the reply, when finishUnload uses it to release the device.
    if (held) {
        host->hostProxy = nullptr;
        device.setPluginInstanceId(PluginDeviceContents::NO_INSTANCE);
        host->hostProxyProvider = nullptr;
    }
}

/// A load while an instance is loaded or loading lets go of that one as an unload does, without an answer: its
/// replies and notifications reach the device no more, the node stops playing it, the host unloads it once the
/// node has, and its provider (when the new load takes another) lets go of the device, so that the earlier
/// host's death cannot touch the new load.
void letGoOfInstance(PluginDeviceContents& device, PluginDeviceHost& host,
                     const base::core::SmartPtr<PluginHostProxyProvider>& nextProvider)
{
    host.releaseNotificationsHandler();
    // Id, proxy and provider are kept in locals, since the record is emptied before the steps that
    // need them and loadPlugin then fills the same fields for the new instance.
    const std::int32_t instanceId = device.getPluginInstanceId();
    const base::core::SmartPtr<pluginhost::PluginHostProxy> proxy = std::move(host.hostProxy);
    const base::core::SmartPtr<PluginHostProxyProvider> provider = std::move(host.hostProxyProvider);
    host.audioContext = nullptr;
    host.pendingIoState = nullptr;
    host.ioState = nullptr;
    device.setPluginInstanceId(PluginDeviceContents::NO_INSTANCE);
    device.setPluginInstanceIdToDestroy(PluginDeviceContents::NO_INSTANCE);
    if (instanceId != PluginDeviceContents::NO_INSTANCE) {
        proxy->detachPluginInstance(instanceId);
        // A front end unload of this instance may still be waiting for the node. The mark lets
        // unloadedByNode carry it out although the device no longer holds the instance.
        for (PluginDeviceHost::UnloadAwaitingNode& waiting : host.unloadsAwaitingNode) {
            waiting.replacedByLoad = waiting.replacedByLoad || (waiting.proxy == proxy && waiting.instanceId == instanceId);
        }
        // The load request id is still that of the earlier load here, because loadPlugin stores
        // the new one only after this call.
        PluginDeviceHost::UnloadAwaitingNode unload{device.getLoadRequestId(), false, proxy, instanceId, provider};
        // Without a node to wait for, the host is asked at once. The entry was passed by value, so
        // it is still whole here.
        if (!askNodeToUnload(device, host, unload)) {
            unloadLetGo(unload);
        }
    }
    // The provider keeps the device in two cases: the next load uses the same provider, or an
    // unload is still under way on it and finishUnload will settle the matter.
    if (provider && provider != nextProvider && provider != host.unloadingHostProxyProvider) {
        provider->releaseProxy(device);
    }
}

} // namespace

// Starts a load. A failure to get a proxy is reported from here; the outcome of creating the
// instance arrives through onPluginInstanceCreated or onPluginInstanceCreationFailed with the same
// request id.
void loadPlugin(PluginDeviceContents& device, const PluginLoadRequest& request)
{
    const base::core::SmartPtr<PluginHostProxyProvider> provider = PluginManager::getInstance().getProviderFor(
        request.is64Bit, request.isDpiAware, request.sandboxGroupName, request.canHostInEngineProcess);
    PluginDeviceHost& host = PluginDeviceHost::of(device);
    // The earlier instance goes before the new request id and provider are stored, as
    // letGoOfInstance reads the old ones.
    if (host.hostProxy) {
        letGoOfInstance(device, host, provider);
    }
    device.setLoadRequestId(request.requestId);
    host.hostProxyProvider = provider;
    base::core::SmartPtr<pluginhost::PluginHostProxy> proxy;
    try {
        proxy = provider->acquireProxy(device);
    } catch (const base::core::IOException& exception) {
        const base::core::String text = base::core::String("Error obtaining plugin host proxy: ") + exception.getMessage();
        base::core::System::getErrorStream()->println(text);
        // The record must not name a provider that gave no proxy; cleared, it reads as a device
        // with nothing loaded.
        host.hostProxyProvider = nullptr;
        device.engineFailedToLoadPlugin(request.requestId, text);
        return;
    }
    host.hostProxy = proxy;
    if (!proxy) {
        host.hostProxyProvider = nullptr;
        device.engineFailedToLoadPlugin(request.requestId, "Host provider did not create a plugin host proxy");
        return;
    }
    host.notificationsHandler = new PluginDeviceContentsNotificationsHandler(device);
    const base::core::SmartPtr<PluginDeviceContentsAsyncReplyHandler> replyHandler =
        new PluginDeviceContentsAsyncReplyHandler(device, request.requestId, &onPluginInstanceCreated,
                                                  &onPluginInstanceCreationFailed);
    const std::int32_t instanceId =
        proxy->createPluginInstance(device.getPluginApiType(), request.pluginLocation, device.getPluginIdentifier(),
                                    request.initialPluginState, replyHandler, host.notificationsHandler);
    // The id is stored while creation is still pending, so an instance that is loading already
    // counts as held. The second copy is the one releasePluginInstance destroys by.
    device.setPluginInstanceId(instanceId);
    device.setPluginInstanceIdToDestroy(instanceId);
}

// Serves three callers, told apart by the last two flags: a finished load passes true and false, a
// restart false and true, and a change reported by the plug-in itself false and false.
void applyPluginInstanceState(PluginDeviceContents& device, std::int32_t requestId,
                              const pluginhost::PluginInstanceState& state, bool isFromLoadingInitialPluginState,
                              bool isRestartingAudio)
{
    logLine("Applying plugin instance state");
    const auto& parameters = state.getParameterStates();
    device.beginDefineParameters(requestId, static_cast<std::int32_t>(parameters.size()));
    for (const auto& parameter : parameters) {
        const pluginhost::PluginParameterInfo& info = parameter->getInfo();
        device.defineParameter(static_cast<std::int32_t>(info.getId()), info.getPluginIndex(), info.getName(),
                               parameter->getNormalizedValue(), parameter->getDisplayText(), info.getUnits(),
                               info.isAutomatable(), info.getCategoryLabel(), info.getShortName(), info.isToggle(),
                               info.isStepped(), info.getMinimumInteger(), info.getMaximumInteger(),
                               info.getDefaultNormalizedValue());
    }
    device.endDefineParameters(requestId, isFromLoadingInitialPluginState, isRestartingAudio);
    // Null means that the state carries no such values. They are only gathered in the record here,
    // not sent to the node.
    if (const pluginhost::NotAutomatableParameterValues* values = state.getNotAutomatableParameterValues()) {
        PluginDeviceHost& host = PluginDeviceHost::of(device);
        for (const pluginhost::NotAutomatableParameterValues::Value& value : values->getValues()) {
            host.gatherNotAutomatableValue(value.pluginIndex, value.value);
        }
    }
    const auto& programs = state.getPrograms();
    device.beginDefinePrograms(static_cast<std::int32_t>(programs.size()));
    for (std::size_t index = 0; index < programs.size(); ++index) {
        device.setProgramName(static_cast<std::int32_t>(index), programs[index]->getName());
    }
    device.endDefinePrograms();
    const PluginKeyNamesText keyNames = makePluginKeyNamesText(state);
    device.setKeyNames(keyNames.hasKeyNames, keyNames.text);
    // Each flag goes two ways: the device stores and reports it, and the node gets it as a message
    // of its own.
    device.setSupportsMpeAndReport(state.supportsMpe());
    sendBool(device, Node::SUPPORTS_MPE_MESSAGE, state.supportsMpe());
    device.setSupportsVst3NoteExpressionsAndReport(state.supportsNoteExpressions());
    sendBool(device, Node::SUPPORTS_NOTE_EXPRESSIONS_MESSAGE, state.supportsNoteExpressions());
}

// Note ports are passed as counts although io only says yes or no: two input buses, one output bus
// and note input alone give 2, 1, 1, 0.
void definePluginIo(PluginDeviceContents& device, const pluginhost::PluginIOState& io)
{
    const pluginhost::PluginAudioBuses& inputs = io.getInputBuses();
    const pluginhost::PluginAudioBuses& outputs = io.getOutputBuses();
    device.beginDefineIo(static_cast<std::int32_t>(inputs.size()), static_cast<std::int32_t>(outputs.size()),
                         io.hasNoteInput() ? 1 : 0, io.hasNoteOutput() ? 1 : 0);
    for (const auto& bus : inputs) {
        device.defineAudioInputBus(bus->getName(), bus->getChannels());
    }
    for (const auto& bus : outputs) {
        device.defineAudioOutputBus(bus->getName(), bus->getChannels());
    }
    device.endDefineIo();
}

void requestRestartProcessing(PluginDeviceContents& device)
{
    logLine("Requesting restart of processing because IO buses or latency have changed");
    PluginDeviceHost& host = PluginDeviceHost::of(device);
    if (host.unloadingHostProxyProvider) {
        logLine("Plugin is being unloaded so request restart processing will be ignored");
        return;
    }
    // An I/O state held back by an earlier handshake is outdated by this request and must not be
    // applied when its parameters are done.
    host.pendingIoState = nullptr;
    sendToNodeIfAny(device, Node::RESTART_MESSAGE, [](engine::Arguments&) {});
    // The context belongs to the old buses; applyPluginIoState makes a new one at the end of the
    // handshake.
    host.audioContext = nullptr;
}

// Ends a handshake whose reply also brought parameters. Called with no I/O state held back, it
// changes nothing.
void restartProcessingAfterParametersUpdated(PluginDeviceContents& device)
{
    logLine("Restarting processing after parameters updated");
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr || !host->pendingIoState) {
        return;
    }
    // The state is moved out first, so it is applied at most once, and is dropped if the proxy has
    // gone or an unload has begun.
    const base::core::SmartPtr<pluginhost::PluginIOState> pending = std::move(host->pendingIoState);
    if (host->hostProxy && !host->unloadingHostProxyProvider) {
        applyPluginIoState(device, *host, pending);
    }
}

// Only the first half of an unload: the node may still be playing the instance, so the host is not
// asked until unloadedByNode runs.
void unloadPlugin(PluginDeviceContents& device, std::int32_t requestId)
{
    PluginDeviceHost& host = PluginDeviceHost::of(device);
    host.audioContext = nullptr;
    // From here on restart requests are ignored, and the provider stays reachable for finishUnload
    // after unloadedByNode clears hostProxyProvider.
    host.unloadingHostProxyProvider = host.hostProxyProvider;
    askNodeToUnload(device, host, {requestId, true, host.hostProxy, device.getPluginInstanceId(), nullptr});
}

// Returns false for a message it does not handle, so the caller can tell. Missing arguments get
// defaults: NOT_PROCESSING for the restart path and -1 for the unload's request id.
bool handlePluginNodeMessage(PluginDeviceContents& device, std::uint32_t messageId, engine::Arguments* arguments)
{
    const std::int32_t count = arguments != nullptr ? arguments->getCount() : 0;
    switch (messageId) {
    case Node::READY_TO_RESTART_MESSAGE:
        readyToRestart(device, count >= 1 ? arguments->getInt32(0) : Node::NOT_PROCESSING);
        return true;
    case Node::UNLOADED_MESSAGE:
        unloadedByNode(device, count >= 1 ? arguments->getInt32(0) : -1);
        return true;
    case Node::BATCH_APPLIED_MESSAGE:
        // The batch goes with the record, here on the document thread.
        return true;
    case Node::PROCESSING_FAILED_MESSAGE:
        // The audio thread writes no line; a host that died says so through its provider as well.
        base::core::System::getErrorStream()->println(
            "PluginDeviceContents: the plug-in failed while processing and stays silent until it is loaded again");
        return true;
    default:
        return false;
    }
}

// Settles what is left when the device goes, in order: queued unloads, an unload under way, then
// the instance still held. Calling it again finds the record empty and does nothing.
void releasePluginInstance(PluginDeviceContents& device)
{
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr) {
        return;
    }
    // Instances a load let go of whose node never answered: no audio thread plays them any more.
    for (const PluginDeviceHost::UnloadAwaitingNode& waiting : host->unloadsAwaitingNode) {
        // Entries that answer the front end are simply dropped; if the device still holds their
        // instance, it is destroyed further down.
        if (!waiting.answersFrontEnd) {
            unloadLetGo(waiting);
        }
    }
    host->unloadsAwaitingNode.clear();
    // An unload whose answer the device no longer took (it left its document first) left it in the provider that
    // served it, which must not keep a device that goes.
    finishUnload(device);
    if (!host->hostProxyProvider) {
        return;
    }
    if (host->hostProxy) {
        if (device.getPluginInstanceIdToDestroy() != PluginDeviceContents::NO_INSTANCE) {
            host->hostProxy->destroyPluginInstance(device.getPluginInstanceIdToDestroy());
        }
        device.setPluginInstanceIdToDestroy(PluginDeviceContents::NO_INSTANCE);
        // If the unload under way used this same provider, finishUnload left the device with it,
        // and this is where it is released.
        host->hostProxyProvider->releaseProxy(device);
        host->hostProxy = nullptr;
    }
    host->hostProxyProvider = nullptr;
}

} // namespace kst::core

/*
 * Carries out on a plug-in host what the requests ask, and moves their bodies to and from the
 * wire. A type id becomes an empty request in createPluginHostRequest, readFields fills it in the
 * order writeFields wrote it, and execute or executeForInstance then acts on the host or on one
 * instance. Requests that expect an answer send a reply or an error reply, which readReply decodes
 * on the asking side, while the others report a refusal to the error stream or do nothing.
 * Creation and destruction are a pair: creation registers the instance and counts it on its
 * plug-in, and destroyInstance undoes both, also when creation fails halfway.
 */
#include "pluginhost/PluginHostRequests.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginWindow.h"

#include <algorithm>

namespace pluginhost {

namespace {

using base::core::String;

String withNumber(const char* text, std::int32_t number)
{
    return String(text) + String::valueOf(number);
}

/// A request without a reply has nobody to tell why it was refused but the error stream.
void refuse(const String& message)
{
    // Used by requests that expect no reply, such as SetCurrentProgramRequest. Requests with a
    // reply use sendError or sendErrorReply instead, so that the peer waiting for an answer gets
    // one.
    base::core::System::getErrorStream()->println(String("PluginHost: ") + message);
}

/// Sets the instance's loading-preset flag for a scope and restores what it was, however the scope ends.
class LoadingPresetScope {
public:
    // The old value is read in the initialiser list, before the body sets the flag. A scope opened
    // inside another therefore remembers true and leaves the flag set for the outer one.
    explicit LoadingPresetScope(PluginInstance& instance) : mInstance(instance), mWasLoading(instance.isLoadingPreset())
    {
        instance.setLoadingPreset(true);
    }
    ~LoadingPresetScope() { restore(); }
    // May be called before the scope ends, for code that needs the flag back earlier. The
    // destructor then calls it again, which only writes the same remembered value once more.
    void restore() { mInstance.setLoadingPreset(mWasLoading); }

private:
    // Held by reference, so the instance has to outlive the scope.
    PluginInstance& mInstance;
    bool mWasLoading;
};

/// Takes the plug-in of the API and path from the loaded ones, or back from the deferred unloads; null if neither
/// has it.
base::core::SmartPtr<Plugin> findLoadedPlugin(PluginHost& host, PluginApi& api, const String& location)
{
    // The API is compared by address and the path by value, so the same file loaded through
    // another API does not match.
    for (const auto& plugin : host.getLoadedPlugins()) {
        if (&plugin->getApi() == &api && plugin->getPath() == location) {
            return plugin;
        }
    }
    // A plug-in waiting here to be unloaded is reused instead of being loaded a second time.
    // Taking it off this list and putting it back on the loaded one cancels the pending unload.
    std::vector<Plugin*>& deferred = host.getDeferredUnloads();
    const auto found = std::find_if(deferred.begin(), deferred.end(), [&](Plugin* plugin) {
        return &plugin->getApi() == &api && plugin->getPath() == location;
    });
    if (found == deferred.end()) {
        return nullptr;
    }
    // The list holds raw pointers, so the smart pointer takes the plug-in before its entry is
    // erased. The erase also invalidates the iterator, which is why it is not used afterwards.
    base::core::SmartPtr<Plugin> plugin(*found);
    deferred.erase(found);
    host.getLoadedPlugins().push_back(plugin);
    return plugin;
}

/// Stops the instance's processing, closes it and takes it off the host.
void destroyInstance(PluginHost& host, PluginInstance& instance)
{
    // Shared by the destroy and unload requests and by the failure path of
    // CreatePluginInstanceRequest::execute, so it has to cope with an instance that was never
    // fully activated. The steps run from the outside in: mark, stop processing, close,
    // unregister, and last lower the plug-in's live count.
    PluginHost::log(withNumber("Destroying plugin with id ", instance.getInstanceId()));
    // Taken up front because the instance is not touched again once the registry has let go of it,
    // while the plug-in is still needed for its live count.
    const base::core::SmartPtr<Plugin> plugin(instance.getPlugin());
    // Set before anything is stopped, so whatever runs during the stop and the close can already
    // see that the instance is going away.
    instance.setBeingDestroyed();
    if (instance.getProcessingState() == PluginInstance::PROCESSING) {
        // An instance that belongs to an audio context is stopped through that context. Only one
        // without a context is stopped directly.
        if (PluginAudioContext* context = instance.getCurrentAudioContext()) {
            context->stopProcessing();
        } else {
            instance.stopProcessing();
        }
        instance.setProcessingState(PluginInstance::NOT_PROCESSING);
    }
    instance.close();
    instance.setProcessingState(PluginInstance::CLOSED);
    // Frees the id: from here on findInstance no longer returns the instance for it, and a later
    // create request may use the same id.
    host.getInstanceRegistry().remove(instance.getInstanceId());
    if (plugin) {
        // Balances the addLiveInstance call made at creation. Each created instance must pass here
        // once, or the plug-in's count of live instances is wrong.
        plugin->removeLiveInstance();
    }
}

} // namespace

// Gives the request with default fields; the caller still has to run readFields before executing
// it. A new request class needs a case here as well, or its type id yields null like any unknown
// one. Two classes with the same TYPE do not compile, since the case labels would clash.
base::core::SmartPtr<PluginHostRequest> createPluginHostRequest(std::int32_t type)
{
    switch (type) {
    case CreatePluginInstanceRequest::TYPE:
        return new CreatePluginInstanceRequest();
    case DestroyPluginInstanceRequest::TYPE:
        return new DestroyPluginInstanceRequest();
    case OpenGUIRequest::TYPE:
        return new OpenGUIRequest();
    case CloseGUIRequest::TYPE:
        return new CloseGUIRequest();
    case ShowGUIRequest::TYPE:
        return new ShowGUIRequest();
    case HideGUIRequest::TYPE:
        return new HideGUIRequest();
    case LoadPresetRequest::TYPE:
        return new LoadPresetRequest();
    case SavePresetRequest::TYPE:
        return new SavePresetRequest();
    case SetCurrentProgramRequest::TYPE:
        return new SetCurrentProgramRequest();
    case ComputeParameterTextFromNormalizedValueRequest::TYPE:
        return new ComputeParameterTextFromNormalizedValueRequest();
    case ComputeParameterNormalizedValueFromTextRequest::TYPE:
        return new ComputeParameterNormalizedValueFromTextRequest();
    case SetAudioInputBusActiveStateRequest::TYPE:
        return new SetAudioInputBusActiveStateRequest();
    case ActivateAppGUIRequest::TYPE:
        return new ActivateAppGUIRequest();
    case DeactivateAppGUIRequest::TYPE:
        return new DeactivateAppGUIRequest();
    case SetIsComputerKeyboardNoteInputEnabledRequest::TYPE:
        return new SetIsComputerKeyboardNoteInputEnabledRequest();
    case ShutdownRequest::TYPE:
        return new ShutdownRequest();
    case PingRequest::TYPE:
        return new PingRequest();
    case SetWindowTitleRequest::TYPE:
        return new SetWindowTitleRequest();
    case UpdateTrackInfoRequest::TYPE:
        return new UpdateTrackInfoRequest();
    case ReadyToRestartProcessingRequest::TYPE:
        return new ReadyToRestartProcessingRequest();
    case UnloadPluginRequest::TYPE:
        return new UnloadPluginRequest();
    case UpdateHardwareChannelMappingRequest::TYPE:
        return new UpdateHardwareChannelMappingRequest();
    case CreatedContextMenuRequest::TYPE:
        return new CreatedContextMenuRequest();
    case InvokeDebugActionPluginRequest::TYPE:
        return new InvokeDebugActionPluginRequest();
    default:
        return nullptr;
    }
}

CreatePluginInstanceRequest::CreatePluginInstanceRequest(
    std::int32_t instanceId, std::int32_t apiType, const String& location, const String& pluginId,
    const String& initialState, base::core::SmartPtr<PluginNotificationsHandler> notificationsHandler)
    : mInstanceId(instanceId), mApiType(apiType), mLocation(location), mPluginId(pluginId),
      mInitialState(initialState), mNotificationsHandler(std::move(notificationsHandler))
{
}

CreatePluginInstanceRequest::~CreatePluginInstanceRequest() = default;

PluginNotificationsHandler* CreatePluginInstanceRequest::getNotificationsHandler() const
{
    // The handler never crosses the wire: readFields leaves it alone, so it is null in a request
    // that was read from a stream and set only in one built with the full constructor.
    return mNotificationsHandler.get();
}

// Must read the same fields in the same order and widths as writeFields, as the stream carries no
// field names or tags. A change to one needs the same change in the other.
void CreatePluginInstanceRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mApiType = input.readByte();
    mLocation = input.readString();
    mPluginId = input.readString();
    mInitialState = input.readString();
}

void CreatePluginInstanceRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    // The API type travels as one byte, so only its low eight bits get across: 257 would arrive as
    // 1. A new type constant has to fit in that byte.
    output.write(static_cast<std::uint8_t>(mApiType));
    output.writeString(mLocation);
    output.writeString(mPluginId);
    output.writeString(mInitialState);
}

base::core::SmartPtr<PluginHostReply> CreatePluginInstanceRequest::readReply(base::core::InputStream& input)
{
    // The reply is read on the side that sent the request, which supplies its own instance id. The
    // last argument is the request's text, empty here; the preset requests pass their path.
    return PluginHostReply::read(PluginHostReply::CREATE_PLUGIN_INSTANCE, input, mInstanceId, {});
}

String CreatePluginInstanceRequest::toString() const
{
    return describe("CreatePluginInstance(", mInstanceId, mLocation, mInitialState, mPluginId);
}

void CreatePluginInstanceRequest::execute(PluginHost& host)
{
    // The type is checked before the lookup, so an id the protocol does not know and a known API
    // that is not installed here give different errors. All the checks down to the id lookup come
    // before any plug-in is loaded.
    if (mApiType != PluginApi::VST2 && mApiType != PluginApi::VST3) {
        throw PluginException(withNumber("Unknown plugin API type: ", mApiType));
    }
    PluginApi* api = PluginApi::forType(mApiType);
    if (api == nullptr) {
        throw PluginException(withNumber("No plugin API installed for type ", mApiType));
    }
    // The id picks the instance's registry slot, so one out of range would size the registry, and one in use
    // would replace a live instance.
    if (mInstanceId < 0 || mInstanceId > MAX_INSTANCE_ID) {
        throw PluginException(withNumber("Invalid plugin instance id ", mInstanceId));
    }
    if (host.findInstance(mInstanceId) != nullptr) {
        throw PluginException(withNumber("Plugin instance id is in use: ", mInstanceId));
    }
    // Every instance of one file and API shares a single Plugin, so the file is loaded only for
    // the first of them, or again after it has really been unloaded.
    base::core::SmartPtr<Plugin> plugin = findLoadedPlugin(host, *api, mLocation);
    if (!plugin) {
        plugin = api->loadPlugin(host, mLocation);
        if (!plugin) {
            throw PluginException(String("Could not load plugin ") + mLocation);
        }
        host.getLoadedPlugins().push_back(plugin);
    }
    // This smart pointer keeps the instance alive to the end of the method, including the failure
    // path, where destroyInstance works on it by reference and removes it from the registry.
    const base::core::SmartPtr<PluginInstance> instance = plugin->createInstance(mInstanceId, mPluginId);
    if (!instance) {
        throw PluginException(String("Could not create an instance of plugin ") + mLocation);
    }
    instance->open();
    // Registered and counted before activation, so the instance can be found by its id while it
    // starts up. It also means that every failure after this point has to go through
    // destroyInstance.
    host.getInstanceRegistry().add(mInstanceId, instance.get());
    plugin->addLiveInstance();
    try {
        // Covers activation, the initial preset and the end of the initialisation.
        // LoadPresetRequest reads the same flag and does not mark the parameter values as changed
        // while it is set.
        instance->setHostOperationInProgress(true);
        instance->activate();
        // An empty string means that there is no initial state. Otherwise it goes to loadPreset,
        // just like the path of a LoadPresetRequest, but a failure here ends the whole creation
        // instead of giving a preset error.
        if (!mInitialState.isEmpty()) {
            PluginHost::log(String("Loading initial plugin state: ") + mInitialState);
            // The inner block ends the scope before finishInitialization runs, so the
            // loading-preset flag already has its old value there. If loadPreset throws, the
            // destructor restores it before the catch block destroys the instance.
            const LoadingPresetScope loading(*instance);
            instance->loadPreset(mInitialState);
        }
        instance->finishInitialization(getHandler().get());
        instance->setHostOperationInProgress(false);
    } catch (...) {
        // The engine hears of the failure and never of this instance: it must not stay behind registered.
        instance->setHostOperationInProgress(false);
        destroyInstance(host, *instance);
        throw;
    }
    // Built only after the preset is loaded and the initialisation finished, so latency, state and
    // IO state describe the instance as the engine will use it. The instance is marked ready after
    // the reply has been sent.
    sendReply(new CreatePluginInstanceReply(mInstanceId, instance->getLatency(), instance->hasEditor(),
                                            new PluginInstanceState(*instance), instance->getIOState()));
    instance->markReady();
}

void PluginInstanceOnlyRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
}

void PluginInstanceOnlyRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
}

String PluginInstanceOnlyRequest::toString() const
{
    return describe(getName(), mInstanceId);
}

void PluginInstanceTextRequest::readFields(base::core::InputStream& input)
{
    // The id comes first and the text second for all subclasses. What the text means is up to the
    // subclass: a preset path, a window title or the name of a debug action.
    mInstanceId = input.readInt32();
    mText = input.readString();
}

void PluginInstanceTextRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeString(mText);
}

String PluginInstanceTextRequest::toString() const
{
    return describe(getName(), mInstanceId, mText);
}

void AbstractDestroyPluginRequest::executeForInstance(PluginInstance& instance)
{
    if (PluginHost* host = PluginHost::get()) {
        destroyInstance(*host, instance);
    }
}

void UnloadPluginRequest::executeForInstance(PluginInstance& instance)
{
    // The instance is destroyed before the reply goes out, so the answer tells the engine of work
    // already done. The reply takes the id from the request and does not go back to the instance
    // for it.
    AbstractDestroyPluginRequest::executeForInstance(instance);
    sendReply(new PluginUnloadedReply(mInstanceId));
}

base::core::SmartPtr<PluginHostReply> UnloadPluginRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::PLUGIN_UNLOADED, input, mInstanceId, {});
}

bool OpenGUIRequest::isEditorSizeAllowed(std::int32_t width, std::int32_t height) noexcept
{
    // Both limits are included and apply to each direction alone: 10 by 16000 passes, while 9 by
    // 600 fails for its width.
    const auto allowed = [](std::int32_t size) { return size >= MIN_EDITOR_SIZE && size <= MAX_EDITOR_SIZE; };
    return allowed(width) && allowed(height);
}

OpenGUIRequest::OpenGUIRequest(std::int32_t instanceId, const Fields& fields)
    : TypedRequest(instanceId), mFields(fields)
{
    // One bad direction discards the pair: 800 by 5 becomes no size with -1 and -1, not a width of
    // 800 with an unknown height.
    if (!mFields.hasSize || !isEditorSizeAllowed(mFields.width, mFields.height)) {
        mFields.hasSize = false;
        mFields.width = -1;
        mFields.height = -1;
    }
}

void OpenGUIRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mFields.parentWindow = input.readInt64();
    mFields.title = input.readString();
    // Position and size are optional, and each flag says whether its two numbers follow. With
    // hasPosition false and hasSize true, the next bytes after the first flag are the size flag,
    // the width and the height. Reading x and y regardless would shift every later field. Absent
    // values get the defaults of Fields.
    mFields.hasPosition = input.readBool();
    mFields.x = mFields.hasPosition ? input.readInt32() : 0;
    mFields.y = mFields.hasPosition ? input.readInt32() : 0;
    mFields.hasSize = input.readBool();
    mFields.width = mFields.hasSize ? input.readInt32() : -1;
    mFields.height = mFields.hasSize ? input.readInt32() : -1;
    mFields.scaleFactor = input.readDouble();
    mFields.displayX = input.readInt32();
    mFields.displayY = input.readInt32();
    mFields.displayWidth = input.readInt32();
    mFields.displayHeight = input.readInt32();
}

void OpenGUIRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt64(mFields.parentWindow);
    output.writeString(mFields.title);
    output.writeBool(mFields.hasPosition);
    if (mFields.hasPosition) {
        output.writeInt32(mFields.x);
        output.writeInt32(mFields.y);
    }
    // A size that is not known is sent as the flag alone; the -1 values stay off the wire and are
    // put back by readFields.
    output.writeBool(mFields.hasSize);
    if (mFields.hasSize) {
        output.writeInt32(mFields.width);
        output.writeInt32(mFields.height);
    }
    output.writeDouble(mFields.scaleFactor);
    output.writeInt32(mFields.displayX);
    output.writeInt32(mFields.displayY);
    output.writeInt32(mFields.displayWidth);
    output.writeInt32(mFields.displayHeight);
}

void OpenGUIRequest::executeForInstance(PluginInstance& instance)
{
    const Fields& f = mFields;
    // Checked again because readFields takes the size as it comes, without the clean-up the
    // constructor does. A size of 20000 by 600 read from the stream opens the editor as if none
    // had been given.
    const bool hasSize = f.hasSize && isEditorSizeAllowed(f.width, f.height);
    instance.openEditor(f.parentWindow, f.title, f.hasPosition, f.x, f.y, hasSize, hasSize ? f.width : -1,
                        hasSize ? f.height : -1, f.displayX, f.displayY, f.displayWidth, f.displayHeight);
}

String OpenGUIRequest::toString() const
{
    const Fields& f = mFields;
    return describe("OpenGUI(", mInstanceId, f.parentWindow, f.title, f.hasPosition, f.x, f.y, f.hasSize, f.width,
                    f.height, f.scaleFactor, f.displayX, f.displayY, f.displayWidth, f.displayHeight);
}

void CloseGUIRequest::executeForInstance(PluginInstance& instance)
{
    instance.closeEditor();
}

void ShowGUIRequest::executeForInstance(PluginInstance& instance)
{
    PluginWindow* window = instance.getWindow();
    // Without a window, or with one that is already visible, there is nothing to do. Opening an
    // editor is left to OpenGUIRequest.
    if (window == nullptr || !instance.isWindowHidden()) {
        return;
    }
    // The opening flag is up only while the window is brought forward, and the hidden flag is
    // cleared after that. Code that runs during orderFront therefore sees the window as opening
    // and still hidden.
    instance.setWindowOpening(true);
    window->orderFront();
    instance.setWindowOpening(false);
    instance.setWindowHidden(false);
}

void HideGUIRequest::executeForInstance(PluginInstance& instance)
{
    PluginWindow* window = instance.getWindow();
    if (window == nullptr || instance.isWindowHidden()) {
        return;
    }
    // Set before the window is taken off the screen, so code that runs during orderOut already
    // sees it as hidden.
    instance.setWindowHidden(true);
    window->orderOut();
}

void LoadPresetRequest::executeForInstance(PluginInstance& instance)
{
    // The scope is restored by hand on both normal paths, so that the flag has its old value
    // before any reply is sent. The destructor covers an exception other than IOException, which
    // passes through this method.
    LoadingPresetScope loading(instance);
    try {
        instance.loadPreset(mText);
    } catch (const base::core::IOException& exception) {
        loading.restore();
        sendErrorReply("Could not load preset", exception);
        return;
    }
    // Marked while the loading-preset flag is still set, and left out when the host itself has an
    // operation in progress on the instance.
    if (!instance.isHostOperationInProgress()) {
        instance.markParameterValuesChanged();
    }
    loading.restore();
    sendReply(new LoadPresetReply(mInstanceId, mText));
}

base::core::SmartPtr<PluginHostReply> LoadPresetRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::LOAD_PRESET, input, mInstanceId, mText);
}

void SavePresetRequest::executeForInstance(PluginInstance& instance)
{
    try {
        // Made absolute first, so that a bare file name also has a directory in front of it.
        // removeLastPathComponent changes the string in place: "/a/b/c" leaves "/a/b", which is
        // the directory to create. The preset itself is saved under the path as it was sent.
        String directory = base::core::LocalFileSystem::getAbsolutePath(mText);
        base::core::FileSystem::removeLastPathComponent(directory);
        // Inside the try block, so a directory that cannot be made ends in the same error reply as
        // a failed save, and savePreset is not attempted.
        base::core::LocalFileSystem::INSTANCE.createDirectories(directory);
        instance.savePreset(mText);
    } catch (const base::core::IOException& exception) {
        sendErrorReply(String("Could not save presset ") + mText, exception);
        return;
    }
    sendReply(new SavePresetReply(mInstanceId, mText));
}

base::core::SmartPtr<PluginHostReply> SavePresetRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::SAVE_PRESET, input, mInstanceId, mText);
}

void SetCurrentProgramRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mProgram = input.readInt32();
}

void SetCurrentProgramRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mProgram);
}

void SetCurrentProgramRequest::executeForInstance(PluginInstance& instance)
{
    // Valid programs run from 0 to the count less one: with 128 programs, 127 is set and 128 is
    // refused. A plug-in without programs refuses every index.
    if (mProgram < 0 || mProgram >= instance.getProgramCount()) {
        refuse(withNumber("Invalid program index ", mProgram));
        return;
    }
    instance.setCurrentProgram(mProgram);
}

String SetCurrentProgramRequest::toString() const
{
    return describe("SetCurrentProgram(", mInstanceId, mProgram);
}

PluginParameterInfo* ParameterRequest::findParameter(PluginInstance& instance)
{
    PluginParameterInfo* parameter = instance.findParameterByIndex(mPluginIndex);
    if (parameter == nullptr) {
        // The error reply is sent here, so a caller that gets null only has to return; another
        // reply would answer the same request twice.
        sendError(withNumber("Invalid parameter index ", mPluginIndex));
    }
    return parameter;
}

void ComputeParameterTextFromNormalizedValueRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mPluginIndex = input.readInt32();
    mNormalizedValue = input.readDouble();
}

void ComputeParameterTextFromNormalizedValueRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mPluginIndex);
    output.writeDouble(mNormalizedValue);
}

void ComputeParameterTextFromNormalizedValueRequest::executeForInstance(PluginInstance& instance)
{
    PluginParameterInfo* parameter = findParameter(instance);
    if (parameter == nullptr) {
        return;
    }
    // The exact comparison works because -1.0 has an exact binary form and is sent as a double. It
    // lies outside the normalized range of 0 to 1, so it cannot be mistaken for a real value;
    // 0.25, for example, goes to the conversion.
    const String text = mNormalizedValue == CURRENT_VALUE
                            ? instance.getParameterDisplay(*parameter)
                            : instance.computeParameterTextFromNormalizedValue(*parameter, mNormalizedValue);
    sendReply(new ComputeParameterTextFromNormalizedValueReply(mInstanceId, *parameter, text));
}

base::core::SmartPtr<PluginHostReply>
ComputeParameterTextFromNormalizedValueRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::COMPUTE_PARAMETER_TEXT_FROM_NORMALIZED_VALUE, input, mInstanceId,
                                 {});
}

String ComputeParameterTextFromNormalizedValueRequest::toString() const
{
    return describe("ComputeParameterTextFromNormalizedValue(", mInstanceId, mPluginIndex, mNormalizedValue);
}

void ComputeParameterNormalizedValueFromTextRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mPluginIndex = input.readInt32();
    mText = input.readString();
}

void ComputeParameterNormalizedValueFromTextRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mPluginIndex);
    output.writeString(mText);
}

void ComputeParameterNormalizedValueFromTextRequest::executeForInstance(PluginInstance& instance)
{
    PluginParameterInfo* parameter = findParameter(instance);
    if (parameter == nullptr) {
        return;
    }
    double value = 0.0;
    try {
        value = instance.computeParameterNormalizedValueFromText(*parameter, mText);
    } catch (const base::core::Exception& exception) {
        sendErrorReply("Could not parse normalized value from text", exception);
        return;
    }
    sendReply(new ComputeParameterNormalizedValueFromTextReply(mInstanceId, *parameter, value));
}

base::core::SmartPtr<PluginHostReply>
ComputeParameterNormalizedValueFromTextRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::COMPUTE_PARAMETER_NORMALIZED_VALUE_FROM_TEXT, input, mInstanceId,
                                 {});
}

String ComputeParameterNormalizedValueFromTextRequest::toString() const
{
    return describe("ComputeParameterNormalizedValueFromText(", mInstanceId, mPluginIndex, mText);
}

void SetAudioInputBusActiveStateRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mBusIndex = input.readInt32();
    mActive = input.readBool();
}

void SetAudioInputBusActiveStateRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mBusIndex);
    output.writeBool(mActive);
}

void SetAudioInputBusActiveStateRequest::executeForInstance(PluginInstance& instance)
{
    const base::core::SmartPtr<PluginIOState>& ioState = instance.getIOState();
    // An instance without an IO state has no buses to switch, so the request is dropped without a
    // message.
    if (!ioState) {
        return;
    }
    // The sign is tested first, so the cast to the unsigned size type only sees values it keeps
    // unchanged. With two input buses, index 1 passes and index 2 is refused.
    if (mBusIndex < 0 || static_cast<std::size_t>(mBusIndex) >= ioState->getInputBuses().size()) {
        refuse(withNumber("Invalid audio input bus index ", mBusIndex));
        return;
    }
    instance.setAudioInputBusActiveState(mBusIndex, mActive);
}

String SetAudioInputBusActiveStateRequest::toString() const
{
    return describe("SetAudioInputBusActiveState(", mInstanceId, mBusIndex, mActive);
}

void ActivateAppGUIRequest::execute(PluginHost& host)
{
    // Acts on the host application as a whole, so no instance is looked up, as with the other
    // requests that override execute.
    host.activateApplication();
}

void DeactivateAppGUIRequest::execute(PluginHost& host)
{
    host.deactivateApplication();
}

void SetIsComputerKeyboardNoteInputEnabledRequest::execute(PluginHost& host)
{
    host.setComputerKeyboardNoteInputEnabled(mEnabled);
}

void SetIsComputerKeyboardNoteInputEnabledRequest::readFields(base::core::InputStream& input)
{
    mEnabled = input.readBool();
}

void SetIsComputerKeyboardNoteInputEnabledRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeBool(mEnabled);
}

String SetIsComputerKeyboardNoteInputEnabledRequest::toString() const
{
    return mEnabled ? "SetIsComputerKeyboardNoteInputEnabledRequest(true)"
                    : "SetIsComputerKeyboardNoteInputEnabledRequest(false)";
}

void ShutdownRequest::execute(PluginHost& host)
{
    // The plug-ins go first, while the application's main loop has not yet been told to stop.
    host.unloadAllPlugins();
    host.stopCocoaApplication();
}

void PingRequest::execute(PluginHost& host)
{
    // Called before the reply is sent, so its work is done by the time the peer hears the answer.
    // The reply itself is empty, since its arrival is the whole message, and without a handler
    // none is sent.
    afterExecute();
    host.trace("<<<< Ping");
    if (getHandler()) {
        getHandler()->sendEmptyReply(*this);
    }
}

void SetWindowTitleRequest::executeForInstance(PluginInstance& instance)
{
    // A title that comes while there is no window is dropped and not kept for later; a window
    // opened afterwards gets its title from OpenGUIRequest.
    if (instance.getWindow() != nullptr) {
        instance.setWindowTitle(mText);
    }
}

void UpdateTrackInfoRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mTitle = input.readString();
    mColour = input.readInt32();
    mIndex = input.readInt32();
    mUuid = input.readString();
}

void UpdateTrackInfoRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeString(mTitle);
    output.writeInt32(mColour);
    output.writeInt32(mIndex);
    output.writeString(mUuid);
}

void UpdateTrackInfoRequest::executeForInstance(PluginInstance& instance)
{
    instance.setChannelContextInfo(mTitle, mColour, mIndex, mUuid);
}

String UpdateTrackInfoRequest::toString() const
{
    return describe("UpdateTrackInfo(", mInstanceId, mTitle, mColour, mIndex, mUuid);
}

void ReadyToRestartProcessingRequest::executeForInstance(PluginInstance& instance)
{
    bool parametersChanged = false;
    // Sets parametersChanged through the reference. The state is captured only afterwards, so it
    // shows the values as they are after this call.
    instance.readyToRestartProcessing(parametersChanged);
    // Stays null when nothing changed, which spares building and sending the full parameter state.
    // The IO state goes into the reply either way.
    base::core::SmartPtr<PluginInstanceState> state;
    if (parametersChanged) {
        state = new PluginInstanceState(instance);
    }
    sendReply(new ReadyToRestartProcessingReply(mInstanceId, state, instance.getIOState()));
}

base::core::SmartPtr<PluginHostReply> ReadyToRestartProcessingRequest::readReply(base::core::InputStream& input)
{
    return PluginHostReply::read(PluginHostReply::READY_TO_RESTART_PROCESSING, input, mInstanceId, {});
}

void UpdateHardwareChannelMappingRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mInputLeft = input.readInt32();
    mInputRight = input.readInt32();
}

void UpdateHardwareChannelMappingRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mInputLeft);
    output.writeInt32(mInputRight);
}

void UpdateHardwareChannelMappingRequest::executeForInstance(PluginInstance& instance)
{
    instance.updateHardwareChannelMapping(mInputLeft, mInputRight);
}

String UpdateHardwareChannelMappingRequest::toString() const
{
    return describe("UpdateHardwareChannelMapping(", mInputLeft, mInputRight);
}

CreatedContextMenuRequest::CreatedContextMenuRequest(std::int32_t instanceId, base::core::SmartPtr<ContextMenuInfo> menu)
    : TypedRequest(instanceId), mMenu(std::move(menu))
{
}

// Defined here because the header only declares ContextMenuInfo, while releasing the smart pointer
// may need the complete type.
CreatedContextMenuRequest::~CreatedContextMenuRequest() = default;

void CreatedContextMenuRequest::performOnMainThread(PluginHost& host)
{
    // Passes the id on without looking up an instance, and shares the menu through the smart
    // pointer, so the menu can outlive this request.
    host.deliverContextMenu(mInstanceId, mMenu);
}

void CreatedContextMenuRequest::readFields(base::core::InputStream& input)
{
    mInstanceId = input.readInt32();
    mMenu = new ContextMenuInfo(input);
}

void CreatedContextMenuRequest::writeFields(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    // A request without a menu still writes a zero, because readFields builds a ContextMenuInfo
    // from the stream in every case. A null menu is therefore not null on the other side.
    if (mMenu) {
        mMenu->write(output);
    } else {
        output.writeInt32(0);
    }
}

void InvokeDebugActionPluginRequest::executeForInstance(PluginInstance& instance)
{
    instance.invokeDebugAction(mText);
}

} // namespace pluginhost

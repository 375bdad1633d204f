// pluginhost/PluginHostRequests.h — every request the engine sends a plug-in host: its type id, its body in wire
// order and what it does on the host. A host process reads them from its pipe, so every id, index and count in a
// body is a peer's: the host checks each before use and refuses a bad one with an error (and the error reply of a
// request that expects one), leaving everything as it was.
#pragma once

#include "base/core/String.h"
#include "pluginhost/PluginHostRequest.h"

#include <cstdint>

namespace pluginhost {

class ContextMenuInfo;
class PluginParameterInfo;

/// The constants of one request class: its type id and whether it expects a reply.
template <std::int32_t Type, bool ExpectsReply, typename Base>
class TypedRequest : public Base {
public:
    static constexpr std::int32_t TYPE = Type;

    using Base::Base;

    std::int32_t getType() const override { return Type; }
    bool expectsReply() const override { return ExpectsReply; }
};

/// The request of the type, with empty fields to be read; null for a type no request has.
base::core::SmartPtr<PluginHostRequest> createPluginHostRequest(std::int32_t type);

/// A request to make and register one instance of a plug-in file; its reply brings what the engine needs of it.
class CreatePluginInstanceRequest final : public TypedRequest<0, true, PluginHostRequest> {
public:
    /// The highest instance id a host registers: its registry has a slot for each id below it.
    static constexpr std::int32_t MAX_INSTANCE_ID = 1 << 20;

    CreatePluginInstanceRequest() = default;
    CreatePluginInstanceRequest(std::int32_t instanceId, std::int32_t apiType, const base::core::String& location,
                                const base::core::String& pluginId, const base::core::String& initialState,
                                base::core::SmartPtr<PluginNotificationsHandler> notificationsHandler);
    ~CreatePluginInstanceRequest() override;

    bool isForPluginInstance(std::int32_t instanceId) const override { return instanceId == mInstanceId; }
    /// PluginException for an unknown API type, a bad instance id or a plug-in that does not load.
    void execute(PluginHost& host) override;
    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;
    PluginNotificationsHandler* getNotificationsHandler() const override;
    base::core::String toString() const override;

    std::int32_t getInstanceId() const noexcept { return mInstanceId; }
    std::int32_t getApiType() const noexcept { return mApiType; }
    const base::core::String& getLocation() const noexcept { return mLocation; }
    const base::core::String& getPluginId() const noexcept { return mPluginId; }
    const base::core::String& getInitialState() const noexcept { return mInitialState; }

private:
    std::int32_t mInstanceId = 0;
    std::int32_t mApiType = 0;
    base::core::String mLocation;
    base::core::String mPluginId;
    base::core::String mInitialState;
    base::core::SmartPtr<PluginNotificationsHandler> mNotificationsHandler;
};

/// An instance request whose body is the instance id alone.
class PluginInstanceOnlyRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    base::core::String toString() const override;

protected:
    /// The trace text's prefix, up to its "(".
    virtual const char* getName() const = 0;
};

/// An instance request whose body is the instance id and one String.
class PluginInstanceTextRequest : public PluginInstanceRequest {
public:
    PluginInstanceTextRequest(std::int32_t instanceId, const base::core::String& text)
        : PluginInstanceRequest(instanceId), mText(text)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    base::core::String toString() const override;

    const base::core::String& getText() const noexcept { return mText; }

protected:
    virtual const char* getName() const = 0;

    base::core::String mText;
};

/// Ends an instance: stops its processing, closes it and takes it off the registry.
class AbstractDestroyPluginRequest : public PluginInstanceOnlyRequest {
public:
    using PluginInstanceOnlyRequest::PluginInstanceOnlyRequest;

    bool destroysInstance() const override { return true; }
    void executeForInstance(PluginInstance& instance) override;
};

class DestroyPluginInstanceRequest final : public TypedRequest<1, false, AbstractDestroyPluginRequest> {
public:
    explicit DestroyPluginInstanceRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

protected:
    const char* getName() const override { return "DestroyPluginInstance("; }
};

class UnloadPluginRequest final : public TypedRequest<20, true, AbstractDestroyPluginRequest> {
public:
    explicit UnloadPluginRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;

protected:
    const char* getName() const override { return "UnloadPlugin("; }
};

class OpenGUIRequest final : public TypedRequest<2, false, PluginInstanceRequest> {
public:
    /// The sizes an editor window may be asked for, in both directions.
    static constexpr std::int32_t MIN_EDITOR_SIZE = 10;
    static constexpr std::int32_t MAX_EDITOR_SIZE = 16000;

    struct Fields {
        std::int64_t parentWindow = 0;
        base::core::String title;
        bool hasPosition = false;
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool hasSize = false;
        std::int32_t width = -1;
        std::int32_t height = -1;
        double scaleFactor = 1.0;
        std::int32_t displayX = 0;
        std::int32_t displayY = 0;
        std::int32_t displayWidth = 0;
        std::int32_t displayHeight = 0;
    };

    /// Whether a window may be asked for the size.
    static bool isEditorSizeAllowed(std::int32_t width, std::int32_t height) noexcept;

    explicit OpenGUIRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}
    /// A size outside the allowed sizes becomes size not known, -1 × -1.
    OpenGUIRequest(std::int32_t instanceId, const Fields& fields);

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    /// A size a peer sent outside the allowed sizes is taken as not known.
    void executeForInstance(PluginInstance& instance) override;
    base::core::String toString() const override;

    const Fields& getFields() const noexcept { return mFields; }

private:
    Fields mFields;
};

class CloseGUIRequest final : public TypedRequest<3, false, PluginInstanceOnlyRequest> {
public:
    explicit CloseGUIRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

    void executeForInstance(PluginInstance& instance) override;

protected:
    const char* getName() const override { return "CloseGUI("; }
};

class ShowGUIRequest final : public TypedRequest<4, false, PluginInstanceOnlyRequest> {
public:
    explicit ShowGUIRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

    void executeForInstance(PluginInstance& instance) override;

protected:
    const char* getName() const override { return "ShowGUI("; }
};

class HideGUIRequest final : public TypedRequest<5, false, PluginInstanceOnlyRequest> {
public:
    explicit HideGUIRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

    void executeForInstance(PluginInstance& instance) override;

protected:
    const char* getName() const override { return "HideGUI("; }
};

class LoadPresetRequest final : public TypedRequest<6, true, PluginInstanceTextRequest> {
public:
    explicit LoadPresetRequest(std::int32_t instanceId = 0, const base::core::String& path = {})
        : TypedRequest(instanceId, path)
    {
    }

    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;

protected:
    const char* getName() const override { return "LoadPreset("; }
};

class SavePresetRequest final : public TypedRequest<7, true, PluginInstanceTextRequest> {
public:
    explicit SavePresetRequest(std::int32_t instanceId = 0, const base::core::String& path = {})
        : TypedRequest(instanceId, path)
    {
    }

    /// Makes the directory the preset goes into, with every missing parent, first.
    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;

protected:
    const char* getName() const override { return "SavePreset("; }
};

class SetCurrentProgramRequest final : public TypedRequest<8, false, PluginInstanceRequest> {
public:
    explicit SetCurrentProgramRequest(std::int32_t instanceId = 0, std::int32_t program = 0)
        : TypedRequest(instanceId), mProgram(program)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    /// A program the plug-in does not have is refused.
    void executeForInstance(PluginInstance& instance) override;
    base::core::String toString() const override;

    std::int32_t getProgram() const noexcept { return mProgram; }

private:
    std::int32_t mProgram;
};

/// A request about one parameter, named by the plug-in's own index.
class ParameterRequest : public PluginInstanceRequest {
public:
    ParameterRequest(std::int32_t instanceId, std::int32_t pluginIndex)
        : PluginInstanceRequest(instanceId), mPluginIndex(pluginIndex)
    {
    }

    std::int32_t getPluginIndex() const noexcept { return mPluginIndex; }

protected:
    /// The parameter, or null after the error reply "Invalid parameter index N".
    PluginParameterInfo* findParameter(PluginInstance& instance);

    std::int32_t mPluginIndex;
};

class ComputeParameterTextFromNormalizedValueRequest final : public TypedRequest<9, true, ParameterRequest> {
public:
    /// The value that asks for the text of the parameter's current value.
    static constexpr double CURRENT_VALUE = -1.0;

    explicit ComputeParameterTextFromNormalizedValueRequest(std::int32_t instanceId = 0, std::int32_t pluginIndex = 0,
                                                            double normalizedValue = 0.0)
        : TypedRequest(instanceId, pluginIndex), mNormalizedValue(normalizedValue)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;
    base::core::String toString() const override;

    double getNormalizedValue() const noexcept { return mNormalizedValue; }

private:
    double mNormalizedValue;
};

class ComputeParameterNormalizedValueFromTextRequest final : public TypedRequest<10, true, ParameterRequest> {
public:

    explicit ComputeParameterNormalizedValueFromTextRequest(std::int32_t instanceId = 0, std::int32_t pluginIndex = 0,
                                                            const base::core::String& text = {})
        : TypedRequest(instanceId, pluginIndex), mText(text)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;
    base::core::String toString() const override;

    const base::core::String& getText() const noexcept { return mText; }

private:
    base::core::String mText;
};

class SetAudioInputBusActiveStateRequest final : public TypedRequest<11, false, PluginInstanceRequest> {
public:
    explicit SetAudioInputBusActiveStateRequest(std::int32_t instanceId = 0, std::int32_t busIndex = 0,
                                                bool active = false)
        : TypedRequest(instanceId), mBusIndex(busIndex), mActive(active)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    /// Only with an IO state, and for one of its input buses.
    void executeForInstance(PluginInstance& instance) override;
    base::core::String toString() const override;

    std::int32_t getBusIndex() const noexcept { return mBusIndex; }
    bool isActive() const noexcept { return mActive; }

private:
    std::int32_t mBusIndex;
    bool mActive;
};

/// A host-wide request without a body.
class EmptyPluginHostRequest : public PluginHostRequest {
public:
    void readFields(base::core::InputStream&) override {}
    void writeFields(base::core::OutputStream&) const override {}
};

class ActivateAppGUIRequest final : public TypedRequest<12, false, EmptyPluginHostRequest> {
public:
    void execute(PluginHost& host) override;
    base::core::String toString() const override { return "ActivateAppGUI("; }
};

class DeactivateAppGUIRequest final : public TypedRequest<13, false, EmptyPluginHostRequest> {
public:
    void execute(PluginHost& host) override;
    base::core::String toString() const override { return "DeactivateAppGUI("; }
};

class SetIsComputerKeyboardNoteInputEnabledRequest final : public TypedRequest<14, false, PluginHostRequest> {
public:
    explicit SetIsComputerKeyboardNoteInputEnabledRequest(bool enabled = false) : mEnabled(enabled) {}

    void execute(PluginHost& host) override;
    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    base::core::String toString() const override;

    bool isEnabled() const noexcept { return mEnabled; }

private:
    bool mEnabled;
};

class ShutdownRequest final : public TypedRequest<15, false, EmptyPluginHostRequest> {
public:
    /// Unloads the host's plug-ins and ends its main loop.
    void execute(PluginHost& host) override;
    base::core::String toString() const override { return "Shutdown("; }
};

class PingRequest final : public TypedRequest<16, true, EmptyPluginHostRequest> {
public:
    /// An empty reply.
    void execute(PluginHost& host) override;
    base::core::String toString() const override { return "Ping"; }
};

class SetWindowTitleRequest final : public TypedRequest<17, false, PluginInstanceTextRequest> {
public:
    explicit SetWindowTitleRequest(std::int32_t instanceId = 0, const base::core::String& title = {})
        : TypedRequest(instanceId, title)
    {
    }

    void executeForInstance(PluginInstance& instance) override;

protected:
    const char* getName() const override { return "SetWindowTitle("; }
};

class UpdateTrackInfoRequest final : public TypedRequest<18, false, PluginInstanceRequest> {
public:
    explicit UpdateTrackInfoRequest(std::int32_t instanceId = 0, const base::core::String& title = {},
                                    std::int32_t colour = 0, std::int32_t index = 0,
                                    const base::core::String& uuid = {})
        : TypedRequest(instanceId), mTitle(title), mColour(colour), mIndex(index), mUuid(uuid)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    void executeForInstance(PluginInstance& instance) override;
    base::core::String toString() const override;

private:
    base::core::String mTitle;
    std::int32_t mColour;
    std::int32_t mIndex;
    base::core::String mUuid;
};

class ReadyToRestartProcessingRequest final : public TypedRequest<19, true, PluginInstanceOnlyRequest> {
public:
    explicit ReadyToRestartProcessingRequest(std::int32_t instanceId = 0) : TypedRequest(instanceId) {}

    bool flushesStateChangesAfterExecute() const override { return false; }
    /// Replies with a new state only when the parameter list or values had changed.
    void executeForInstance(PluginInstance& instance) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& input) override;

protected:
    const char* getName() const override { return "ReadyToRestartProcessing("; }
};

class UpdateHardwareChannelMappingRequest final : public TypedRequest<21, false, PluginInstanceRequest> {
public:
    explicit UpdateHardwareChannelMappingRequest(std::int32_t instanceId = 0, std::int32_t inputLeft = 0,
                                                 std::int32_t inputRight = 0)
        : TypedRequest(instanceId), mInputLeft(inputLeft), mInputRight(inputRight)
    {
    }

    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    void executeForInstance(PluginInstance& instance) override;
    base::core::String toString() const override;

private:
    std::int32_t mInputLeft;
    std::int32_t mInputRight;
};

/// The menu the engine answers a plug-in's context-menu notification with. It does not wait for the main thread:
/// that thread is the one waiting for the menu.
class CreatedContextMenuRequest final : public TypedRequest<22, false, PluginInstanceRequest> {
public:
    explicit CreatedContextMenuRequest(std::int32_t instanceId = 0,
                                       base::core::SmartPtr<ContextMenuInfo> menu = nullptr);
    ~CreatedContextMenuRequest() override;

    /// Hands the menu to the waiting main thread, from the delivering thread.
    void performOnMainThread(PluginHost& host) override;
    /// Reads the items one by one, however many the count claims.
    void readFields(base::core::InputStream& input) override;
    void writeFields(base::core::OutputStream& output) const override;
    base::core::String toString() const override { return "CreatedContextMenuRequest"; }

    const base::core::SmartPtr<ContextMenuInfo>& getMenu() const noexcept { return mMenu; }

private:
    base::core::SmartPtr<ContextMenuInfo> mMenu;
};

class InvokeDebugActionPluginRequest final : public TypedRequest<23, false, PluginInstanceTextRequest> {
public:
    explicit InvokeDebugActionPluginRequest(std::int32_t instanceId = 0, const base::core::String& name = {})
        : TypedRequest(instanceId, name)
    {
    }

    void executeForInstance(PluginInstance& instance) override;

protected:
    const char* getName() const override { return "InvokeDebugAction("; }
};

} // namespace pluginhost

// pluginhost/PluginHostReply.h — the answers of a plug-in host to the requests that expect one. A reply's type
// is implied by its request, so no type travels: the host writes the body, and on the engine side the request
// reads it back with the reader of its reply class (a stream constructor, with what the request itself knows).
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace base::core {
class InputStream;
class OutputStream;
class StringBuilder;
} // namespace base::core

namespace pluginhost {

class PluginInstanceState;
class PluginIOState;
class PluginParameterInfo;

class PluginHostReply : public base::core::Object {
public:
    static constexpr std::int32_t CREATE_PLUGIN_INSTANCE = 0;
    static constexpr std::int32_t SAVE_PRESET = 1;
    static constexpr std::int32_t LOAD_PRESET = 2;
    static constexpr std::int32_t READY_TO_RESTART_PROCESSING = 3;
    static constexpr std::int32_t COMPUTE_PARAMETER_TEXT_FROM_NORMALIZED_VALUE = 4;
    static constexpr std::int32_t COMPUTE_PARAMETER_NORMALIZED_VALUE_FROM_TEXT = 5;
    static constexpr std::int32_t PLUGIN_UNLOADED = 6;

    explicit PluginHostReply(std::int32_t instanceId) noexcept : mInstanceId(instanceId) {}

    /// Reads the body of a reply of the type, as the request that expects it does, filling in what the request
    /// knows itself (its instance id, a preset's path). The stream's exceptions for a short or malformed body.
    static base::core::SmartPtr<PluginHostReply> read(std::int32_t type, base::core::InputStream& input,
                                                      std::int32_t instanceId, const base::core::String& presetPath);

    virtual std::int32_t getType() const = 0;
    /// Writes the body.
    virtual void write(base::core::OutputStream& output) const = 0;

    std::int32_t getInstanceId() const noexcept { return mInstanceId; }

protected:
    std::int32_t mInstanceId;
};

class CreatePluginInstanceReply final : public PluginHostReply {
public:
    CreatePluginInstanceReply(std::int32_t instanceId, std::int32_t latency, bool hasEditor,
                              base::core::SmartPtr<PluginInstanceState> state,
                              base::core::SmartPtr<PluginIOState> ioState);
    explicit CreatePluginInstanceReply(base::core::InputStream& input);
    ~CreatePluginInstanceReply() override;

    std::int32_t getType() const override { return CREATE_PLUGIN_INSTANCE; }
    void write(base::core::OutputStream& output) const override;
    base::core::String toString() const override { return "CreatePluginInstanceReply"; }

    std::int32_t getLatency() const noexcept { return mLatency; }
    bool hasEditor() const noexcept { return mHasEditor; }
    const base::core::SmartPtr<PluginInstanceState>& getState() const noexcept { return mState; }
    const base::core::SmartPtr<PluginIOState>& getIOState() const noexcept { return mIOState; }

private:
    std::int32_t mLatency = 0;
    bool mHasEditor = false;
    base::core::SmartPtr<PluginInstanceState> mState;
    base::core::SmartPtr<PluginIOState> mIOState;
};

/// The two preset replies: an empty body; the engine side fills them from the request.
class PresetReply : public PluginHostReply {
public:
    PresetReply(std::int32_t instanceId, const base::core::String& presetPath)
        : PluginHostReply(instanceId), mPresetPath(presetPath)
    {
    }

    void write(base::core::OutputStream&) const override {}

    const base::core::String& getPresetPath() const noexcept { return mPresetPath; }

private:
    base::core::String mPresetPath;
};

class SavePresetReply final : public PresetReply {
public:
    using PresetReply::PresetReply;
    std::int32_t getType() const override { return SAVE_PRESET; }
    base::core::String toString() const override { return "SavePresetReply"; }
};

class LoadPresetReply final : public PresetReply {
public:
    using PresetReply::PresetReply;
    std::int32_t getType() const override { return LOAD_PRESET; }
    base::core::String toString() const override { return "LoadPresetReply"; }
};

class ReadyToRestartProcessingReply final : public PluginHostReply {
public:
    /// state may be null: the parameters did not change.
    ReadyToRestartProcessingReply(std::int32_t instanceId, base::core::SmartPtr<PluginInstanceState> state,
                                  base::core::SmartPtr<PluginIOState> ioState);
    ReadyToRestartProcessingReply(base::core::InputStream& input, std::int32_t instanceId);
    ~ReadyToRestartProcessingReply() override;

    std::int32_t getType() const override { return READY_TO_RESTART_PROCESSING; }
    void write(base::core::OutputStream& output) const override;
    base::core::String toString() const override { return "ReadyToRestartProcessing"; }

    /// Null when the parameters did not change.
    const base::core::SmartPtr<PluginInstanceState>& getState() const noexcept { return mState; }
    const base::core::SmartPtr<PluginIOState>& getIOState() const noexcept { return mIOState; }

private:
    base::core::SmartPtr<PluginInstanceState> mState;
    base::core::SmartPtr<PluginIOState> mIOState;
};

/// A reply about one parameter, which it names by plug-in index, list position and parameter id.
class ParameterRelatedReply : public PluginHostReply {
public:
    ParameterRelatedReply(std::int32_t instanceId, const PluginParameterInfo& parameter);
    /// Reads the three identifying int32.
    ParameterRelatedReply(base::core::InputStream& input, std::int32_t instanceId);

    /// The name in its text.
    virtual const char* getName() const = 0;
    /// Appends ", " and the value.
    virtual void appendValueText(base::core::StringBuilder& text) const = 0;

    void write(base::core::OutputStream& output) const override;
    base::core::String toString() const override;

    std::int32_t getPluginIndex() const noexcept { return mPluginIndex; }
    std::int32_t getListPosition() const noexcept { return mListPosition; }
    std::int32_t getParameterId() const noexcept { return mParameterId; }

private:
    std::int32_t mPluginIndex;
    std::int32_t mListPosition;
    std::int32_t mParameterId;
};

class ComputeParameterTextFromNormalizedValueReply final : public ParameterRelatedReply {
public:
    ComputeParameterTextFromNormalizedValueReply(std::int32_t instanceId, const PluginParameterInfo& parameter,
                                                 const base::core::String& text);
    ComputeParameterTextFromNormalizedValueReply(base::core::InputStream& input, std::int32_t instanceId);

    std::int32_t getType() const override { return COMPUTE_PARAMETER_TEXT_FROM_NORMALIZED_VALUE; }
    const char* getName() const override { return "ComputeParameterTextFromNormalizedValue"; }
    void appendValueText(base::core::StringBuilder& text) const override;
    void write(base::core::OutputStream& output) const override;

    const base::core::String& getText() const noexcept { return mText; }

private:
    base::core::String mText;
};

class ComputeParameterNormalizedValueFromTextReply final : public ParameterRelatedReply {
public:
    ComputeParameterNormalizedValueFromTextReply(std::int32_t instanceId, const PluginParameterInfo& parameter,
                                                 double normalizedValue);
    ComputeParameterNormalizedValueFromTextReply(base::core::InputStream& input, std::int32_t instanceId);

    std::int32_t getType() const override { return COMPUTE_PARAMETER_NORMALIZED_VALUE_FROM_TEXT; }
    const char* getName() const override { return "ComputeParameterNormalizedValueFromText"; }
    void appendValueText(base::core::StringBuilder& text) const override;
    void write(base::core::OutputStream& output) const override;

    double getNormalizedValue() const noexcept { return mNormalizedValue; }

private:
    double mNormalizedValue;
};

class PluginUnloadedReply final : public PluginHostReply {
public:
    using PluginHostReply::PluginHostReply;
    std::int32_t getType() const override { return PLUGIN_UNLOADED; }
    void write(base::core::OutputStream&) const override {}
    base::core::String toString() const override { return "PluginUnloaded"; }
};

} // namespace pluginhost

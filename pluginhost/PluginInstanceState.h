// pluginhost/PluginInstanceState.h — the snapshot of what the engine's document needs to know of a plug-in
// instance besides its audio IO: every parameter with its description, value and display text, the values of
// parameters the plug-in does not publish, the program names, the names of MIDI keys and two capabilities.
// Captured on the host's main thread, carried in replies and notifications, read back on the engine side;
// read-only once built.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginInstance;
class PluginParameterInfo;

class PluginParameterState : public base::core::Object {
public:
    PluginParameterState(double normalizedValue, const base::core::String& displayText,
                         base::core::SmartPtr<PluginParameterInfo> info);
    ~PluginParameterState() override;

    double getNormalizedValue() const noexcept { return mNormalizedValue; }
    const base::core::String& getDisplayText() const noexcept { return mDisplayText; }
    const PluginParameterInfo& getInfo() const noexcept { return *mInfo; }

private:
    double mNormalizedValue;
    base::core::String mDisplayText;
    base::core::SmartPtr<PluginParameterInfo> mInfo;
};

/// Values of parameters outside the published list, by the plug-in's own parameter index.
class NotAutomatableParameterValues : public base::core::Object {
public:
    struct Value {
        std::int32_t pluginIndex;
        float value;
    };

    NotAutomatableParameterValues() = default;
    explicit NotAutomatableParameterValues(std::vector<Value> values) : mValues(std::move(values)) {}

    const std::vector<Value>& getValues() const noexcept { return mValues; }
    std::vector<Value>& getValues() noexcept { return mValues; }

private:
    std::vector<Value> mValues;
};

class Program : public base::core::Object {
public:
    explicit Program(const base::core::String& name) : mName(name) {}
    const base::core::String& getName() const noexcept { return mName; }

private:
    base::core::String mName;
};

class PluginInstanceState : public base::core::Object {
public:
    static constexpr std::int32_t CHANNELS = 16;
    static constexpr std::int32_t KEYS = 128;
    static constexpr std::int32_t KEY_NAMES = CHANNELS * KEYS;

    /// Captures the instance, with its host-operation flag set meanwhile (and clear afterwards, whatever it was),
    /// so that reading values queues no parameter notifications. Host main thread; the plug-in's exceptions
    /// propagate.
    explicit PluginInstanceState(PluginInstance& instance);
    /// EOSException when the stream ends inside the state; IOException "Unexpected value for bool".
    explicit PluginInstanceState(base::core::InputStream& input);
    ~PluginInstanceState() override;

    void write(base::core::OutputStream& output) const;

    const std::vector<base::core::SmartPtr<PluginParameterState>>& getParameterStates() const noexcept
    {
        return mParameterStates;
    }
    /// Null when the plug-in reported none.
    const NotAutomatableParameterValues* getNotAutomatableParameterValues() const noexcept
    {
        return mNotAutomatableValues.get();
    }
    const std::vector<base::core::SmartPtr<Program>>& getPrograms() const noexcept { return mPrograms; }
    /// Empty where the plug-in names no key; channel 0..15, key 0..127.
    const base::core::String& getKeyName(std::int32_t channel, std::int32_t key) const noexcept
    {
        return mKeyNames[channel * KEYS + key];
    }
    bool hasKeyNames() const noexcept { return mHasKeyNames; }
    bool supportsMpe() const noexcept { return mSupportsMpe; }
    bool supportsNoteExpressions() const noexcept { return mSupportsNoteExpressions; }

private:
    std::vector<base::core::SmartPtr<PluginParameterState>> mParameterStates;
    base::core::SmartPtr<NotAutomatableParameterValues> mNotAutomatableValues;
    std::vector<base::core::SmartPtr<Program>> mPrograms;
    /// Channel-major, inside the object: one allocation for the whole state.
    base::core::String mKeyNames[KEY_NAMES];
    bool mHasKeyNames = false;
    bool mSupportsMpe = false;
    bool mSupportsNoteExpressions = false;
};

} // namespace pluginhost

/*
 * Captures a plug-in instance into a snapshot and carries that snapshot over a byte stream. One
 * constructor queries the live instance, write puts the result on a stream, and the other
 * constructor rebuilds the state from it. The stream holds no field tags, so write and the reading
 * constructor must handle the same fields in the same order. The unpublished values and the key
 * names are optional, each preceded by a bool that tells whether they follow.
 */
#include "pluginhost/PluginInstanceState.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginParameterInfo.h"

namespace pluginhost {

// The info must not be null, as getInfo dereferences it without a check.
PluginParameterState::PluginParameterState(double normalizedValue, const base::core::String& displayText,
                                           base::core::SmartPtr<PluginParameterInfo> info)
    : mNormalizedValue(normalizedValue), mDisplayText(displayText), mInfo(std::move(info))
{
}

PluginParameterState::~PluginParameterState() = default;

namespace {

/// Sets the instance's host-operation flag for the capture and clears it afterwards, also when the plug-in throws.
class HostOperationScope {
public:
    explicit HostOperationScope(PluginInstance& instance) : mInstance(instance)
    {
        mInstance.setHostOperationInProgress(true);
    }
    ~HostOperationScope() { mInstance.setHostOperationInProgress(false); }
    HostOperationScope(const HostOperationScope&) = delete;
    HostOperationScope& operator=(const HostOperationScope&) = delete;

private:
    PluginInstance& mInstance;
};

} // namespace

PluginInstanceState::PluginInstanceState(PluginInstance& instance)
{
    // Stands ahead of the first query so that the flag covers all of them.
    const HostOperationScope scope(instance);
    for (const auto& info : instance.getParameterList()) {
        const double value = instance.getParameterNormalizedValue(*info);
        mParameterStates.push_back(new PluginParameterState(value, instance.getParameterDisplay(*info), info));
    }
    // May be null, which write records as a single false.
    mNotAutomatableValues = instance.collectNotAutomatableParameterValues();
    const std::int32_t programCount = instance.getProgramCount();
    for (std::int32_t program = 0; program < programCount; ++program) {
        mPrograms.push_back(new Program(instance.getProgramName(program)));
    }
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        for (std::int32_t key = 0; key < KEYS; ++key) {
            base::core::String name = instance.getKeyNames(channel, key);
            if (!name.isEmpty()) {
                // Channel 2, key 60 lands at 2 * 128 + 60 = 316, the slot that getKeyName
                // computes.
                mKeyNames[channel * KEYS + key] = std::move(name);
                // One name is enough; when none is found the flag stays false and write leaves out
                // all 2,048 strings.
                mHasKeyNames = true;
            }
        }
    }
    mSupportsMpe = instance.supportsMpe();
    mSupportsNoteExpressions = instance.supportsNoteExpressions();
}

PluginInstanceState::PluginInstanceState(base::core::InputStream& input)
{
    readCounted(input, [&] {
        // Value and text go into locals first: the evaluation order of function arguments is
        // unspecified, while the stream holds value, text, info.
        const double value = input.readDouble();
        const base::core::String text = input.readString();
        mParameterStates.push_back(new PluginParameterState(value, text, new PluginParameterInfo(input)));
    });
    if (input.readBool()) {
        // Created even when the count is 0, so an empty list stays distinct from null.
        mNotAutomatableValues = new NotAutomatableParameterValues();
        auto& values = mNotAutomatableValues->getValues();
        readCounted(input, [&] {
            const std::int32_t pluginIndex = input.readInt32();
            values.push_back({pluginIndex, input.readFloat()});
        });
    }
    readCounted(input, [&] { mPrograms.push_back(new Program(input.readString())); });
    mHasKeyNames = input.readBool();
    if (mHasKeyNames) {
        // Goes through the array in index order, as write does; unnamed keys are on the stream
        // too, as empty strings.
        for (auto& name : mKeyNames) {
            name = input.readString();
        }
    }
    mSupportsMpe = input.readBool();
    mSupportsNoteExpressions = input.readBool();
}

PluginInstanceState::~PluginInstanceState() = default;

void PluginInstanceState::write(base::core::OutputStream& output) const
{
    // The count goes first, as the reader has no other mark for the end of the list.
    output.writeInt32(static_cast<std::int32_t>(mParameterStates.size()));
    for (const auto& state : mParameterStates) {
        output.writeDouble(state->getNormalizedValue());
        output.writeString(state->getDisplayText());
        state->getInfo().write(output);
    }
    output.writeBool(mNotAutomatableValues != nullptr);
    if (mNotAutomatableValues) {
        const auto& values = mNotAutomatableValues->getValues();
        output.writeInt32(static_cast<std::int32_t>(values.size()));
        for (const auto& value : values) {
            output.writeInt32(value.pluginIndex);
            output.writeFloat(value.value);
        }
    }
    output.writeInt32(static_cast<std::int32_t>(mPrograms.size()));
    for (const auto& program : mPrograms) {
        output.writeString(program->getName());
    }
    output.writeBool(mHasKeyNames);
    if (mHasKeyNames) {
        for (const auto& name : mKeyNames) {
            output.writeString(name);
        }
    }
    output.writeBool(mSupportsMpe);
    output.writeBool(mSupportsNoteExpressions);
}

} // namespace pluginhost

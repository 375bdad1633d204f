/*
 * Turns plug-in host replies into stream bodies and back. PluginHostReply::read picks the class
 * from a type the caller supplies, and that class's stream constructor takes its fields in the
 * order in which its write puts them. Nothing in the stream marks a field, so a change on one side
 * needs the same change on the other. A reply with no body is rebuilt from the caller's values
 * alone, with the stream untouched.
 */
#include "pluginhost/PluginHostReply.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"

namespace pluginhost {

// A type uses only the arguments it needs: presetPath matters to the two preset types, and
// instanceId is ignored for a creation reply, whose body carries the id itself.
base::core::SmartPtr<PluginHostReply> PluginHostReply::read(std::int32_t type, base::core::InputStream& input,
                                                            std::int32_t instanceId,
                                                            const base::core::String& presetPath)
{
    switch (type) {
    case CREATE_PLUGIN_INSTANCE:
        return new CreatePluginInstanceReply(input);
    case SAVE_PRESET:
        return new SavePresetReply(instanceId, presetPath);
    case LOAD_PRESET:
        return new LoadPresetReply(instanceId, presetPath);
    case READY_TO_RESTART_PROCESSING:
        return new ReadyToRestartProcessingReply(input, instanceId);
    case COMPUTE_PARAMETER_TEXT_FROM_NORMALIZED_VALUE:
        return new ComputeParameterTextFromNormalizedValueReply(input, instanceId);
    case COMPUTE_PARAMETER_NORMALIZED_VALUE_FROM_TEXT:
        return new ComputeParameterNormalizedValueFromTextReply(input, instanceId);
    case PLUGIN_UNLOADED:
        return new PluginUnloadedReply(instanceId);
    default:
        // The length of an unknown body can't be told, so reading stops here with nothing taken
        // from the stream.
        throw base::core::IOException(
            base::core::String("Unknown plug-in host reply type ") + base::core::String::valueOf(type));
    }
}

// write dereferences both pointers, so a reply that is to be sent needs both set.
CreatePluginInstanceReply::CreatePluginInstanceReply(std::int32_t instanceId, std::int32_t latency, bool hasEditor,
                                                     base::core::SmartPtr<PluginInstanceState> state,
                                                     base::core::SmartPtr<PluginIOState> ioState)
    : PluginHostReply(instanceId), mLatency(latency), mHasEditor(hasEditor), mState(std::move(state)),
      mIOState(std::move(ioState))
{
}

// The id is read in the base initialiser, ahead of the constructor's body, which matches its first
// place in write.
CreatePluginInstanceReply::CreatePluginInstanceReply(base::core::InputStream& input)
    : PluginHostReply(input.readInt32())
{
    mLatency = input.readInt32();
    mHasEditor = input.readBool();
    // Each state object reads its own part, so this one must end exactly where the IO state
    // begins.
    mState = new PluginInstanceState(input);
    mIOState = new PluginIOState(input);
}

CreatePluginInstanceReply::~CreatePluginInstanceReply() = default;

void CreatePluginInstanceReply::write(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(mLatency);
    output.writeBool(mHasEditor);
    mState->write(output);
    mIOState->write(output);
}

ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(std::int32_t instanceId,
                                                             base::core::SmartPtr<PluginInstanceState> state,
                                                             base::core::SmartPtr<PluginIOState> ioState)
    : PluginHostReply(instanceId), mState(std::move(state)), mIOState(std::move(ioState))
{
}

ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(base::core::InputStream& input,
                                                             std::int32_t instanceId)
    : PluginHostReply(instanceId)
{
    // False means that no instance state follows and the IO state comes next; mState then stays
    // null.
    if (input.readBool()) {
        mState = new PluginInstanceState(input);
    }
    mIOState = new PluginIOState(input);
}

ReadyToRestartProcessingReply::~ReadyToRestartProcessingReply() = default;

void ReadyToRestartProcessingReply::write(base::core::OutputStream& output) const
{
    // The flag lets a null state travel: a null one gives false and the IO state, a set one gives
    // true, the state and the IO state. The IO state has no such flag and must be set.
    output.writeBool(mState != nullptr);
    if (mState) {
        mState->write(output);
    }
    mIOState->write(output);
}

// Copies the three values, so the reply does not refer to the parameter afterwards. The id is held
// as a signed int32, the type that write sends: 4294967295 would show as -1.
ParameterRelatedReply::ParameterRelatedReply(std::int32_t instanceId, const PluginParameterInfo& parameter)
    : PluginHostReply(instanceId), mPluginIndex(parameter.getPluginIndex()),
      mListPosition(parameter.getListPosition()), mParameterId(static_cast<std::int32_t>(parameter.getId()))
{
}

ParameterRelatedReply::ParameterRelatedReply(base::core::InputStream& input, std::int32_t instanceId)
    : PluginHostReply(instanceId)
{
    mPluginIndex = input.readInt32();
    mListPosition = input.readInt32();
    mParameterId = input.readInt32();
}

// Subclasses call this before writing their value, because their stream constructors run this
// class's reading constructor first.
void ParameterRelatedReply::write(base::core::OutputStream& output) const
{
    output.writeInt32(mPluginIndex);
    output.writeInt32(mListPosition);
    output.writeInt32(mParameterId);
}

// Puts the subclass's name and value around the shared numbers: instance 3, plug-in index 0, list
// position 5, parameter id 12 and the text 50% give ComputeParameterTextFromNormalizedValue(3, 0,
// 5, 12, 50%).
base::core::String ParameterRelatedReply::toString() const
{
    base::core::StringBuilder text;
    text.append(getName());
    text.append("(");
    text.append(base::core::String::valueOf(mInstanceId));
    for (const std::int32_t field : {mPluginIndex, mListPosition, mParameterId}) {
        text.append(", ");
        text.append(base::core::String::valueOf(field));
    }
    appendValueText(text);
    text.append(")");
    return text.toString();
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(
    std::int32_t instanceId, const PluginParameterInfo& parameter, const base::core::String& text)
    : ParameterRelatedReply(instanceId, parameter), mText(text)
{
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(
    base::core::InputStream& input, std::int32_t instanceId)
    : ParameterRelatedReply(input, instanceId), mText(input.readString())
{
}

void ComputeParameterTextFromNormalizedValueReply::appendValueText(base::core::StringBuilder& text) const
{
    text.append(", ");
    text.append(mText);
}

void ComputeParameterTextFromNormalizedValueReply::write(base::core::OutputStream& output) const
{
    ParameterRelatedReply::write(output);
    output.writeString(mText);
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(
    std::int32_t instanceId, const PluginParameterInfo& parameter, double normalizedValue)
    : ParameterRelatedReply(instanceId, parameter), mNormalizedValue(normalizedValue)
{
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(
    base::core::InputStream& input, std::int32_t instanceId)
    : ParameterRelatedReply(input, instanceId), mNormalizedValue(input.readDouble())
{
}

// Only this text form goes through appendDecimal; write sends the double itself.
void ComputeParameterNormalizedValueFromTextReply::appendValueText(base::core::StringBuilder& text) const
{
    text.append(", ");
    appendDecimal(text, mNormalizedValue);
}

void ComputeParameterNormalizedValueFromTextReply::write(base::core::OutputStream& output) const
{
    ParameterRelatedReply::write(output);
    output.writeDouble(mNormalizedValue);
}

} // namespace pluginhost

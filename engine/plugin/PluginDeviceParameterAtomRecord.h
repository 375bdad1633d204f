// engine/plugin/PluginDeviceParameterAtomRecord.h — what the VST 2 and VST 3 parameter atoms do alike over their
// generated bases: a gui value reaches the node with whether it is a preset's or the plug-in's own (message 2, also
// when unchanged), the node's reports go to the front end (automation playback, unless the parameter is obsolete;
// an engine value with the controller mappings that set it, then stored without a message back), the node's
// processor is the parameter's empty one, and the front end's requests for a value's text, a text's value and the
// parameter's context menu go on to the plug-in host. The bodies are the non-template functions below, shared by
// both leaves.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/PluginDeviceParameterAtom.h"

#include <cstdint>
#include <vector>

namespace engine {
class Arguments;
class ProcessorCreatorSingletonBase;
} // namespace engine

namespace kst::core {

/// The gui value message to the node: {double value, bool preset or plug-in's own, bool the plug-in's value}.
inline constexpr std::uint32_t PARAMETER_GUI_VALUE_MESSAGE = 2;

/// Stores a value that differs, then sends message 2 in every case: from the plug-in outside one of its edit
/// gestures the value is the plug-in's own (both flags); otherwise the first flag says whether a preset is being
/// assigned and the second whether the value is a preset's or the plug-in's.
void setParameterGuiValue(PluginDeviceParameterAtom& atom, double value);
/// Node messages 0 and 1 of the atom; others are left to the value atom.
void reportParameterValueFromNode(PluginDeviceParameterAtom& atom, std::uint32_t messageId,
                                  const engine::Arguments* arguments);
/// Ask the plug-in of the atom's contents for the text of a normalized value, or the normalized value of a text; the
/// answer goes to the front end with requestId when the parameter is still where the request found it, an error
/// only to the error stream. Nothing is sent without a host proxy or instance.
void askParameterText(PluginDeviceParameterAtom& atom, std::int32_t requestId, double normalizedValue);
void askParameterValue(PluginDeviceParameterAtom& atom, std::int32_t requestId, const base::core::String& text);
/// Reads the front end's menu (a malformed one, written as an error line, becomes an empty menu) and sends it to
/// the plug-in of the atom's contents; nothing is sent without a host proxy or instance.
void sendCreatedContextMenu(PluginDeviceParameterAtom& atom, const std::vector<std::uint8_t>& menuInfoData);
/// The creator of the parameter's processor, which has no ports and does nothing.
const engine::ProcessorCreatorSingletonBase* parameterProcessorCreator() noexcept;

template <typename GeneratedBase>
class PluginDeviceParameterAtomRecord : public GeneratedBase {
public:
    using GeneratedBase::GeneratedBase;

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        reportParameterValueFromNode(*this, messageId, arguments);
        GeneratedBase::handleNodeMessage(messageId, arguments);
    }
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override
    {
        return parameterProcessorCreator();
    }
    void setGuiValue(double value) override { setParameterGuiValue(*this, value); }
    /// The value as the plug-in's own, then the front end is told.
    void updateValueFromPlugin(double value) override
    {
        this->setFromPlugin(true);
        setGuiValue(value);
        this->setFromPlugin(false);
        GeneratedBase::updateValueFromPlugin(value);
    }
    void askEngineToComputeTextFromNormalizedValue(std::int32_t requestId, double normalizeValue) override
    {
        askParameterText(*this, requestId, normalizeValue);
    }
    void askEngineToComputeNormalizedValueFromText(std::int32_t requestId, const base::core::String& value) override
    {
        askParameterValue(*this, requestId, value);
    }
    void createdContextMenu(const std::vector<std::uint8_t>& menuInfoData) override
    {
        sendCreatedContextMenu(*this, menuInfoData);
    }
};

} // namespace kst::core

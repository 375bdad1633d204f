/*
 * Carries a plug-in parameter's traffic between its atom, its node and the plug-in host. Text and
 * value conversions go out through sendParameterRequest with a pair of reply functions; a
 * successful reply is matched to its atom again by repliedAtom before the result is handed over.
 * Values set on the atom are stored and then sent to the node with two flags telling where they
 * came from, while values reported by the node are stored without being sent back. Context menus
 * go to the plug-in without a reply handler.
 */
#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginDeviceReplies.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/PluginDeviceContents.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginHostReply.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <cstddef>
#include <utility>

namespace kst::core {

namespace {

void writeError(const char* what, const base::core::String& message)
{
    base::core::System::getErrorStream()->println(base::core::String(what) + message);
}

/// The atom a reply is for: the one at the list position the host names, while it still stands for the plug-in
/// parameter the reply names. Null for a position outside the list: the position comes from the host.
template <typename Reply>
std::pair<PluginDeviceParameterAtom*, const Reply*> repliedAtom(PluginDeviceContents& contents,
                                                                 const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    const auto* typed = dynamic_cast<const Reply*>(reply.get());
    // A reply of another type gives null for both halves of the pair, so callers need to test only
    // the atom: when it is set, the typed reply is too.
    if (typed == nullptr || typed->getListPosition() < 0 ||
        static_cast<std::size_t>(typed->getListPosition()) >= contents.getParametersCount()) {
        return {nullptr, typed};
    }
    auto* atom = dynamic_cast<PluginDeviceParameterAtom*>(
        contents.getParametersItem(static_cast<std::size_t>(typed->getListPosition())));
    // The list may have changed while the request was under way. If the reply names position 3 and
    // plug-in index 12 but position 3 now holds index 15, the result is dropped instead of
    // reaching the wrong parameter.
    return {atom != nullptr && atom->getPluginParamIndex() == typed->getPluginIndex() ? atom : nullptr, typed};
}

void onTextComputed(PluginDeviceContents& contents, std::int32_t requestId,
                    const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    const auto [atom, text] = repliedAtom<pluginhost::ComputeParameterTextFromNormalizedValueReply>(contents, reply);
    if (atom != nullptr) {
        atom->engineComputedTextFromNormalizedValue(requestId, text->getText());
    }
}

// A failure is only written to the error stream; the atom is not called for the request id.
void onTextFailed(PluginDeviceContents&, std::int32_t, const base::core::String& message)
{
    writeError("Could not compute parameter text from normalized value: ", message);
}

void onValueComputed(PluginDeviceContents& contents, std::int32_t requestId,
                     const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    const auto [atom, value] = repliedAtom<pluginhost::ComputeParameterNormalizedValueFromTextReply>(contents, reply);
    if (atom != nullptr) {
        atom->engineComputedNormalizedValueFromText(requestId, value->getNormalizedValue());
    }
}

void onValueFailed(PluginDeviceContents&, std::int32_t, const base::core::String& message)
{
    writeError("Could not compute parameter normalized value from text: ", message);
}

/// Sends a request of the atom's parameter to the plug-in of its contents, with a reply handler for the contents;
/// nothing without a host proxy or an instance.
template <typename Send>
void sendParameterRequest(PluginDeviceParameterAtom& atom, std::int32_t requestId,
                          PluginDeviceContentsAsyncReplyHandler::Success onSuccess,
                          PluginDeviceContentsAsyncReplyHandler::Failure onFailure, Send send)
{
    // The contents are looked up through the owner at each request, so an atom that is not inside
    // a plug-in device sends nothing and gets no reply.
    auto* contents = dynamic_cast<PluginDeviceContents*>(atom.getOwner());
    if (contents == nullptr) {
        return;
    }
    PluginDeviceHost::sendIgnoringHostFailure(*contents, [&](pluginhost::PluginHostProxy& proxy, std::int32_t instance) {
        // The handler is created inside the callback, so none is allocated when there is no
        // instance to ask. It refers to the contents and not to the atom, which is why the reply
        // has to find the atom anew.
        send(proxy, instance, new PluginDeviceContentsAsyncReplyHandler(*contents, requestId, onSuccess, onFailure));
    });
}

} // namespace

void askParameterText(PluginDeviceParameterAtom& atom, std::int32_t requestId, double normalizedValue)
{
    sendParameterRequest(atom, requestId, &onTextComputed, &onTextFailed,
                         [&](pluginhost::PluginHostProxy& proxy, std::int32_t instance, auto* handler) {
                             // The index sent here is what repliedAtom later compares with the
                             // atom's, so both must come from getPluginParamIndex.
                             proxy.computeParameterTextFromNormalizedValue(instance, atom.getPluginParamIndex(),
                                                                           normalizedValue, handler);
                         });
}

void askParameterValue(PluginDeviceParameterAtom& atom, std::int32_t requestId, const base::core::String& text)
{
    sendParameterRequest(atom, requestId, &onValueComputed, &onValueFailed,
                         [&](pluginhost::PluginHostProxy& proxy, std::int32_t instance, auto* handler) {
                             proxy.computeParameterNormalizedValueFromText(instance, atom.getPluginParamIndex(), text,
                                                                           handler);
                         });
}

void setParameterGuiValue(PluginDeviceParameterAtom& atom, double value)
{
    // The qualified call runs the base setter directly, whatever a derived class overrides, so
    // storing the value cannot lead back into this function.
    atom.PluginDeviceParameterAtomBase::setGuiValue(value);
    bool presetOrOwn = true;
    bool pluginsValue = true;
    // A value from the plug-in outside a gesture keeps both flags true. A user's value gives false
    // and false, a preset's true and true. A value from the plug-in during its gesture gives false
    // and true: it counts like a user's for automation recording, yet the node still recognises it
    // as the plug-in's.
    if (!atom.isFromPlugin() || atom.isEditedByPlugin()) {
        presetOrOwn = gIsAssigningPluginPreset.load(std::memory_order_relaxed);   // written by publishSetting
        pluginsValue = presetOrOwn || atom.isFromPlugin();
    }
    sendToNodeIfAny(atom, PARAMETER_GUI_VALUE_MESSAGE, [&](engine::Arguments& arguments) {
        // The order is fixed by the node's handler, which reads the double at position 0 and the
        // plug-in flag at position 2.
        arguments.addDouble(value);
        arguments.addBool(presetOrOwn);
        arguments.addBool(pluginsValue);
    });
}

void reportParameterValueFromNode(PluginDeviceParameterAtom& atom, std::uint32_t messageId,
                                  const engine::Arguments* arguments)
{
    // A report without a leading double is ignored, as is a message id other than the two below.
    if (!hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
        return;
    }
    const double value = arguments->getDouble(0);
    if (messageId == ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE) {
        // Playback values still on their way when the parameter became obsolete are dropped.
        if (!atom.getIsObsolete()) {
            atom.setValueFromAutomationPlayback(value);
        }
    } else if (messageId == ValueAtomNode::ENGINE_VALUE_MESSAGE) {
        // The document value is set together with the hardware control mappings read from the same
        // message, so the arguments must still be intact here.
        atom.setDocumentValueFromEngine(value, ValueAtom::hardwareControlMappingsOf(*arguments, atom));
        // The node has the value already: stored only.
        atom.PluginDeviceParameterAtomBase::setGuiValue(value);
    }
}

void sendCreatedContextMenu(PluginDeviceParameterAtom& atom, const std::vector<std::uint8_t>& menuInfoData)
{
    base::core::SmartPtr<pluginhost::ContextMenuInfo> menu;
    try {
        base::core::MemoryInputStream input(menuInfoData.data(), menuInfoData.size());
        menu = new pluginhost::ContextMenuInfo(input);
    } catch (const base::core::IOException& error) {
        writeError("Could not read context menu info from application: ", error.getMessage());
        // Unreadable data becomes an empty menu, so the plug-in is still answered. Only
        // IOException is caught; other exceptions pass to the caller.
        menu = new pluginhost::ContextMenuInfo(pluginhost::ContextMenuInfo::Items{});
    }
    if (auto* contents = dynamic_cast<PluginDeviceContents*>(atom.getOwner())) {
        PluginDeviceHost::sendIgnoringHostFailure(*contents, [&](pluginhost::PluginHostProxy& proxy, std::int32_t instance) {
            proxy.createdContextMenu(instance, menu);
        });
    }
}

const engine::ProcessorCreatorSingletonBase* parameterProcessorCreator() noexcept
{
    // One shared creator serves every parameter atom; the pointer refers to the singleton, so the
    // caller must not delete it.
    return &engine::ProcessorCreatorSingleton<PluginDeviceParameterAtomProcessor>::instance();
}

} // namespace kst::core

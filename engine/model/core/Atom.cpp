/*
 * Keeps an atom's node in step with the atom's settings. A change of channel count, oversampling
 * or polyphony resends everything in one order: the voice count, newly created processors where
 * the atom needs them, then the extra settings. A voice-count check resends only if the count
 * differs from the one last sent. Without a node, nothing is sent.
 */
#include "engine/model/core/Atom.h"
#include "engine/model/core/Port.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kst::core {

namespace {

template <class Count, class Item>
PortKinds portKindsOf(Count count, Item item)
{
    std::vector<std::int32_t> kinds(count());
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        const auto* port = dynamic_cast<const Port*>(item(index));
        // An item that is null or not a Port still takes its place as a generic signal, so the
        // kinds keep the ports' indices.
        kinds[index] = port != nullptr ? port->getPortKindCode() : Port::GENERIC_SIGNAL_KIND;
    }
    return {kinds.data(), static_cast<std::uint32_t>(kinds.size())};
}

} // namespace

void Atom::setChannelCount(const orrery::core::EnumValue* value)
{
    AtomBase::setChannelCount(value);
    if (getNode() != nullptr) {
        sendSettingsToNode();
    }
}

void Atom::setOversampling(const orrery::core::EnumValue* value)
{
    // The base class stores the value first, because the processor description built during the
    // send reads it back through getOversampling.
    AtomBase::setOversampling(value);
    if (getNode() != nullptr) {
        sendSettingsToNode();
    }
}

// The flag is not needed, since the voice count is computed afresh. Unlike sendVoiceCountToNode,
// this sends even when the count is unchanged.
void Atom::onPolyphonyChanged(bool)
{
    if (getNode() != nullptr) {
        sendSettingsToNode();
    }
}

void Atom::sendVoiceCountToNode()
{
    // With 4 sent last, a count of 4 sends nothing and a count of 8 resends everything, because
    // each processor is created with the total voice count.
    if (getNode() != nullptr && computeVoiceCount() != mLastVoiceCount) {
        sendSettingsToNode();
    }
}

EngineObjectNode* Atom::instantiateNode()
{
    // A node factory installed for the class or one above it wins; atoms with processors to run get the plain atom
    // node, and the others none until their own node exists.
    if (EngineObjectNode* node = AtomBase::instantiateNode()) {
        return node;
    }
    return getProcessorCreator() != nullptr ? new AtomNode(this) : nullptr;
}

void Atom::sendSettingsToNode()
{
    if (getNode() == nullptr) {
        return;
    }
    // Remembered here so that sendVoiceCountToNode compares with what the node was last told.
    mLastVoiceCount = computeVoiceCount();
    auto* voiceCount = new engine::Arguments;
    voiceCount->addInt32(mLastVoiceCount);
    sendMessageToNode(getNode(), VOICE_COUNT_MESSAGE, voiceCount);
    if (needsProcessors()) {
        std::unique_ptr<ProcessorDescription> description(makeProcessorDescription());
        std::unique_ptr<ProcessorList> processors(createProcessors(*description));
        // Owned here until the arguments own them, so a failed allocation frees them.
        auto* arguments = new ProcessorsArguments(description.get(), processors.get());
        description.release();
        processors.release();
        sendMessageToNode(getNode(), AbstractAtomNode::PROCESSORS_MESSAGE, arguments);
    }
    // Runs last, and also for atoms that need no processors.
    sendExtraSettingsToNode();
}

ProcessorDescription* Atom::makeProcessorDescription()
{
    auto* description = new ProcessorDescription();
    const orrery::core::EnumValue* oversampling = getOversampling();
    // No oversampling value counts as ordinal 0.
    description->oversampling = oversampling != nullptr ? oversampling->getValue() : 0;
    description->inportKinds = portKindsOf([this] { return getInPortsCount(); },
                                           [this](std::size_t index) { return getInPortsItem(index); });
    description->outportKinds = portKindsOf([this] { return getOutPortsCount(); },
                                            [this](std::size_t index) { return getOutPortsItem(index); });
    description->creator = getProcessorCreator();
    description->atom = this;
    return description;
}

ProcessorList* Atom::createProcessors(const ProcessorDescription& description)
{
    auto processors = std::make_unique<ProcessorList>();
    if (description.creator == nullptr) {
        // Without a creator the caller gets an empty list, never null.
        return processors.release();
    }
    const std::int32_t voiceCount = computeVoiceCount();
    // With 8 voices, an atom with a processor per voice gets eight, created with {8, 0} to {8, 7};
    // any other gets one, created with {8, 0}.
    const std::int32_t count = hasProcessorPerVoice() ? voiceCount : 1;
    const engine::ProcessorPortLayout layout = description.portLayout();
    // A negative count would turn into a huge size in the cast; clamped to 0 it reserves nothing,
    // and the loop does not run.
    processors->reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t voice = 0; voice < count; ++voice) {
        processors->push_back(description.creator->create(layout, {voiceCount, voice}));
    }
    return processors.release();
}

} // namespace kst::core

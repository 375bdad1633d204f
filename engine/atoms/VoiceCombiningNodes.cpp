/*
 * Brings the outports of many voices together in one outport, in two ways. VoiceCombiningAtomNode
 * passes ports and connections on to the reducer at the front of its processor list and does
 * nothing when there is none. LastVoiceAtomNode mixes nothing: its outport is a proxy that is
 * pointed at the outport of the voice started last, or at a silent source. It remembers the
 * connection of each voice, so the proxy can move when voices start, stop or are reconnected.
 */
#include "engine/atoms/VoiceCombiningNodes.h"

#include "engine/atoms/VoiceCombiningProcessors.h"

#include "engine/model/core/ComponentWithChannelCount.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/EngineObjectInterface.h"

#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>

namespace kst::common_atoms {

namespace {

// Looks at the front processor only. The static cast rests on isPolyphonicReducer(), so a
// processor may answer true only if it derives from PolyphonicReducerProcessor.
engine::PolyphonicReducerProcessor* reducerOf(const core::ProcessorList& processors) noexcept
{
    if (processors.empty() || !processors.front()->isPolyphonicReducer()) {
        return nullptr;
    }
    return static_cast<engine::PolyphonicReducerProcessor*>(processors.front());
}

} // namespace

engine::Outport* VoiceCombiningAtomNode::getOutport(std::uint32_t index)
{
    engine::PolyphonicReducerProcessor* reducer = reducerOf(getProcessors());
    return reducer != nullptr && index < reducer->getNumOutports() ? reducer->getOutport(index) : nullptr;
}

void VoiceCombiningAtomNode::connectInport(std::uint32_t port, const engine::Outport* outport)
{
    engine::PolyphonicReducerProcessor* reducer = reducerOf(getProcessors());
    // Without a reducer the count is 0 and the loop does nothing; otherwise one outport feeds this
    // port of every voice.
    const std::uint32_t voices = reducer != nullptr ? reducer->getVoiceCount() : 0;
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        connectVoiceInport(port, voice, outport);
    }
}

void VoiceCombiningAtomNode::connectVoiceInport(std::uint32_t port, std::uint32_t voice,
                                                const engine::Outport* outport)
{
    engine::PolyphonicReducerProcessor* reducer = reducerOf(getProcessors());
    if (reducer == nullptr || port >= reducer->getNumInports() || voice >= reducer->getVoiceCount()) {
        return;
    }
    engine::Inport* inport = reducer->getVoiceInport(port, voice);
    if (inport == nullptr) {
        return;
    }
    if (outport != nullptr) {
        inport->connect(outport);
    } else {
        inport->disconnect();
    }
    // Hands this node to the processor on each connection change; attachProcessor() skips a
    // reducer that is not a VoiceCombiningProcessor.
    attachProcessor(reducer);
}

void VoiceCombiningAtomNode::attachProcessor(engine::Processor* processor)
{
    if (auto* combining = dynamic_cast<VoiceCombiningProcessor*>(processor)) {
        combining->setNode(this);
    }
}

engine::ProcessableAndProcessFunc VoiceCombiningAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    const core::ProcessorList& processors = getProcessors();
    // Passes on the front processor's own function, so this node adds no step of its own. An empty
    // list gives no function.
    return processors.empty() ? engine::ProcessableAndProcessFunc{} : processors.front()->getProcessFunc();
}

std::int32_t LastVoiceAtomNode::audioPortCode(std::int32_t channels) noexcept
{
    // The code is the base-2 logarithm of the channel count: 8 channels give 3. Any other count, 0
    // included, means no port.
    switch (channels) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return NO_PORT_CODE;
    }
}

std::int32_t LastVoiceAtomNode::channelsOfOrdinal(std::int32_t ordinal) noexcept
{
    // Indexed by the enumeration's ordinal: 6 gives 8 channels and so port code 3. Ordinal 5 and
    // ordinals out of range give 0 channels, which audioPortCode() turns into no port. The bound
    // of 7 must match the table's length.
    constexpr std::int32_t CHANNELS[] = {2, 1, 1, 2, 4, 0, 8};
    return ordinal >= 0 && ordinal < 7 ? CHANNELS[ordinal] : 0;
}

LastVoiceAtomNode::LastVoiceAtomNode(core::EngineObjectInterface* object, std::int32_t portCode)
    : ComponentNode(object), mPortCode(portCode),
      mChannelCount(static_cast<std::int32_t>(engine::channelCountOfCode(portCode)))
{
    // Needs mChannelCount, which selects the silent source.
    pointAtSilence();
}

engine::Outport* LastVoiceAtomNode::getOutport(std::uint32_t index)
{
    if (index != 0 || mPortCode == NO_PORT_CODE) {
        return nullptr;
    }
    // Readers connect to a proxy that belongs to this node, so they can stay connected while its
    // target moves from voice to voice.
    return isEventCode() ? static_cast<engine::Outport*>(&mEventProxy) : &mAudioProxy;
}

void LastVoiceAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    // One outport stands for all voices, so it is followed at once, even before a voice has
    // started.
    std::fill(mVoiceOutports.begin(), mVoiceOutports.end(), outport);
    pointAt(outport);
}

void LastVoiceAtomNode::connectVoiceInport(std::uint32_t index, std::uint32_t voice, const engine::Outport* outport)
{
    if (index != 0 || voice >= MAX_VOICES) {
        return;
    }
    // Recorded for every voice, but the proxy moves only if this voice is the one followed; the
    // others wait for their turn.
    mVoiceOutports[voice] = outport;
    if (static_cast<std::int32_t>(voice) == mLastVoice) {
        pointAt(outport);
    }
}

std::uint32_t LastVoiceAtomNode::getInportKind(std::uint32_t index) const
{
    return static_cast<std::uint32_t>(index == 0 ? mPortCode : NO_PORT_CODE);
}

std::uint32_t LastVoiceAtomNode::getOutportKind(std::uint32_t index) const
{
    return getInportKind(index);
}

void LastVoiceAtomNode::refresh()
{
    ComponentNode::refresh();
    // Voices beyond the count lose their connections. The min() keeps the start of the range
    // inside the array when the count exceeds MAX_VOICES.
    std::fill(mVoiceOutports.begin() + std::min(getVoiceCount(), MAX_VOICES), mVoiceOutports.end(), nullptr);
    auto* object = getObject();
    auto* component = object != nullptr ? dynamic_cast<core::ComponentWithChannelCount*>(&object->getModelObject())
                                        : nullptr;
    // Only an audio node takes its channel count from the model; an event node keeps the port code
    // it was built with. This has to come before pointAtSilence() below, which reads the new
    // count.
    if (component != nullptr && !isEventCode()) {
        mChannelCount = channelsOfOrdinal(core::integerOf(component->getChannelCount()));
        mPortCode = audioPortCode(mChannelCount);
    }
    mLastVoice = NO_VOICE;
    pointAtSilence();
}

void LastVoiceAtomNode::setVoiceCount(std::uint32_t count)
{
    ComponentNode::setVoiceCount(count);
    std::fill(mVoiceOutports.begin() + std::min(count, MAX_VOICES), mVoiceOutports.end(), nullptr);
    // Whichever voice was followed may no longer exist. With a count of 4, for example, entries 4
    // and up have just been cleared.
    mLastVoice = NO_VOICE;
    pointAtSilence();
}

void LastVoiceAtomNode::start()
{
    setStarted(true);
    // A start without a voice number counts as voice 0, and stop() mirrors this.
    startVoice(0);
}

void LastVoiceAtomNode::stop()
{
    setStarted(false);
    stopVoice(0);
}

void LastVoiceAtomNode::startVoice(std::uint32_t voice)
{
    // Only records the voice; process() moves the proxy to its outport.
    mLastVoice = voice < MAX_VOICES ? static_cast<std::int32_t>(voice) : NO_VOICE;
    updateProcessFunc(nullptr);
}

void LastVoiceAtomNode::stopVoice(std::uint32_t voice)
{
    // The end of a voice that is not followed changes nothing that is heard.
    if (static_cast<std::int32_t>(voice) != mLastVoice) {
        return;
    }
    pointAtSilence();
    if (const core::VoiceTable* table = getVoiceTable()) {
        const std::uint32_t* inUse = table->getActiveVoices();
        // Searches the active list from its end for a voice to take over. The stopping voice may
        // still be listed and is skipped: with 2, 5, 7 listed and 7 stopping, 5 is tried first,
        // then 2. The decrement inside the condition lets the unsigned index end at 0, and an
        // empty list skips the body.
        for (std::uint32_t k = table->getActiveCount(); k-- > 0;) {
            if (inUse[k] != voice && table->isActive(inUse[k])) {
                startVoice(inUse[k]);
                return;
            }
        }
    }
    mLastVoice = NO_VOICE;
    updateProcessFunc(nullptr);
}

engine::ProcessableAndProcessFunc LastVoiceAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &LastVoiceAtomNode::process);
}

void LastVoiceAtomNode::process(const engine::Context*)
{
    // Looks the outport up again on each run; a voice without a connection leads to silence
    // through pointAt().
    if (mLastVoice != NO_VOICE) {
        pointAt(mVoiceOutports[static_cast<std::size_t>(mLastVoice)]);
    }
}

void LastVoiceAtomNode::pointAtSilence() noexcept
{
    // Only 1, 2, 4 and 8 channels have a silent source; a node without a port follows nothing.
    const auto channels = static_cast<std::uint32_t>(mChannelCount);
    const bool silent = channels == 1 || channels == 2 || channels == 4 || channels == 8;
    // Both proxies are reset whatever the port's kind, so neither keeps an old target.
    mAudioProxy.setNext(silent ? engine::AudioOutport::getSilentOutport(channels) : nullptr);
    mEventProxy.setNext(engine::EventOutport::getEmptyNoteOutport());
}

void LastVoiceAtomNode::pointAt(const engine::Outport* outport) noexcept
{
    if (outport == nullptr) {
        // An outport that went away is never followed.
        pointAtSilence();
        return;
    }
    // The proxies only read through their forward pointers.
    auto* target = const_cast<engine::Outport*>(outport);
    // Only the proxy of the node's own kind moves; without a port neither does.
    if (isEventCode()) {
        mEventProxy.setNext(target);
    } else if (mPortCode != NO_PORT_CODE) {
        mAudioProxy.setNext(target);
    }
}

} // namespace kst::common_atoms

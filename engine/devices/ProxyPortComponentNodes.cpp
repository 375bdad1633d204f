/*
 * Puts an idle outport behind each proxy outport, so that reads have somewhere to go before,
 * between and after connections. The audio and note constructors pick the idle one from the port's
 * type code, and the base class switches the proxy between it and a connected outport. The two
 * functions at the end choose the node class for a code. Connecting only changes where the proxy
 * forwards to; no signal is copied.
 */
#include "engine/devices/ProxyPortComponentNodes.h"

#include "engine/graph/PortTypeCode.h"

#include "engine/graph/Outport.h"


namespace kst::core {

namespace {

constexpr std::int32_t MONO_AUDIO = 0;
constexpr std::int32_t STEREO_AUDIO = 1;
constexpr std::int32_t NOTES = engine::NOTE_PORT_CODE;
constexpr std::int32_t NOTE_TRIGGERS = 14;

/// Made on first use, on the document thread, and never written: an empty buffer of code's records.
engine::Outport& emptyEventOutport(std::int32_t code)
{
    static const std::unique_ptr<engine::Outport> triggers = engine::createOutport(NOTE_TRIGGERS, 0);
    // Every code but 14 takes the note outport, so a caller should pass 12 or 14 only.
    return code == NOTE_TRIGGERS ? *triggers : *engine::EventOutport::getEmptyNoteOutport();
}

} // namespace

ProxyPortComponentNode::ProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode,
                                               std::unique_ptr<engine::Outport> proxy, engine::Outport& idle)
    : ComponentNode(object), mPortTypeCode(portTypeCode), mProxy(std::move(proxy)), mIdle(idle)
{
    // Goes through the member, since the parameter proxy is empty after the move. A new node thus
    // reads as idle before any connection.
    mProxy->setNext(&mIdle);
}

ProxyPortComponentNode::~ProxyPortComponentNode() = default;

engine::Outport* ProxyPortComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 ? mProxy.get() : nullptr;
}

void ProxyPortComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        // The proxy only forwards reads; it never writes through next.
        mProxy->setNext(outport != nullptr ? const_cast<engine::Outport*>(outport) : &mIdle);
    }
}

void ProxyPortComponentNode::resetInports()
{
    mProxy->setNext(&mIdle);
}

// The idle outport is chosen by the code's channel count, so that an unconnected proxy still
// matches its port's type.
AudioProxyPortComponentNode::AudioProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode)
    : ProxyPortComponentNode(object, portTypeCode, std::make_unique<engine::ProxyAudioOutport>(),
                             *engine::AudioOutport::getSilentOutport(engine::channelCountOfCode(portTypeCode)))
{
}

NotesProxyPortComponentNode::NotesProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode)
    : ProxyPortComponentNode(object, portTypeCode, std::make_unique<engine::ProxyEventOutport>(),
                             emptyEventOutport(portTypeCode))
{
}

// Nothing here keeps the new node, so the caller takes it over, and must expect null for an
// unlisted code.
EngineObjectNode* newProxyInPortNode(EngineObjectInterface* object, std::int32_t portTypeCode)
{
    switch (portTypeCode) {
    case MONO_AUDIO:
    case STEREO_AUDIO: return new AudioProxyInPortComponentNode(object, portTypeCode);
    case NOTES:
    case NOTE_TRIGGERS: return new NotesProxyInPortComponentNode(object, portTypeCode);
    default: return nullptr;
    }
}

EngineObjectNode* newProxyOutPortNode(EngineObjectInterface* object, std::int32_t portTypeCode)
{
    switch (portTypeCode) {
    case MONO_AUDIO:
    case STEREO_AUDIO: return new AudioProxyOutPortComponentNode(object, portTypeCode);
    // Code 14 has no case here, unlike in newProxyInPortNode, so it yields null.
    case NOTES: return new NotesProxyOutPortComponentNode(object, portTypeCode);
    default: return nullptr;
    }
}

} // namespace kst::core

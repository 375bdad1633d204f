/*
 * Lets a signal through untouched while reporting a latency value to the component. The two paths
 * are separate: the signal is forwarded by pointing the proxy at its source, which needs no
 * processing, while the latency is read in process, which is chosen only while a latency source is
 * connected. The templates are defined here and instantiated at the end for audio and for notes.
 */
#include "engine/atoms/ProcessingDelayPlaceholderNodes.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include <type_traits>

namespace kst::common_atoms {

template <class Proxy, std::uint32_t SIGNAL_KIND>
ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::ProcessingDelayPlaceholderNode(core::EngineObjectInterface* object)
    : core::ComponentNode(object)
{
    // Gives the proxy a target from the start, so readers that follow it before any connection
    // find silence or an empty note list.
    mProxy.setNext(idleSource());
}

// The branch is settled at compile time, since the two proxies need sources of different types.
template <class Proxy, std::uint32_t SIGNAL_KIND>
engine::Outport* ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::idleSource() noexcept
{
    if constexpr (std::is_same_v<Proxy, engine::ProxyAudioOutport>) {
        return engine::AudioOutport::getSilentOutport(2);
    } else {
        return engine::EventOutport::getEmptyNoteOutport();
    }
}

template <class Proxy, std::uint32_t SIGNAL_KIND>
std::uint32_t ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::getInportKind(std::uint32_t index) const
{
    // For the audio node, indices 0, 1 and 2 give 1, 13 and 30; for the note node they give 12, 13
    // and 30.
    return index == 0 ? SIGNAL_KIND : index == LATENCY_INPORT ? LATENCY_KIND : NO_PORT_KIND;
}

template <class Proxy, std::uint32_t SIGNAL_KIND>
void ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::connectInport(std::uint32_t index,
                                                                       const engine::Outport* outport)
{
    if (index == 0) {
        // The node's output is its input: readers follow the proxy to it.
        mProxy.setNext(outport != nullptr ? const_cast<engine::Outport*>(outport) : idleSource());
    } else if (index == LATENCY_INPORT) {
        // Stored before the update, because chooseProcessFunc decides by this pointer.
        // Disconnecting passes null, and the node then has nothing to run.
        mLatencySource = outport;
        updateProcessFunc(nullptr);
    }
}

template <class Proxy, std::uint32_t SIGNAL_KIND>
engine::ProcessableAndProcessFunc
ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mLatencySource != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &ProcessingDelayPlaceholderNode::process)
               : engine::ProcessableAndProcessFunc();
}

template <class Proxy, std::uint32_t SIGNAL_KIND>
void ProcessingDelayPlaceholderNode<Proxy, SIGNAL_KIND>::process(const engine::Context*)
{
    if (mLatencySource == nullptr) {
        return;
    }
    const auto* records = static_cast<const engine::EventBufferBase*>(mLatencySource->findBuffer());
    // The buffer arrives untyped, so the element size is checked before its records are read as
    // IntEvent. The count test also keeps the count minus 1 below from wrapping round.
    if (records == nullptr || records->getElementSize() != sizeof(engine::IntEvent) || records->getCount() == 0) {
        return;
    }
    // Only the last record matters: of three events 64, 128 and 256, record 2 is read and 256 is
    // reported.
    const std::int32_t latency =
        static_cast<const engine::IntEvent*>(records->getRecord(records->getCount() - 1u))->value;
    // Both limits are accepted, while -1 or 65536 is dropped rather than clamped. Testing before
    // tryCreate means that no arguments are taken for a report that will not be sent.
    if (latency < 0 || latency > MAX_REPORTED_LATENCY || getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addInt32(latency);
    core::NodeManager::sendMessageToComponent(getObject(), 0, arguments);
}

// The header only declares the member functions, so each pair of proxy and kind that a class
// derives from needs its line here, or linking fails.
template class ProcessingDelayPlaceholderNode<engine::ProxyAudioOutport, 1>;
template class ProcessingDelayPlaceholderNode<engine::ProxyEventOutport, 12>;

} // namespace kst::common_atoms

// engine/atoms/QuenchAtomProcessor.h — one voice of a Quench atom: it hands its ports to a compiled component's
// process entry once per block, as arrays of sample pointers with 64-bit constant masks and 40-byte event
// records (quench::EventPortRecord), and writes back what the component reports (constant outputs, event counts,
// the keep-awake bit).
//
// The instance is made and destroyed on the document thread: the node swaps a new one in (message 0) and sends
// the one it replaces back through the retired-processors ring. The audio thread runs no constructor or
// destructor of compiled code and allocates nothing, except when compiled code asks an event output to grow.
// The component was checked against the processor's ports before it was posted (QuenchAtom::checkFit).
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "quench/EventPortRecord.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace engine {
class AudioBuffer;
class AudioInport;
class EventInport;
} // namespace engine

namespace quench {
class ComponentInterface;
}

namespace kst::common_atoms {

class QuenchAtomNode;

class QuenchAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    /// One pointer (tag 7) to a base::core::SmartPtr<quench::ComponentInterface>: the processor swaps its own
    /// instance with it, so the caller gets the one replaced.
    static constexpr std::uint32_t COMPONENT_MESSAGE = 0;
    /// The compiled code addresses the views at these offsets: the event records are its own layout.
    using EventBufferView = quench::EventPortRecord;

    explicit QuenchAtomProcessor(const engine::ProcessorPortLayout& layout);
    ~QuenchAtomProcessor() override;

    /// Takes instance (null: none) in place of the current one, which instance then holds; rebuilds the views,
    /// runs init_value_outports and re-chooses the process function. Audio thread once in the graph.
    void swapComponent(base::core::SmartPtr<quench::ComponentInterface>& instance) noexcept;
    const quench::ComponentInterface* getComponent() const noexcept { return mComponent.get(); }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Keeps the owner as the node whose keep-awake bit the results set.
    void setOwner(engine::Processable* owner) override;
    void start() override;
    void stop() override;
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The grow entry of the event output views: doubles the capacity up to the buffers' 65,535 records,
    /// keeping the records. At that limit, or without memory, the capacity stays and the view's count steps back
    /// one record, so the next write lands on the last record instead of past the buffer; counted.
    static void* growEventBuffer(EventBufferView* view) noexcept;
    /// Records that growEventBuffer could not make room for, process-wide.
    static std::uint64_t getDroppedEventCount() noexcept;

    const std::vector<EventBufferView>& getEventOutputViews() const noexcept { return mEventOutputs; }

private:
    void rebuildViews() noexcept;
    void process(const engine::Context* context);
    /// After the process call: each output the component marked constant is spread as a constant buffer.
    void publishAudioOutputs() noexcept;
    void applyResult(std::int32_t result) noexcept;

    base::core::SmartPtr<quench::ComponentInterface> mComponent;
    QuenchAtomNode* mNode = nullptr;
    // The component's ports, typed once per rebuild, so that a block casts nothing; null where a port is not of
    // the kind the component names.
    std::vector<const engine::AudioInport*> mAudioInports;
    std::vector<const engine::EventInport*> mEventInports;
    /// Null for an output that was not connected when the component was compiled: it is left alone.
    std::vector<engine::AudioBuffer*> mAudioOutputBuffers;
    std::vector<const void*> mAudioInputs;
    std::vector<void*> mAudioOutputs;
    std::vector<EventBufferView> mEventInputs;
    std::vector<EventBufferView> mEventOutputs;
    std::uint64_t mInputMask = 0;
    std::uint64_t mOutputMask = 0;
    /// The component's port lists fit the views' room.
    bool mViewsFit = false;
};

} // namespace kst::common_atoms

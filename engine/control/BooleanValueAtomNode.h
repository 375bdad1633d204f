// engine/control/BooleanValueAtomNode.h — the node of a switch (an enabled state, a mute, a groove switch): its value
// as boolean events on a discrete-parameter outport, an event only where the value changes, after the value the
// stream held before the block at its head. It follows the document, the boolean automation lane, the controller's
// values, steps and buttons (as a HardwareActionMappingTarget), an event inport, and device modulation with a
// threshold: the faintest push for a device's on switch, half way for the others.
//
// Built on the document thread from its atom; audio thread once in the graph, as every value node.
#pragma once

#include "engine/control/DiscreteParameterStream.h"
#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/node/HardwareActionMappingTarget.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"

#include <cstdint>

namespace kst::core {

class BooleanValueAtom;

class alignas(64) BooleanValueAtomNode final
    : public ValueAtomNodeWithDiscreteAutomation<BooleanValueAtomNode, bool>,
      public HardwareActionMappingTarget {
public:
    /// Modulation a device's on switch needs to turn on (or, negated, off); every other switch needs half way.
    static constexpr float DEVICE_ENABLED_THRESHOLD = 0.0001f;
    static constexpr float THRESHOLD = 0.5f;
    /// Button actions: toggle, on, off.
    enum HardwareAction : std::int32_t { TOGGLE = 0, SWITCH_ON = 1, SWITCH_OFF = 2 };

    /// The head event, then the atom's value at 0 on the outport; the first block emits the value again. Throws
    /// std::bad_alloc.
    explicit BooleanValueAtomNode(BooleanValueAtom& atom);
    ~BooleanValueAtomNode() override;

    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// The described kind where the document lists the port; else the node's own boolean stream's, as the node
    /// has that outport whatever the document lists.
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// Inport 0 reads boolean events; a null outport disconnects it.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::DiscreteParameterOutport& getEventOutport() noexcept { return mStream.getOutport(); }
    bool isEventInputConnected() const noexcept { return mInport.isConnected(); }

    bool getLastEmitted() const noexcept { return mLastEmitted; }
    bool isEmitForced() const noexcept { return mEmitForced; }
    bool isDeviceEnabledMode() const noexcept { return mDeviceEnabledMode; }
    float getThreshold() const noexcept { return mDeviceEnabledMode ? DEVICE_ENABLED_THRESHOLD : THRESHOLD; }

    void adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source, std::int32_t time) override;
    void handleHardwareAction(std::int32_t actionId, std::int32_t time, EngineObjectNode* source) override;
    void resetLastValue() noexcept override { setLastAutomationValue(false); }

    /// The start test: the stream lags the value, or must emit, or an inport may bring a value.
    bool hasPendingStartOutput() const noexcept
    {
        return mLastEmitted != getLastValue() || mEmitForced || mInport.isConnected();
    }

    /// A voice's processor takes the node's stream and mappings.
    void attachProcessor(engine::Processor* processor) override;

    void processPlain(const engine::Context* context);
    void processMonophonicModulation(const engine::Context* context);
    void processPolyphonicModulation(const engine::Context* context);
    /// The modulated block with modulation already summed: frames values, or one when constant. The mappings'
    /// kernels feed it; tests drive it with their own values.
    void processModulatedBlock(const engine::Context& context, const float* modulation, bool constant) noexcept;

private:
    using InputEvents = engine::EventBuffer<engine::AutomationEvent<bool>>;

    const InputEvents* eventsToPlay() const noexcept;
    void takeEventInput() noexcept;
    void emit(std::int32_t time, bool value) noexcept { mStream.emit(time, value, mLastEmitted, mEmitForced); }
    void finishBlock(bool mayPark) noexcept;

    DiscreteParameterStream<engine::BoolEvent> mStream;
    engine::DiscreteParameterInport mInport;
    ModulationBuffer mModulation;   // one channel of the largest block
    bool mLastEmitted = false;
    bool mEmitForced = true;
    const bool mDeviceEnabledMode;
};

} // namespace kst::core

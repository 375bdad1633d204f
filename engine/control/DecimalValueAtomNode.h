// engine/control/DecimalValueAtomNode.h — the node of a continuous parameter (a volume, a pan, a tempo, a device's
// knob): one float block per engine block on its audio outport, constant (stride 0) while the value rests, smoothed
// or ramped per sample while it moves, clamped to the parameter's range and converted from its display domain into
// its engine domain. It follows the document value, automation playback with per-event linear ramps, the user's
// input and, for the settable kind, an event inport; enabled modulation mappings are added in the node
// (monophonic) or per voice by DecimalValueProcessor (polyphonic). A resting node parks itself until its output can
// change again.
//
// Bounds from the front end are taken as they come when finite; a maximum below the minimum (either message first)
// makes the range the single value of its minimum, and a value, bound or default that is not finite is ignored, so
// the clamp, the slew and the conversion never see one.
//
// Built on the document thread from its atom; audio thread once in the graph (threads as ValueAtomNodeImpl).
#pragma once

#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/model/core/DecimalValueType.h"

#include "engine/dsp/ValueRamp.h"

#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

namespace engine {
class AudioBuffer;
struct Context;
}

namespace kst::core {

class DecimalValueProcessor;

class DecimalValueAtomNode : public ValueAtomNodeWithFloatAutomation<DecimalValueAtomNode> {
public:
    // The value type's messages (DecimalValueType's ids) set the range, domains, origin, smoothing and default.
    /// The transport flag (bit 1: started) that makes a 0-length automation event jump instead of glide.
    static constexpr std::uint8_t TRANSPORT_STARTED_FLAG = 2;
    /// The byte of the display record that carries the relative-lane flag.
    static constexpr std::size_t DISPLAY_FLAG_BYTE = 5;
    /// The slew law: exp(SLEW_EXPONENT − ln rate) / range, and at least MIN_SLEW_FRACTION × range per second.
    static constexpr double SLEW_EXPONENT = 7.0;
    static constexpr double MIN_SLEW_FRACTION = static_cast<double>(0.1f);
    /// The rate a node built without an engine assumes until its first block tells it the real one.
    static constexpr double DEFAULT_SAMPLE_RATE = 44100.0;

    /// Reads the value type (range, domains, origin, smoothing) and fills the block with the atom's value,
    /// converted when the domains differ. Document thread. Throws std::bad_alloc.
    explicit DecimalValueAtomNode(ValueAtom& atom);
    ~DecimalValueAtomNode() override;

    double getMinimum() const noexcept { return mLow; }
    double getMaximum() const noexcept { return mHigh; }
    std::int32_t getDomain() const noexcept { return mDomain; }
    std::int32_t getEngineDomain() const noexcept { return mEngineDomain; }
    std::int32_t getValueOrigin() const noexcept { return mValueOrigin; }
    double getDefaultValue() const noexcept { return mDefaultValue; }
    bool isSmoothing() const noexcept { return mSmoothing; }
    double getSlewFactor() const noexcept { return mSlewFactor; }
    double getMinimumSlewStep() const noexcept { return mMinimumSlewStep; }
    /// Set by the lane processing while a relative lane plays; published with the display value.
    void setDisplayFlag(bool on) noexcept
    {
        mDisplayFlag = on;
        noteChange();
    }
    /// The value last published (clamped), for tests and the display average.
    float getDisplayValue() const noexcept { return mDisplayValue; }

    /// The block of the last processed block (one channel, stride 0 while constant).
    engine::AudioBuffer* getBuffer() const noexcept { return mOutport.getBuffer(); }
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::Outport* getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// The described kind where the document lists the port; else the node's own mono outport's, as the node has
    /// that outport whatever the document lists.
    std::uint32_t getOutportKind(std::uint32_t index) const override;

    /// The rate, slew constants and the atom's value anew. Document thread.
    void refresh() override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void voiceModeChanged(bool polyphonic) override;
    /// Hands a new processor the node, its outport and its mapping list.
    void attachProcessor(engine::Processor* processor) override;

    const std::int32_t* getCurrentValueBuffer() const noexcept override;
    bool isPlayingAutomation() const noexcept override;

    void processPlain(const engine::Context* context);
    void processMonophonicModulation(const engine::Context* context);
    void processPolyphonicModulation(const engine::Context* context);

    /// The outport of the event inport of the settable kind; null without.
    const engine::Outport* getEventInport() const noexcept { return mEventInport; }

protected:
    void setEventInport(const engine::Outport* outport) noexcept;

private:
    /// The value type's range taken when usable (both finite); the effective bounds and slew constants follow.
    void setRange(double minimum, double maximum) noexcept;
    void updateSlewConstants() noexcept;
    /// The event input, then the block. True when it steered to a constant block (the node may park).
    bool renderBlock(const engine::Context& context, std::uint32_t frames);
    /// The automation events of the block, at their frames, with their ramps.
    void renderAutomation(const engine::Context& context, const engine::EventBufferBase& events,
                          std::uint32_t frames);
    void applyEventInput();
    /// The enabled monophonic mappings, added onto the node's block.
    void applyMonophonicMappings(const engine::Context& context);
    void publishDisplay(std::uint32_t frames, bool polyphonic) noexcept;
    void writeDisplayRecord() noexcept;
    /// Whether the block the node settled on stands for this block too: no change noted, the same rate and
    /// frames, and no event on the inport.
    bool keepsSettledBlock(const engine::Context& context) const noexcept;
    /// The plain block in full; the node settles on it when it came out constant by steering.
    [[gnu::noinline]] void renderPlain(const engine::Context& context);
    void clampAndConvert(const engine::Context& context, std::uint32_t frames) noexcept;
    void finishBlock(const engine::Context& context, std::uint32_t frames) noexcept;
    std::uint32_t framesOf(const engine::Context& context) const noexcept;

    double mMinimum = 0.0;
    double mMaximum = 1.0;
    double mLow = 0.0;
    double mHigh = 1.0;
    double mDefaultValue = 0.0;
    std::int32_t mDomain = 0;
    std::int32_t mEngineDomain = 0;
    std::int32_t mValueOrigin = 0;
    engine::ValueRamp mRamp;
    double mSampleRate = DEFAULT_SAMPLE_RATE;
    double mSlewFactor = 1.0;
    double mMinimumSlewStep = 0.0;
    bool mSmoothing = true;
    bool mDisplayFlag = false;
    float mDisplayValue = 0.0f;
    engine::AudioOutport mOutport;
    std::uint32_t mLastFrames = 0;
    std::uint64_t mLastProcessedBlock = 0;
    /// The rate and frames of the block the node last settled on.
    double mSettledRate = 0.0;
    std::uint32_t mSettledFrames = 0;
    const engine::Outport* mEventInport = nullptr;
    /// The value-buffer record of getCurrentValueBuffer: a word, then the block's floats.
    std::unique_ptr<std::int32_t[]> mValueRecord;
};

/// A decimal value with an event inport (interpolated float automation events, port type 13): the last event of
/// a block that differs from the value sets it, once, and is reported to the document.
class SettableDecimalValueAtomNode final : public DecimalValueAtomNode {
public:
    static constexpr std::int32_t EVENT_INPORT_KIND = 13;

    explicit SettableDecimalValueAtomNode(ValueAtom& atom) : DecimalValueAtomNode(atom) {}

    /// Connects the event inport (null disconnects) and wakes a parked node.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getInportKind(std::uint32_t index) const override;
};

/// The voice's own block of a decimal value under polyphonic modulation: the node's block plus the enabled
/// polyphonic mappings for this voice, clamped and converted as the node does; without one the proxy outport
/// forwards the node's block. Built on the document thread for one voice; audio thread, run by its node.
class DecimalValueProcessor final : public engine::FixedPortsProcessor<DecimalValueProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    /// Throws std::bad_alloc.
    DecimalValueProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mProxy : nullptr; }
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    /// Messages reach it through the node; it needs none.
    void handleMessage(std::uint32_t, engine::Arguments*) override {}
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// From the node's attachProcessor: the node it modulates. Document or audio thread, before it runs.
    void setNode(DecimalValueAtomNode* node) noexcept;
    /// The proxy outport forwards the node's block again.
    void forwardNodeBlock() noexcept;

    void process(const engine::Context* context);

    float getVoiceValue() const noexcept { return mVoiceValue; }
    std::int32_t getVoiceIndex() const noexcept { return mVoiceIndex; }
    engine::AudioBuffer* getOwnBuffer() const noexcept { return mOwn.getBuffer(); }

private:
    engine::ProxyAudioOutport mProxy;
    engine::AudioOutport mOwn;
    DecimalValueAtomNode* mNode = nullptr;
    std::int32_t mVoiceIndex = 0;
    float mVoiceValue = 0.0f;
};

/// Installs the node factories of the decimal, settable decimal and MIDI parameter atoms and their processor
/// creators. Document thread, before any document is read.
void installDecimalValueNodeFactories();

} // namespace kst::core

// engine/transport/TransportComponentNode.h — the node of "transport_component": the transport of the block context
// as eleven outputs a device can read. Positions, increments, time, tempo, the shuffled position, the continuous
// beat time and the playing state show the transport as it was "absolute_delay" samples earlier, read from the
// transport's per-sample history rings; ticks, bar length, pre-roll and real time are the block's own. Only the
// outputs whose bit the output mask sets are computed; the others keep what they hold.
//
// The position-like outputs (1, 3, 6, 7, 9) come in single or double precision. Both sets are made with the node,
// so that switching precision on the audio thread allocates nothing: the switch changes which set the node answers
// and its process function, and asks its owner to choose again, which links the readers to the set in use.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/dsp/AlignedArray.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>

namespace engine {
struct Context;
}

namespace kst::common_atoms {

class TransportComponentNode final : public core::ComponentNode {
public:
    enum Output : std::uint32_t {
        PLAYING = 0,            // bool events
        BEAT_POSITION = 1,
        BEAT_INCREMENT = 2,     // beats per sample
        PLAY_TIME = 3,          // seconds
        TEMPO = 4,              // beats per minute
        TICKS = 5,              // float events: the tick's beat position
        SHUFFLED_BEAT_POSITION = 6,
        CONTINUOUS_BEAT_TIME = 7,
        PRE_ROLL = 8,           // bool events
        BAR_LENGTH = 9,         // beats
        REAL_TIME = 10,         // bool events
        OUTPUT_COUNT = 11,
    };

    static constexpr std::uint32_t ABSOLUTE_DELAY_MESSAGE = 0;            // int32, samples
    static constexpr std::uint32_t DOUBLE_PRECISION_MESSAGE = 1;          // bool
    static constexpr std::uint32_t OUTPUT_CONNECTION_MASK_MESSAGE = 2;    // int64, bit i: output i is read
    /// Frames of the audio outputs: the longest block the engine runs.
    static constexpr std::uint32_t MAX_FRAMES = 1024;

    /// Both precisions' outputs, answering those of useDoublePrecision; delay 0. Throws std::bad_alloc.
    TransportComponentNode(core::EngineObjectInterface* object, bool useDoublePrecision,
                           std::int64_t outputConnectionMask);
    ~TransportComponentNode() override;

    /// The output of the precision in use; null for an index above 10.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return OUTPUT_COUNT; }
    /// The port type code of the output: 26 bool events, 9 float events, 0 audio, 4 64-bit audio; 30 above 10.
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// The component's refresh, then the delay from the object.
    void refresh() override;
    /// The three messages above, then the component's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processSinglePrecision(const engine::Context* context) noexcept;
    void processDoublePrecision(const engine::Context* context) noexcept;

    std::int32_t getAbsoluteDelay() const noexcept { return mAbsoluteDelay; }
    bool usesDoublePrecision() const noexcept { return mUseDoublePrecision; }
    std::int64_t getOutputConnectionMask() const noexcept { return mOutputConnectionMask; }

private:
    /// Outputs 1, 3, 6, 7 and 9 in their order here.
    static constexpr std::uint32_t PRECISION_OUTPUTS = 5;

    template <typename Sample>
    void process(const engine::Context& context) noexcept;
    /// Points the precision-dependent outputs at the set of the precision in use.
    void rebuildPrecisionOutports() noexcept;
    bool isConnected(Output output) const noexcept { return ((mOutputConnectionMask >> output) & 1) != 0; }
    engine::AudioOutport* audioOutport(Output output) const noexcept;
    void writePlaying(std::uint32_t frames) noexcept;
    void writePreRoll(const engine::Context& context, std::int64_t delay, std::uint32_t frames) noexcept;
    void writeTicks(const engine::Context& context) noexcept;
    void writeIncrements(const engine::Context& context, std::int64_t delay, std::uint32_t frames) noexcept;

    std::int32_t mAbsoluteDelay = 0;
    bool mUseDoublePrecision;
    std::int64_t mOutputConnectionMask;
    std::unique_ptr<engine::DiscreteParameterOutport> mPlaying;
    std::unique_ptr<engine::DiscreteParameterOutport> mPreRoll;
    std::unique_ptr<engine::DiscreteParameterOutport> mRealTime;
    std::unique_ptr<engine::EventOutport> mTicks;
    std::unique_ptr<engine::AudioOutport> mIncrement;
    std::unique_ptr<engine::AudioOutport> mTempo;
    std::unique_ptr<engine::AudioOutport> mSinglePrecision[PRECISION_OUTPUTS];
    std::unique_ptr<engine::AudioOutport> mDoublePrecision[PRECISION_OUTPUTS];
    /// The set answered: one of the two above.
    std::unique_ptr<engine::AudioOutport>* mPrecisionOutports;
    /// The state flags of the block's delayed samples.
    engine::AlignedArray<std::uint8_t> mFlags{MAX_FRAMES};
};

} // namespace kst::common_atoms

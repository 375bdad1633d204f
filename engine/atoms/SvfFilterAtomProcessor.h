// engine/atoms/SvfFilterAtomProcessor.h — one voice of the state-variable filter atom: a trapezoidal state-variable
// filter of one audio signal, one, two or four channels filtered side by side in the lanes of one vector.
//
// Inports: 0 input (audio), 1 filterType (int32 stream of "kestrel_core.svf_filter_type" ordinals), 2 cutoff (Hz),
// 3 gain (linear), 4 resonance (Q, or the damping itself in the R2 mode), all audio; 5 active (bool stream, the
// only optional one: filtering while unconnected). Outport 0 audio of (block size << shift) frames, its channel
// count from the description's first outport code.
//
// The settings come from the atom: read when the atom builds the processor (setSettings), then as node messages
// 0 to 3. The oversampling factor, the nonlinearity and the output's channel layout pick one of 60 process
// functions; each reads the switch and the filter type once per block and runs that type's sample kernel
// (SvfFilterKernelTable.h), or passes the input through.
//
// Built and set on the document thread; on the audio thread afterwards, where the node delivers messages and
// calls start between blocks, never during one. A block allocates nothing, locks nothing and makes no virtual call.
#pragma once

#include "engine/dsp/SvfLoops.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace engine {
struct Context;
}

namespace kst::common_atoms {

/// The lanes that a process function fills: four channels, two, or one (any other output count).
enum class SvfChannelLayout : std::uint8_t { FOUR_CHANNELS, TWO_CHANNELS, ONE_CHANNEL };

/// The ordinals of "kestrel_common_atoms.svf_filter_nonlinearity".
enum class SvfNonlinearity : std::int32_t { NONE = 0, HARD_CLIP = 1, TANH = 2, ASSYMETRIC = 3, SOFT_LIMIT = 4 };

/// What the atom holds when it builds a processor; the defaults are the schema's.
struct SvfFilterSettings {
    std::int32_t oversampling = 1;
    std::int32_t nonlinearity = static_cast<std::int32_t>(SvfNonlinearity::SOFT_LIMIT);
    /// 0 Q, 1 R2.
    std::int32_t resonanceMode = 0;
    float clipGain = 1.0f;
};

class SvfFilterAtomProcessor final : public engine::FixedPortsProcessor<SvfFilterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 6;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t INPUT_INPORT = 0;
    static constexpr std::uint32_t FILTER_TYPE_INPORT = 1;
    static constexpr std::uint32_t CUTOFF_INPORT = 2;
    static constexpr std::uint32_t GAIN_INPORT = 3;
    static constexpr std::uint32_t RESONANCE_INPORT = 4;
    static constexpr std::uint32_t ACTIVE_INPORT = 5;

    /// int32 factor, 1 to 4; another leaves nothing to run and the output a constant 0.
    static constexpr std::uint32_t OVERSAMPLING_MESSAGE = 0;
    /// int32 ordinal; a value outside 1 to 4 counts as none.
    static constexpr std::uint32_t NONLINEARITY_MESSAGE = 1;
    /// float linear gain.
    static constexpr std::uint32_t CLIP_GAIN_MESSAGE = 2;
    /// int32 ordinal.
    static constexpr std::uint32_t RESONANCE_MODE_MESSAGE = 3;

    /// "bypass": the input passes through.
    static constexpr std::int32_t BYPASS = 13;
    /// The ordinals of "kestrel_core.svf_filter_type" are 0 to this − 1.
    static constexpr std::int32_t FILTER_VALUES = 18;
    /// Five vectors of four lanes; which kernel keeps what in them is the kernels' own layout.
    static constexpr std::uint32_t STATE_FLOATS = 20;

    /// A sample kernel: filters one block of one filter type and stores the state back.
    using Kernel = void (*)(SvfFilterAtomProcessor& processor, const engine::Context* context);

    /// The linear gain of a clip level in dB, 10^(level / 20) formed in double precision and rounded once.
    static float clipGainOf(double clipLevel) noexcept;
    /// Process function (layout, factor 1 to 4, nonlinearity): one of the 60 members; null for another factor.
    static engine::ProcessFunc processFunctionOf(SvfChannelLayout layout, std::int32_t factor,
                                                 SvfNonlinearity nonlinearity) noexcept;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit SvfFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the node installs the processor.
    void setSettings(const SvfFilterSettings& settings) noexcept;

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    bool isInportOptional(std::uint32_t index) const override;
    /// The atom's messages; 0 and 1 choose the process function again, telling the owner of a change only.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The reset of a node or voice start: the state is cleared, nothing else.
    void start() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The block of every process function, Kernels naming each filter value's kernel (kernelFor, null for
    /// none). Public for tests, which run it with kernels of their own.
    template <typename Kernels>
    void driveBlock(const engine::Context* context) noexcept
    {
        readDiscreteInputs();
        const Kernel kernel = mActive ? Kernels::kernelFor(mFilterType) : nullptr;
        if (kernel == nullptr) {
            passThrough(context);
            return;
        }
        kernel(*this, context);
        if (!isStateFinite()) {
            clearState();
            passThrough(context);
        }
    }

    // The coefficients of a block, one mono value per frame (or one for the block, stride 0), into the scratch
    // buffers given: g = tan of the cutoff's prewarped angle for the angle factor FACTOR (clamped at 0.495 × the
    // rate and floored at 0), k the damping, a = g / (1 + g(g + k)), m the bell's band mix, L the soft-limit
    // coefficient. Those that take k return the buffer to read it from: the k scratch, or in the R2 mode the
    // resonance input itself. frames must not exceed the scratch buffers' capacity.
    template <std::int32_t FACTOR>
    const engine::AudioBuffer& computeCoefficients(const engine::Context* context, std::uint32_t frames,
                                                   engine::AudioBuffer& g, engine::AudioBuffer& k,
                                                   engine::AudioBuffer& a) noexcept;
    template <std::int32_t FACTOR>
    const engine::AudioBuffer& computeLimitedCoefficients(const engine::Context* context, std::uint32_t frames,
                                                          engine::AudioBuffer& g, engine::AudioBuffer& k,
                                                          engine::AudioBuffer& a, engine::AudioBuffer& limit) noexcept;
    /// The bell's, at the angle factor 1 whatever the setting, k read as Q whatever the mode, the gain floored at
    /// 1e−6 (−120 dB; a NaN too), where k and m would turn infinite.
    const engine::AudioBuffer& computeBellCoefficients(const engine::Context* context, std::uint32_t frames,
                                                       engine::AudioBuffer& g, engine::AudioBuffer& k,
                                                       engine::AudioBuffer& a, engine::AudioBuffer& m) noexcept;
    const engine::AudioBuffer& computeLimitedBellCoefficients(const engine::Context* context, std::uint32_t frames,
                                                              engine::AudioBuffer& g, engine::AudioBuffer& k,
                                                              engine::AudioBuffer& a, engine::AudioBuffer& m,
                                                              engine::AudioBuffer& limit) noexcept;
    /// The shelves', with the damping fixed at 1.
    template <std::int32_t FACTOR>
    void computeShelfCoefficients(const engine::Context* context, std::uint32_t frames, engine::AudioBuffer& g,
                                  engine::AudioBuffer& a) noexcept;

    /// The scratch buffers of the coefficients, each one mono channel of the output's capacity, made with the
    /// processor (a block's worth on an audio thread's stack would be too much at long blocks).
    enum Scratch : std::uint32_t { G_SCRATCH, K_SCRATCH, A_SCRATCH, M_SCRATCH, L_SCRATCH, SCRATCH_COUNT };
    /// The scratch buffer, made constant 0; null when the processor has no output.
    engine::AudioBuffer* freshScratch(Scratch which) noexcept;

    /// The 12 dB kernels (lowpass, highpass, bandpass, notch, allpass): one block of TAP's response with FACTOR
    /// sub-steps per frame and, when LIMITED, the soft-limit hook. The two-stage slopes (the TWO_STAGE taps) run
    /// it too, always LIMITED, at FACTOR 2 to 4: both stages of channels 0 and 1 one frame apart, damped by √k.
    template <engine::SvfTap TAP, SvfChannelLayout LAYOUT, std::int32_t FACTOR, bool LIMITED>
    static void twelveDbKernel(SvfFilterAtomProcessor& filter, const engine::Context* context);
    /// The bell's: one step per frame whatever the factor, on the input scaled by m, and the input added to the
    /// band; a unity gain (isUnityGain) passes the input through and leaves the state as it was.
    template <SvfChannelLayout LAYOUT, bool LIMITED>
    static void bellKernel(SvfFilterAtomProcessor& filter, const engine::Context* context);
    /// The shelves' (TAP LOW_SHELF or HIGH_SHELF): FACTOR sub-steps at damping 1 and the mix with G from the gain's
    /// channel 0; a unity gain passes the input through. Vectors 3 and 4 of the state are left alone.
    template <engine::SvfTap TAP, SvfChannelLayout LAYOUT, std::int32_t FACTOR>
    static void shelfKernel(SvfFilterAtomProcessor& filter, const engine::Context* context);
    /// Whether the gain input is constant with every channel within two units in the last place of 1 (the bit
    /// patterns 0x3F7FFFFE to 0x3F800002; never a NaN): the bell and the shelves then copy their input.
    bool isUnityGain() const noexcept;

    /// The state that kernels read and store back.
    float* getFilterState() noexcept { return mFilterState; }
    const float* getFilterState() const noexcept { return mFilterState; }
    std::int32_t getOversampling() const noexcept { return mOversampling; }
    std::int32_t getNonlinearity() const noexcept { return mNonlinearity; }
    std::int32_t getResonanceMode() const noexcept { return mResonanceMode; }
    float getClipGain() const noexcept { return mClipGain; }
    float getInverseClipGain() const noexcept { return mInverseClipGain; }

private:
    template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
    void processf(const engine::Context* context);

    /// The switch and the filter type at the end of the block; an empty stream keeps the value of the block
    /// before.
    void readDiscreteInputs() noexcept;
    /// Copies the input to the output: one frame of a constant input, the block of a per-sample one.
    void passThrough(const engine::Context* context) noexcept;
    /// Whether all the state is finite: a NaN or infinity anywhere in it would stay there for good.
    bool isStateFinite() const noexcept;
    void clearState() noexcept;
    void setClipGain(float gain) noexcept;
    /// The input's buffer, the silent outport's while it has none.
    const engine::AudioBuffer& inputBuffer() const noexcept;
    /// A loop's run over the block: the input, the output made per-sample, the state and the frames that the
    /// output and a per-sample input both hold; the coefficients are the kernel's to fill in.
    engine::SvfRun startRun(const engine::Context* context, engine::AudioBuffer& output) noexcept;
    /// The inport's buffer as one channel: itself when mono, else its channel 0 copied into copy's scratch
    /// (silence while unconnected).
    const engine::AudioBuffer& monoInput(const engine::AudioInport& inport, std::uint32_t copy,
                                         std::uint32_t frames) noexcept;
    /// g of the factor, in place in g.
    template <std::int32_t FACTOR>
    void computeAngle(const engine::Context* context, std::uint32_t frames, engine::AudioBuffer& g) noexcept;
    /// k in Q or R2 mode, returned as the buffer to read it from.
    const engine::AudioBuffer& computeDamping(std::uint32_t frames, engine::AudioBuffer& k) noexcept;
    static void computeBandGain(std::uint32_t frames, const engine::AudioBuffer& g, const engine::AudioBuffer& k,
                                engine::AudioBuffer& a) noexcept;
    void computeLimit(std::uint32_t frames, const engine::AudioBuffer& g, const engine::AudioBuffer& k,
                      engine::AudioBuffer& limit) const noexcept;

    struct FreeBuffer {
        void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
    };
    /// The coefficients' scratch, then the mono copies of cutoff, resonance and gain.
    static constexpr std::uint32_t BUFFER_COUNT = SCRATCH_COUNT + 3;

    engine::AudioInport mInput;
    engine::DiscreteParameterInport mFilterTypeInput;
    engine::AudioInport mCutoff;
    engine::AudioInport mGain;
    engine::AudioInport mResonance;
    engine::DiscreteParameterInport mActiveInput;
    engine::AudioOutport mOutput;
    alignas(16) float mFilterState[STATE_FLOATS] = {};
    std::int32_t mNonlinearity;
    std::int32_t mResonanceMode;
    std::int32_t mOversampling;
    float mClipGain;
    float mInverseClipGain;
    bool mActive = true;
    std::int32_t mFilterType = BYPASS;
    std::unique_ptr<engine::AudioBuffer, FreeBuffer> mScratch[BUFFER_COUNT];
};

} // namespace kst::common_atoms

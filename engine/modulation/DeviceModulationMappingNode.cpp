/*
 * Runs one modulation mapping inside the audio graph: it finds the current signal of one or two
 * source nodes, passes it through a delay line where a delay is set, and has a kernel add the
 * result to a target buffer. Messages change the settings between blocks, while source nodes set
 * and clear the atomic links. The first source's buffer is kept across blocks under an epoch
 * counter that must be raised whenever that buffer could change. The second source is resolved
 * once per block under a claim, because several voices may ask for it at the same time.
 */
#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/ValueAtom.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/ModulationKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>
#include <utility>

namespace kst::core {

namespace {

constexpr std::int32_t MONO_AUDIO = 0;   // the port code of a mono audio port
constexpr std::uint32_t CONTROL_RATE_FRAMES = 64;

// Keeps a delay within what a line can hold: -5 becomes 0 and 2000000 becomes 1048576, while 480
// stays 480.
std::int32_t delayInRange(std::int32_t frames) noexcept
{
    return std::clamp(frames, 0, DeviceModulationMappingNode::MAX_RELATIVE_DELAY);
}

// Clears the link only while it still holds source. If another source has taken the mapping in the
// meantime, the exchange fails and the newer link stays, so a source that leaves late cannot cut
// off its successor.
void forget(std::atomic<ModulationSourceAtomNode*>& link, const ModulationSourceAtomNode* source) noexcept
{
    // The exchange needs a pointer of the link's own type; the node itself is never written
    // through it. On failure only this local copy is overwritten.
    auto* expected = const_cast<ModulationSourceAtomNode*>(source);
    // Release: pairs with the acquire of the getters, as a store of the setters does.
    link.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

engine::ProcessorPortLayout monoDelayLayout()
{
    return {0, {MONO_AUDIO}, {MONO_AUDIO}};
}

/// The buffer readers of outport find; silence where the chain holds none.
const engine::AudioBuffer* bufferOf(const engine::Outport* outport) noexcept
{
    const void* buffer = outport != nullptr ? outport->findBuffer() : nullptr;
    return buffer != nullptr ? static_cast<const engine::AudioBuffer*>(buffer)
                             : engine::AudioOutport::getSilentOutport(1)->getBuffer();
}

/// Value k of scratch := channel 0 of source at frame min(64k, frames − 1), for 64k ≤ frames.
void sampleSegments(const engine::AudioBuffer& source, engine::AudioBuffer& scratch, std::uint32_t frames) noexcept
{
    const float* in = source.getSamples();
    float* out = scratch.getSamples();
    // Positions are counted in frames and multiplied by the stride, so a buffer with stride 0
    // yields its first sample for each segment.
    const auto stride = static_cast<std::uint32_t>(source.getStride());
    const std::uint32_t last = frames == 0 ? 0 : frames - 1;
    // The bound is inclusive, so a block of 128 frames writes three values, from frames 0, 64 and
    // 127, and one of 100 frames writes two, from 0 and 64. The scratch therefore needs room for
    // frames / 64 + 1 values. An empty block still reads frame 0 once.
    for (std::uint32_t k = 0; k * CONTROL_RATE_FRAMES <= frames; ++k) {
        out[k] = in[std::size_t{stride} * std::min(k * CONTROL_RATE_FRAMES, last)];
    }
    // The values lie next to each other whatever the stride of the source was, and the kernel has
    // to step through them one by one.
    scratch.setStride(1);
}

/// Whether a kernel has a case for the operands (second may be null) and the target: each source 1 or N channels,
/// the target N. A source wider than the value it modulates is skipped rather than written past the target.
bool kernelFits(const engine::AudioBuffer& target, const engine::AudioBuffer& first,
                const engine::AudioBuffer* second) noexcept
{
    const std::int32_t channels = target.getChannelCount();
    // A single source must match the target exactly, so one channel into a two-channel target is
    // refused here.
    if (second == nullptr) {
        return first.getChannelCount() == channels;
    }
    const auto fits = [channels](const engine::AudioBuffer& source) {
        return source.getChannelCount() == channels || source.getChannelCount() == 1;
    };
    // With two sources one of them may be mono, but not both unless the target is mono too: for
    // two channels, 1 with 2 and 2 with 2 pass, 1 with 1 does not.
    return fits(first) && fits(*second) &&
           (first.getChannelCount() == channels || second->getChannelCount() == channels);
}

// Count is the number of values to process, which is frames at full rate and segments at control
// rate. Operands that do not fit leave the target unchanged.
inline void applyKernel(engine::AudioBuffer& target, const DeviceModulationMappingNode::Settings& settings,
                 const engine::AudioBuffer& first, const engine::AudioBuffer* second, std::uint32_t count)
{
    if (!kernelFits(target, first, second)) {
        return;
    }
    if (second != nullptr) {
        engine::twoSourceModulationKernel(target, settings.transferFunction, first, *second, count, settings.amount);
    } else {
        engine::modulationKernel(target, settings.transferFunction, first, count, settings.amount);
    }
}

} // namespace

/// Message RELATIVE_DELAY_MESSAGE with a line for each delay; each delay's own record keeps the line it
/// replaced, so the lines are freed with this record on the thread that frees it.
class DeviceModulationMappingNode::RelativeDelayArguments final : public engine::Arguments {
public:
    RelativeDelayArguments(std::int32_t frames, std::unique_ptr<engine::Arguments> first,
                           std::unique_ptr<engine::Arguments> second) noexcept
        : mFirst(std::move(first)), mSecond(std::move(second))
    {
        // The delay travels as argument 0 as well, so a node without delay lines can still store
        // it.
        addInt32(frames);
    }

    // Both getters lend the record and keep ownership here, so what a delay swaps into it is
    // released together with this message.
    engine::Arguments* first() const noexcept { return mFirst.get(); }
    engine::Arguments* second() const noexcept { return mSecond.get(); }

private:
    std::unique_ptr<engine::Arguments> mFirst;
    std::unique_ptr<engine::Arguments> mSecond;
};

DeviceModulationMappingNode::DeviceModulationMappingNode(EngineObjectInterface* object, const Settings& settings)
    : EngineObjectNode(object),
      mSettings(settings),
      mFirstDelay(monoDelayLayout()),
      mSecondDelay(monoDelayLayout())
{
    // The clamped value replaces the copied one, so getSettings reports the same delay that the
    // lines are given below.
    mSettings.relativeDelay = delayInRange(settings.relativeDelay);
    // Without an engine the delays have no buffer and no channel (a processor that chooses without one ends the
    // process), so they are left alone: the mapping reads its sources undelayed.
    if (hasDelayLines()) {
        for (engine::FixedDelayProcessor* delay : {&mFirstDelay, &mSecondDelay}) {
            delay->setDelay(mSettings.relativeDelay);
            delay->setEnabled(true);
        }
    }
}



DeviceModulationMappingNode::~DeviceModulationMappingNode() = default;

// The clamp comes first so that argument 0 and both lines agree on one length. Each delay builds
// its own record, since the two signals need separate histories.
std::unique_ptr<engine::Arguments> DeviceModulationMappingNode::makeRelativeDelayMessage(std::int32_t frames) const
{
    frames = delayInRange(frames);
    return std::make_unique<RelativeDelayArguments>(frames, mFirstDelay.makeDelayMessage(frames),
                                                    mSecondDelay.makeDelayMessage(frames));
}

void DeviceModulationMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case AMOUNT_MESSAGE:
        // A record without a first argument of the expected type changes nothing; the same check
        // guards each of the single-value messages here.
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            mSettings.amount = static_cast<float>(arguments->getDouble(0));
        }
        break;
    case TRANSFER_FUNCTION_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mSettings.transferFunction = arguments->getInt32(0);
        }
        break;
    case ENABLED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSettings.enabled = arguments->getBool(0);
        }
        break;
    case RELATIVE_DELAY_MESSAGE: {
        // The cast gives null for a missing record and for one of another type, and both branches
        // below then do nothing.
        auto* lines = dynamic_cast<RelativeDelayArguments*>(arguments);
        if (lines != nullptr && hasDelayLines()) {
            mFirstDelay.handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, lines->first());
            mSecondDelay.handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, lines->second());
            // Read back from the delay rather than from the message, so the setting states what
            // the line really runs.
            mSettings.relativeDelay = mFirstDelay.getDelay();
            // The kept first source also remembers whether it is delayed. Without a new epoch, a
            // change from 0 to 480 frames would go on reading the undelayed buffer.
            onSourceChanged();
        } else if (lines != nullptr) {
            mSettings.relativeDelay = lines->getInt32(0);
        }
        break;
    }
    case POLYPHONIC_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // Stored before the value node updates, so that whatever it reads through getSettings
            // is already the new flag.
            mSettings.polyphonic = arguments->getBool(0);
            // The value node this mapping modulates holds it as its child; it runs its mappings per voice or not.
            if (auto* value = dynamic_cast<ValueAtomNode*>(getOwner())) {
                value->updateModulationState();
            }
            // Emptying the last sources makes followSource see a change and reconnect. The
            // resolved source has to go as well, because while it is kept followSource is not
            // called for the first source at all.
            mLastFirst = {};
            mLastSecond = {};
            mResolvedFirst = {};
        }
        break;
    default:
        break;
    }
}

void DeviceModulationMappingNode::prepareForDelete()
{
    leaveOwningValueNode();
}

void DeviceModulationMappingNode::leaveOwningValueNode()
{
    // The cast gives null when there is no owner or the owner is another kind of node; there is
    // then no list to leave.
    if (auto* value = dynamic_cast<ValueAtomNode*>(getOwner())) {
        value->removeChildNode(ValueAtom::MODULATION_MAPPINGS_CHILD_LIST, this, SIZE_MAX);
    }
}

// The epoch rises even if the link had already moved on, which costs one extra resolve. It is
// needed when the link was cleared: a later source node could be allocated at the same address,
// and comparing pointers alone would then accept the old buffer.
void DeviceModulationMappingNode::forgetSourceNode(const ModulationSourceAtomNode* source) noexcept
{
    forget(mSourceNode, source);
    onSourceChanged();
}

// No epoch is raised, because the second source is followed anew in each block that asks for it.
void DeviceModulationMappingNode::forgetAuxiliarySourceNode(const ModulationSourceAtomNode* source) noexcept
{
    forget(mAuxiliarySourceNode, source);
}

// Returns the undelayed buffer and, as a side effect, keeps the delay's inport on the right
// outport. The caller decides whether the delay runs.
const engine::AudioBuffer* DeviceModulationMappingNode::followSource(ModulationSourceAtomNode& source,
                                                                     engine::FixedDelayProcessor& delay,
                                                                     LastSource& last,
                                                                     const engine::Context& context, bool& lasting)
{
    engine::Outport* outport = source.getSignalOutport(context);
    const engine::AudioBuffer* buffer = bufferOf(outport);
    const bool mean = source.isMeanOutport(outport);
    // A mean of voices, a buffer found further down a chain, or an outport with a successor may
    // change without an announcement, so such a buffer must be looked up again in the next block.
    lasting = !mean && outport->getOwnBuffer() != nullptr && outport->getNext() == nullptr;
    // Both pointers are compared because an outport can stay the same while its buffer is
    // replaced. A mean is reconnected each time.
    if (hasDelayLines() && (buffer != last.buffer || outport != last.outport || mean)) {
        last = {outport, buffer};
        delay.connectInport(0, outport);
    }
    return buffer;
}

const engine::AudioBuffer* DeviceModulationMappingNode::throughDelay(engine::FixedDelayProcessor& delay,
                                                                     const engine::AudioBuffer* buffer,
                                                                     const engine::Context& context)
{
    // With no lines or a delay of 0 the input buffer is handed on directly and the processor does
    // not run.
    if (!hasDelayLines() || delay.getDelay() == 0) {
        return buffer;
    }
    // Each call that gets here moves the delay line on by a block, so a signal must pass through
    // only once per block.
    const engine::ProcessableAndProcessFunc& process = delay.getProcessFunc();
    if (!process.isNull()) {
        process(&context);
    }
    return bufferOf(delay.getOutport(0));
}

inline const engine::AudioBuffer* DeviceModulationMappingNode::resolveFirstSource(ModulationSourceAtomNode& source,
                                                                                  std::uint64_t epoch,
                                                                                  const engine::Context& context)
{
    // The kept epoch starts at 0 and the counter at 1, so the first call always resolves anew.
    const ResolvedSource& kept = mResolvedFirst;
    if (epoch != kept.epoch || &source != kept.source) [[unlikely]] {
        return resolveFirstSourceAnew(source, epoch, context);
    }
    // Only the undelayed buffer is kept. The delay itself still has to run in every block, or its
    // line would stand still. Unlike the second source, nothing here stops a repeated call within
    // one block from running it again.
    return kept.delayed ? throughDelay(mFirstDelay, kept.buffer, context) : kept.buffer;
}

const engine::AudioBuffer* DeviceModulationMappingNode::resolveFirstSourceAnew(ModulationSourceAtomNode& source,
                                                                               std::uint64_t epoch,
                                                                               const engine::Context& context)
{
    bool lasting = false;
    const engine::AudioBuffer* buffer = followSource(source, mFirstDelay, mLastFirst, context, lasting);
    const bool delayed = hasDelayLines() && mFirstDelay.getDelay() != 0;
    // Stored under the epoch the caller read, not a fresh one: a change announced during this call
    // then differs from it and forces a resolve in the next block. A buffer that does not last
    // stores the empty entry, which no epoch matches.
    mResolvedFirst = lasting ? ResolvedSource{epoch, &source, buffer, delayed} : ResolvedSource{};
    return delayed ? throughDelay(mFirstDelay, buffer, context) : buffer;
}

const engine::AudioBuffer* DeviceModulationMappingNode::resolveSecondSource(const engine::Context& context)
{
    ModulationSourceAtomNode* second = getAuxiliarySourceNode();
    if (second == nullptr) {
        return nullptr;
    }
    // Block counter 0 gives 2 while claimed and 3 once published, counter 1 gives 4 and 5. Even
    // means in progress and odd means ready, and adding 1 to the counter keeps the first block
    // apart from the initial 0.
    const std::uint64_t claimed = 2 * (context.blockCounter + 1);
    // Acquire: pairs with the release that publishes the block's buffer.
    std::uint64_t state = mSecondState.load(std::memory_order_acquire);
    while (state != claimed + 1) {
        if (state == claimed) {
            // Another voice of this block runs the delay: one pass over one block.
            _mm_pause();
            state = mSecondState.load(std::memory_order_acquire);
            continue;
        }
        // Acquire: the claim orders this thread's delay writes after the reads of the block before.
        if (mSecondState.compare_exchange_weak(state, claimed, std::memory_order_acquire,
                                               std::memory_order_acquire)) {
            bool lasting = false;
            // The buffer pointer is not atomic. Only the claiming thread writes it, and only
            // before the release store below, so that store must stay last.
            mSecondBuffer = throughDelay(
                mSecondDelay, followSource(*second, mSecondDelay, mLastSecond, context, lasting), context);
            // Release: pairs with the acquire loads of the other voices in this block.
            mSecondState.store(claimed + 1, std::memory_order_release);
            break;
        }
    }
    return mSecondBuffer;
}

void applyModulationMappingToValue(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                   engine::AudioBuffer& target)
{
    // The epoch before the link: a link set with its announcement is then never kept under the older epoch.
    const std::uint64_t epoch = mapping.mSourceEpoch.load(std::memory_order_acquire);
    ModulationSourceAtomNode* source = mapping.getSourceNode();
    // The link may be empty at any block, for instance after its source has left; the target then
    // keeps its contents.
    if (source == nullptr) {
        return;
    }
    const DeviceModulationMappingNode::Settings& settings = mapping.mSettings;
    const engine::AudioBuffer* first = mapping.resolveFirstSource(*source, epoch, context);
    const engine::AudioBuffer* second =
        mapping.getAuxiliarySourceNode() != nullptr ? mapping.resolveSecondSource(context) : nullptr;
    applyKernel(target, settings, *first, second, context.blockFrames);
}

void applyModulationMappingToVoice(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                   std::uint32_t voice, engine::AudioBuffer& target)
{
    // The first delay, its last source and the kept buffer are not touched on this path, and no
    // epoch is read. That is what lets several voices run it at once for one mapping.
    ModulationSourceAtomNode* source = mapping.getSourceNode();
    if (source == nullptr) {
        return;
    }
    const DeviceModulationMappingNode::Settings& settings = mapping.mSettings;
    const engine::AudioBuffer* second = nullptr;
    if (ModulationSourceAtomNode* secondSource = mapping.getAuxiliarySourceNode()) {
        // A second source with voices is read directly and undelayed. Otherwise the voices share
        // one buffer, and the claim in resolveSecondSource makes sure that the delay runs once for
        // all of them.
        second = secondSource->hasVoiceOutports() ? bufferOf(secondSource->getVoiceOutport(0, voice))
                                                  : mapping.resolveSecondSource(context);
    }
    applyKernel(target, settings, *bufferOf(source->getVoiceOutport(0, voice)), second, context.blockFrames);
}

void applyModulationMappingAtControlRate(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                         engine::AudioBuffer& firstScratch, engine::AudioBuffer& secondScratch,
                                         engine::AudioBuffer& target)
{
    const std::uint64_t epoch = mapping.mSourceEpoch.load(std::memory_order_acquire);   // as for the value
    ModulationSourceAtomNode* source = mapping.getSourceNode();
    if (source == nullptr) {
        return;
    }
    const DeviceModulationMappingNode::Settings& settings = mapping.mSettings;
    const std::uint32_t frames = context.blockFrames;
    // Rounds up: 100 frames give 2 values and 128 also give 2. In the second case sampleSegments
    // writes a third value, which the kernel does not read.
    const std::uint32_t values = (frames + CONTROL_RATE_FRAMES - 1) / CONTROL_RATE_FRAMES;
    // Sampling comes after the delay, so the delay line still processes the full-rate signal and
    // its length stays in frames. Only channel 0 of the source gets through.
    sampleSegments(*mapping.resolveFirstSource(*source, epoch, context), firstScratch, frames);
    const engine::AudioBuffer* second = mapping.resolveSecondSource(context);
    if (second != nullptr) {
        sampleSegments(*second, secondScratch, frames);
    }
    // The scratch is passed on only if it was filled in this call; otherwise the kernel would
    // multiply by values left from another mapping or block.
    applyKernel(target, settings, firstScratch, second != nullptr ? &secondScratch : nullptr, values);
}

} // namespace kst::core

#include "engine/transport/MetronomeProcessor.h"

#include "engine/transport/TransportNodes.h"

#include "engine/routing/AudioSourceNodes.h"

#include "engine/node/ProcessSettings.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/TransportTick.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>

namespace kst::core {

namespace {

/// Per click length at 44.1 kHz.
constexpr float CLICK_FRAMES_AT_44100 = 256.0f;
/// 2π × 1,200 and 2π × 600: the angular frequencies of the downbeat and of the beat and tick.
constexpr double DOWNBEAT_OMEGA = 7539.822368615503;
constexpr double BEAT_OMEGA = 3769.9111843077517;
constexpr double PI = 3.141592653589793;

float gainOf(double decibels) noexcept
{
    return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

/// Frames of a click at rate: computed in single precision and truncated, as the tables have always been.
std::uint32_t clickFrames(std::uint32_t rate) noexcept
{
    return static_cast<std::uint32_t>(static_cast<float>(rate) * CLICK_FRAMES_AT_44100 / 44100.0f);
}

/// count samples of a square wave of angular step omega (radians per sample) that starts with its negative half,
/// under a raised-cosine fade from 1 towards 0, times amplitude. Both phasors turn by single-precision complex
/// multiplication, as the clicks always did; their drift over a click is far below what can be heard.
std::unique_ptr<float[]> clickTable(std::uint32_t count, double omega, double amplitude)
{
    auto samples = std::make_unique<float[]>(count);
    const std::complex<float> squareStep(static_cast<float>(std::cos(omega)), static_cast<float>(std::sin(omega)));
    const double fadeOmega = PI / count;
    const std::complex<float> fadeStep(static_cast<float>(std::cos(fadeOmega)),
                                       static_cast<float>(std::sin(fadeOmega)));
    std::complex<float> square(0.0f, 1.0f);
    std::complex<float> fade(1.0f, 0.0f);
    for (std::uint32_t n = 0; n < count; ++n) {
        const double sign = square.real() > 0.0f ? 1.0 : -1.0;
        const double envelope = 0.5 + 0.5 * static_cast<double>(fade.real());
        samples[n] = static_cast<float>(sign * envelope * amplitude);
        square *= squareStep;
        fade *= fadeStep;
    }
    return samples;
}

/// The output's float buffer, if it has one.
engine::AudioBuffer* floatBuffer(const engine::AudioOutport* output) noexcept
{
    engine::AudioBuffer* buffer = output != nullptr ? output->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The sound of a grid tick, SILENCE for a sixteenth left out.
MetronomeProcessor::Sound soundOf(const engine::TransportTick& tick, bool playTicks) noexcept
{
    if (tick.tick != 0) {
        return playTicks ? MetronomeProcessor::TICK : MetronomeProcessor::SILENCE;
    }
    return tick.beat == 0 ? MetronomeProcessor::DOWNBEAT : MetronomeProcessor::BEAT;
}

} // namespace

MetronomeProcessor::MetronomeProcessor(const engine::ProcessorPortLayout& layout) : mLevelGain(gainOf(DEFAULT_LEVEL))
{
    createPorts(layout);
    mOutput = dynamic_cast<engine::AudioOutport*>(getOutport(0));
    const std::uint32_t rate = engine::framesPerSecondAtShift(layout.oversamplingShift);
    const std::uint32_t count = rate != 0 ? clickFrames(rate) : 0;
    const double omegas[3] = {DOWNBEAT_OMEGA / rate, BEAT_OMEGA / rate, BEAT_OMEGA / rate};
    const double amplitudes[3] = {1.0, 1.0, 0.1};
    for (int k = 0; k < 3; ++k) {
        if (count != 0) {
            // Rounded to float first: the steps the clicks have always been built with.
            mTables[k].samples = clickTable(count, static_cast<float>(omegas[k]), amplitudes[k]);
            mTables[k].count = count;
        }
    }
}

engine::ProcessableAndProcessFunc MetronomeProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &MetronomeProcessor::processf);
}

void MetronomeProcessor::setValues(bool enabled, bool playTicks, double levelDecibels,
                                   std::int32_t alignmentDelay) noexcept
{
    mEnabled = enabled;
    mPlayTicks = playTicks;
    setLevel(levelDecibels);
    mTimeAlignmentDelay = alignmentDelay;
}

void MetronomeProcessor::setLevel(double decibels) noexcept
{
    // A NaN or infinite gain would turn every later click into NaN or infinity.
    if (std::isfinite(decibels)) {
        mLevelGain = gainOf(decibels);
    }
}

void MetronomeProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() == 0) {
        return;
    }
    switch (messageId) {
    case ENABLED_MESSAGE:
        mEnabled = arguments->getBool(0);
        break;
    case LEVEL_MESSAGE:
        setLevel(arguments->getDouble(0));
        break;
    case PLAY_TICKS_MESSAGE:
        mPlayTicks = arguments->getBool(0);
        break;
    case ALIGNMENT_DELAY_MESSAGE:
        mTimeAlignmentDelay = arguments->getInt32(0);
        break;
    default:
        break;
    }
}

const float* MetronomeProcessor::getTable(Sound sound, std::uint32_t& count) const noexcept
{
    const int index = sound == DOWNBEAT ? 0 : sound == BEAT ? 1 : sound == TICK ? 2 : -1;
    count = index >= 0 ? mTables[index].count : 0;
    return index >= 0 ? mTables[index].samples.get() : nullptr;
}

void MetronomeProcessor::queue(const MetronomeClick& click) noexcept
{
    // The writer never overtakes the reader: a click that finds the ring full is dropped, not one still waiting.
    if (((mWriteIndex + 1) & MASK) == mReadIndex) {
        ++mDroppedClicks;
        return;
    }
    mClickQueue[mWriteIndex] = click;
    mWriteIndex = (mWriteIndex + 1) & MASK;
}

void MetronomeProcessor::queueTicks(const engine::Context& context) noexcept
{
    if (context.ticks == nullptr) {
        return;
    }
    for (std::int32_t k = 0; k < context.tickCount; ++k) {
        const engine::TransportTick& tick = context.ticks[k];
        const Sound sound = soundOf(tick, mPlayTicks);
        if (sound == SILENCE) {
            continue;
        }
        // The sample that reaches the tick: any fraction of the 32.32 offset rounds up.
        const std::int64_t sample = (tick.sampleOffset + 0xFFFFFFFFll) >> 32;
        queue({static_cast<std::int32_t>(sample * 256), sound, 1.0f + 0.5f * tick.grooveAccent});
    }
}

void MetronomeProcessor::render(float* samples, std::uint32_t channels, std::uint32_t from, std::uint32_t to) noexcept
{
    std::uint32_t count = 0;
    const float* table = getTable(static_cast<Sound>(mCurrentSound), count);
    std::uint32_t frame = from;
    if (table != nullptr && static_cast<std::uint32_t>(mCurrentPosition) < count) {
        const std::uint32_t sounding = std::min(to - from, count - static_cast<std::uint32_t>(mCurrentPosition));
        const float* source = table + mCurrentPosition;
        const float gain = mCurrentGain;
        if (samples != nullptr && channels == 2) {
            float* out = samples + std::size_t{frame} * 2;
            for (std::uint32_t k = 0; k < sounding; ++k) {
                const float value = source[k] * gain;
                out[2 * k] = value;
                out[2 * k + 1] = value;
            }
        } else if (samples != nullptr) {
            for (std::uint32_t k = 0; k < sounding; ++k) {
                std::fill_n(samples + std::size_t{frame + k} * channels, channels, source[k] * gain);
            }
        }
        frame += sounding;
        mCurrentPosition += static_cast<std::int32_t>(sounding);
    }
    if (frame < to) {
        // The click has ended: silence until the next one.
        mCurrentSound = SILENCE;
        if (samples != nullptr) {
            std::fill(samples + std::size_t{frame} * channels, samples + std::size_t{to} * channels, 0.0f);
        }
    }
}

void MetronomeProcessor::processf(const engine::Context* context)
{
    engine::AudioBuffer* output = floatBuffer(mOutput);
    const bool preRoll =
        context->mIsInPreRoll && ProcessSettings::alwaysPlayMetronomeDuringPreRoll.load(std::memory_order_relaxed);
    if (!context->playing || !(mEnabled || preRoll)) {
        if (output != nullptr) {
            output->setConstant(0.0f);
        }
        mReadIndex = mWriteIndex;
        return;
    }
    std::uint32_t channels = 0;
    float* samples = nullptr;
    std::uint32_t frames = context->blockFrames;
    if (output != nullptr) {
        channels = static_cast<std::uint32_t>(output->getChannelCount());
        frames = std::min(frames, static_cast<std::uint32_t>(std::max(output->getCapacity(), 0)));
        samples = channels != 0 ? output->getSamples() : nullptr;
        output->setStride(static_cast<std::int32_t>(channels));
    }
    queueTicks(*context);
    std::uint32_t frame = 0;
    while (frame < frames) {
        std::int64_t next = frames;
        if (mReadIndex != mWriteIndex) {
            const MetronomeClick& click = mClickQueue[mReadIndex];
            // The first frame at which the oldest click may start: after its sample, later by the delay.
            const std::int64_t due = std::int64_t{click.time >> 8} + mTimeAlignmentDelay + 1;
            if (due <= frame) {
                mCurrentGain = click.gain * mLevelGain;
                mCurrentSound = click.sound;
                mCurrentPosition = 0;
                mReadIndex = (mReadIndex + 1) & MASK;
                // One click starts per frame: the next may start at the next frame at the earliest.
                next = frame + 1;
            } else {
                next = std::min<std::int64_t>(due, frames);
            }
        }
        render(samples, channels, frame, static_cast<std::uint32_t>(next));
        frame = static_cast<std::uint32_t>(next);
    }
    // Queue times stay relative to the next block's start.
    const auto shift = static_cast<std::int32_t>(context->blockFrames * 256);
    for (std::int32_t index = mReadIndex; index != mWriteIndex; index = (index + 1) & MASK) {
        // Held at the limit: a click that waits that long (a delay of many hours) is never due in time anyway.
        std::int32_t& time = mClickQueue[index].time;
        time = time >= INT32_MIN + shift ? time - shift : INT32_MIN;
    }
}

// The metronome's node.

MetronomeNode::~MetronomeNode()
{
    delete mProcessor;
    deleteHeldNode(mOutput);
}

void MetronomeNode::setProcessor(MetronomeProcessor* processor) noexcept
{
    mProcessor = processor;
    mProcessor->setNode(this);
    mProcessor->setOwner(this);
}

void MetronomeNode::setOutputNode(SendAudioSourceNode* output) noexcept
{
    mOutput = output;
    if (mOutput != nullptr) {
        hold(mOutput);
        engine::Outport* outport = mProcessor != nullptr ? mProcessor->getOutport(0) : nullptr;
        mOutput->setAudioOutport(dynamic_cast<engine::AudioOutport*>(outport));
    }
}

void MetronomeNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (mProcessor != nullptr) {
        mProcessor->handleMessage(messageId, arguments);
    }
}

engine::ProcessableAndProcessFunc MetronomeNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mProcessor == nullptr) {
        return {};
    }
    // The graph runs the processor itself: its choice, cached in it, is the node's.
    mProcessor->refreshProcessFunc();
    return mProcessor->getProcessFunc();
}

} // namespace kst::core

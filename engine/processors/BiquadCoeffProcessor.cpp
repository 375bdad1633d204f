/*
 * Samples the three audio inputs at a fixed spacing and, when a value or the type differs from the
 * last check, computes new coefficients and appends them to the stream. process() compares and
 * remembers the inputs, while computeCoefficients() is a pure function of its arguments. The
 * countdown and the remembered values outlive the block, so the spacing does not depend on the
 * block length. chooseProcessFunc() must have accepted the ports first, because process() uses the
 * type port and the stream unchecked.
 */
#include "engine/processors/BiquadCoeffProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include "base/core/Assert.h"
#include "base/core/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace engine {

namespace {

constexpr std::uint32_t TYPE_INPORT = 0;
constexpr std::uint32_t FREQUENCY_INPORT = 1;
constexpr std::uint32_t GAIN_INPORT = 2;
constexpr std::uint32_t Q_INPORT = 3;

const AudioBuffer* floatBuffer(const AudioInport* inport) noexcept
{
    const AudioBuffer* buffer = inport != nullptr ? inport->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The first channel of the input at the frame; 0 where nothing float-valued is connected.
float sampleAt(const AudioBuffer* buffer, std::uint32_t frame) noexcept
{
    return buffer != nullptr ? buffer->getSamples()[static_cast<std::size_t>(buffer->getStride()) * frame] : 0.0f;
}

// Compares every channel, although sampleAt() reads only the first. A constant input whose
// channels differ therefore misses the shortcut in process(), but the check per frame still finds
// it unchanged. A null buffer also answers false.
bool isConstantAt(const AudioBuffer* buffer, float value) noexcept
{
    if (buffer == nullptr || !buffer->isConstant()) {
        return false;
    }
    for (std::int32_t channel = 0; channel < buffer->getChannelCount(); ++channel) {
        if (buffer->getSamples()[channel] != value) {
            return false;
        }
    }
    return true;
}

// The record size must match because process() copies a whole BiquadEvent into each record it
// appends.
EventBufferBase* coefficientStream(DiscreteParameterOutport* stream) noexcept
{
    EventBufferBase* events = stream != nullptr ? stream->getBuffer() : nullptr;
    return events != nullptr && events->getElementSize() == sizeof(BiquadEvent) ? events : nullptr;
}

BiquadEvent normalised(double a0, double a1, double a2, double b0, double b1, double b2)
{
    return {0, 0, a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
}

constexpr BiquadEvent IDENTITY = {0, 0, 0.0, 0.0, 1.0, 0.0, 0.0};

} // namespace

BiquadCoeffProcessor::BiquadCoeffProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
    mTypes = dynamic_cast<EventInport*>(getInport(TYPE_INPORT));
    mFrequency = dynamic_cast<AudioInport*>(getInport(FREQUENCY_INPORT));
    mGain = dynamic_cast<AudioInport*>(getInport(GAIN_INPORT));
    mQ = dynamic_cast<AudioInport*>(getInport(Q_INPORT));
    mStream = dynamic_cast<DiscreteParameterOutport*>(getOutport(0));
}

ProcessableAndProcessFunc BiquadCoeffProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // Only the type port and the stream are required. A missing audio port reads as 0, and a Q of
    // 0 yields no coefficients unless one of the identity cases applies first.
    if (mTypes == nullptr || coefficientStream(mStream) == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &BiquadCoeffProcessor::process);
}

std::optional<BiquadEvent> BiquadCoeffProcessor::computeCoefficients(std::int32_t type, double frequency,
                                                                     double gain, double q, double sampleRate)
{
    if (type < LOW_PASS || type > HIGH_SHELF) {
        BASE_ILLEGAL_STATE(base::core::String("Unknown FilterType: ") + base::core::String::valueOf(type));
    }
    const bool usesGain = type == PEAKING || type == PEAKING_TOO || type == LOW_SHELF || type == HIGH_SHELF;
    // At gain 1 numerator and denominator of these types are equal, so the signal passes
    // unchanged. This returns before Q and frequency are checked, so a Q of 0 still gives the
    // identity here.
    if (usesGain && gain == 1.0) {
        return IDENTITY;
    }
    if (type == ALL_PASS && frequency < 0.0) {
        return IDENTITY;
    }
    // The negated comparisons also reject NaN, which would slip through q <= 0.0.
    if (!(q > 0.0) || !(frequency >= 0.0) || !std::isfinite(frequency) ||
        (usesGain && !(gain > 0.0 && std::isfinite(gain)))) {
        return std::nullopt;
    }
    // Radians per sample: 12000 Hz at a rate of 48000 gives pi / 2, and pi is half the sample
    // rate. Types that use the clamped angle stay at that limit for higher frequencies.
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double clamped = std::min(w, std::numbers::pi);
    // The two forms of alpha: sin / 2q, and angle / 2q, which is defined at frequency 0.
    const auto alphaOfSine = [q](double angle) { return std::sin(angle) / (2.0 * q); };
    const auto alphaOfAngle = [q](double angle) { return angle / (2.0 * q); };
    // The gain enters as its root because the formulas apply A twice: for gain 4, A is 2, and at
    // the centre of a peak (alpha * A) / (alpha / A) is 4 again. Types without gain never read A,
    // so a negative gain does them no harm.
    const double A = std::sqrt(gain);
    std::optional<BiquadEvent> result;
    switch (type) {
    case LOW_PASS: {
        // A cutoff above half the sample rate lets everything pass here, while the high pass below
        // answers with all zeros, which is silence.
        if (w > std::numbers::pi) {
            return IDENTITY;
        }
        const double c = std::cos(w);
        const double alpha = alphaOfSine(w);
        // For w = pi / 2 and Q 0.5, c is 0 and alpha 1, so a0 is 2 and b becomes 0.25, 0.5, 0.25
        // with a1 and a2 at 0. The b sum to 1, the gain for a constant signal.
        result = normalised(1.0 + alpha, -2.0 * c, 1.0 - alpha, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0);
        break;
    }
    case HIGH_PASS: {
        if (w > std::numbers::pi) {
            return BiquadEvent{0, 0, 0.0, 0.0, 0.0, 0.0, 0.0};
        }
        const double c = std::cos(w);
        const double alpha = alphaOfSine(w);
        result = normalised(1.0 + alpha, -2.0 * c, 1.0 - alpha, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0);
        break;
    }
    case BAND_PASS: {
        const double alpha = alphaOfAngle(clamped);
        result = normalised(1.0 + alpha, -2.0 * std::cos(clamped), 1.0 - alpha, alpha, 0.0, -alpha);
        break;
    }
    case ALL_PASS: {
        if (w > std::numbers::pi) {
            return IDENTITY;
        }
        const double c = std::cos(w);
        const double alpha = alphaOfAngle(w);
        // The numerator is the denominator in reverse order, which keeps the magnitude at 1 and
        // changes only the phase.
        result = normalised(1.0 + alpha, -2.0 * c, 1.0 - alpha, 1.0 - alpha, -2.0 * c, 1.0 + alpha);
        break;
    }
    case PEAKING:
    case PEAKING_TOO: {
        const double c = std::cos(clamped);
        const double alpha = alphaOfSine(clamped);
        result = normalised(1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A);
        break;
    }
    case NOTCH: {
        const double c = std::cos(w);
        const double alpha = alphaOfAngle(w);
        result = normalised(1.0 + alpha, -2.0 * c, 1.0 - alpha, 1.0, -2.0 * c, 1.0);
        break;
    }
    default: {
        const double c = std::cos(clamped);
        const double B = 2.0 * std::sqrt(A) * alphaOfAngle(clamped);
        // The high shelf is the low shelf with the sign of every (A − 1) and of the odd terms turned.
        const double s = type == LOW_SHELF ? 1.0 : -1.0;
        result = normalised((A + 1.0) + s * (A - 1.0) * c + B, s * -2.0 * ((A - 1.0) + s * (A + 1.0) * c),
                            (A + 1.0) + s * (A - 1.0) * c - B, A * ((A + 1.0) - s * (A - 1.0) * c + B),
                            s * 2.0 * A * ((A - 1.0) - s * (A + 1.0) * c), A * ((A + 1.0) - s * (A - 1.0) * c - B));
        break;
    }
    }
    const BiquadEvent& e = *result;
    // Inputs that pass the range checks can still fail here: frequency 0 at a sample rate of 0
    // makes w NaN.
    if (!std::isfinite(e.a1) || !std::isfinite(e.a2) || !std::isfinite(e.b0) || !std::isfinite(e.b1) ||
        !std::isfinite(e.b2)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int32_t> BiquadCoeffProcessor::lastTypeValue() noexcept
{
    const EventBufferBase* events = mTypes->getBuffer();
    // The value occupies bytes 4 to 7 of the record, so a shorter record must not be read.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() < 8) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    std::memcpy(&value, static_cast<const std::byte*>(events->getRecord(events->getCount() - 1u)) + 4, sizeof(value));
    return value;
}

void BiquadCoeffProcessor::process(const Context* context)
{
    mStream->beginBlock();
    EventBufferBase& stream = *coefficientStream(mStream);
    const AudioBuffer* frequency = floatBuffer(mFrequency);
    const AudioBuffer* gain = floatBuffer(mGain);
    const AudioBuffer* q = floatBuffer(mQ);
    const std::optional<std::int32_t> value = lastTypeValue();
    if (!value) {
        return;
    }
    const std::int32_t type = mapEventTypeToInternalType(*value);
    const bool onlyCarriedType = mTypes->getBuffer()->getCount() == 1;
    if (isConstantAt(frequency, mLastFrequency) && isConstantAt(gain, mLastGain) && isConstantAt(q, mLastQ) &&
        onlyCarriedType && type == mLastType) {
        // Ends the wait, so that a change in the next block is seen at its first frame and not up
        // to 512 frames later.
        mCountdown = 0;
        return;
    }
    for (std::uint32_t frame = 0; frame < context->blockFrames; ++frame) {
        // The countdown runs on across blocks: with blocks of 256 frames, a check at frame 0 is
        // followed by one at frame 513, which is frame 1 of the third block.
        if (mCountdown != 0) {
            --mCountdown;
            continue;
        }
        mCountdown = mInterval;
        const float f = sampleAt(frequency, frame);
        const float g = sampleAt(gain, frame);
        const float bandwidth = sampleAt(q, frame);
        if (f == mLastFrequency && g == mLastGain && bandwidth == mLastQ && type == mLastType) {
            continue;
        }
        // Stored before computing, so inputs that yield no coefficients are not tried again until
        // one of them changes. The initial type of -1 matches no internal type, which makes the
        // first check compute.
        mLastFrequency = f;
        mLastGain = g;
        mLastQ = bandwidth;
        mLastType = type;
        std::optional<BiquadEvent> event = computeCoefficients(type, f, g, bandwidth, context->sampleRate);
        if (!event) {
            continue;
        }
        // Event times count 1/256 frames, so frame 2 is written as 512.
        event->time = static_cast<std::int32_t>(frame * 256);
        event->transitionFrames = mFirst ? 0 : mInterval;
        void* record = stream.appendRecord();
        if (record != nullptr) {
            std::memcpy(record, &*event, sizeof(BiquadEvent));
        }
        // Reached only once coefficients were computed, so unusable inputs at the start do not use
        // up the immediate first record.
        mFirst = false;
    }
}

} // namespace engine

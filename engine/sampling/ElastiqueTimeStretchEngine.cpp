/*
 * Turns each render request into chunks for the kit. For each chunk, process has steeredStretch
 * correct the tempo's stretch by what the kit has consumed so far, then runChunk sets the kit up,
 * pulls the input it asks for from the reader and writes its output to the ring. mTotal links the
 * chunks: it grows after each one, and the next correction compares it with the kit's own input
 * count. Without a kit instance the same path only writes silence.
 */
#include "engine/sampling/ElastiqueTimeStretchEngine.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/sampling/internal/RingAccess.h"
#include "platform/elastique/CElastiqueProV3If.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::core {

namespace {

constexpr double ONE = 4294967296.0;   // 2^32, one frame in 32.32
constexpr std::int32_t CHUNK = ElastiqueInstance::MAX_FRAMES_PER_CALL;
constexpr std::int32_t BUFFER_FLOATS = 1024;
static_assert(CHUNK <= BUFFER_FLOATS);
constexpr float HOLD_ABOVE = 100.0f;
constexpr float HOLD_STRETCH = 6.0f;
constexpr float MIN_COMBINED = 0.125f;

// Pitch and envelope factors stay within two octaves either way; a NaN lands on the low end.
float clampFactor(float factor) noexcept
{
    return factor >= 0.25f ? std::min(factor, 4.0f) : 0.25f;
}

// Silence goes into the ring as it stands, past the ramps: they hold still over a chunk the kit had no output for.
void writeSilence(TimeStretchOutput& output, std::int32_t n) noexcept
{
    // The size serves as a bit mask, so it must be a power of two; writeIndex counts floats, two
    // per frame, and wraps only when masked.
    const std::int32_t mask = output.size - 1;
    for (std::int32_t i = 0; i < n; ++i) {
        internal::storeFrameToRing(output.buffer + (output.writeIndex & mask), 0.0f, 0.0f);
        output.writeIndex += 2;
    }
}

void logSilent(std::int32_t type)
{
    base::core::System::getErrorStream()->println(base::core::String("The élastique worker of type ") +
                                                  base::core::String::valueOf(type) +
                                                  " has no kit instance and plays silence");
}

// A mono stream feeds a mono instance; two channels a stereo one. Streams of more channels are read as their
// first two by the reader, and a mono instance takes the first.
int instanceChannels(std::int32_t channels) noexcept
{
    return channels == 2 ? 2 : 1;
}

} // namespace

ElastiqueTimeStretchEngine::ElastiqueTimeStretchEngine(std::int32_t channels, std::int32_t sourceRate,
                                                       std::int32_t engineRate, std::int32_t type,
                                                       std::int32_t envelopeOrder)
    : TimeStretchWorker(channels, sourceRate, engineRate),
      mSilence(std::make_unique<float[]>(MAX_CHUNK_INPUT))
{
    ElastiqueFlavour flavour{};
    if (!getElastiqueFlavourOfKitType(type, flavour)) {
        logSilent(type);
        return;
    }
    const int wanted = instanceChannels(channels);
    mCache = ElastiqueInstanceCache::acquireProcessCache();
    // A pooled instance is preferred because it needs no construction here; the factory is asked
    // only when there is no cache or the pool has none ready.
    if (mCache) {
        mHandle = mCache->getPool(flavour).takeInstance(wanted);
    }
    ElastiqueInstanceFactory* factory = getElastiqueInstanceFactory();
    if (mHandle == nullptr && factory != nullptr) {
        mHandle = factory->createInstance(flavour, wanted);
    }
    // A handle may exist without a kit, so process tests mInstance while the destructor tests
    // mHandle.
    mInstance = mHandle != nullptr ? mHandle->getKit() : nullptr;
    if (mInstance == nullptr) {
        logSilent(type);
        return;
    }
    // A pooled instance may have served another worker, whose state must not be heard here.
    mInstance->reset();
    mInstance->setEnvelopeOrder(envelopeOrder);
}

ElastiqueTimeStretchEngine::~ElastiqueTimeStretchEngine()
{
    if (mHandle == nullptr) {
        return;
    }
    // With a cache, an instance that the factory made goes into the pool too, so a later worker
    // can take it.
    if (mCache) {
        mCache->getPool(mHandle->getFlavour()).returnInstance(mHandle);
    } else {
        delete mHandle;
    }
}

// A kit that has consumed too much gets a smaller step, hence a larger stretch, and so eats less.
// With a step of one frame and the kit 1024 frames ahead, the drift is 1024 / 32768 = 0.03125 and
// the stretch 1 / 0.96875, about 1.032.
float ElastiqueTimeStretchEngine::steeredStretch(float nominal, std::int64_t sourceStep) const
{
    if (mTotal <= 0) {
        return nominal;
    }
    const std::int64_t half = std::abs(sourceStep / 2);
    // In 128 bits: the consumed count in 32.32 passes 2^63 after 2^31 frames.
    const __int128 difference = static_cast<__int128>(mInstance->inputConsumed()) * (static_cast<__int128>(1) << 32) -
                                mTotal;
    const __int128 shifted = difference >> 15;
    // Within half a step the corrected step keeps its sign and cannot reach zero. A sourceStep of
    // 0 gives no drift and an infinite stretch, which runChunk turns into a hold.
    const std::int64_t drift = static_cast<std::int64_t>(std::clamp<__int128>(shifted, -half, half));
    const float stretch = static_cast<float>(ONE / static_cast<double>(sourceStep - drift));
    return stretch > 0.0f ? stretch : 0.0f;
}

void ElastiqueTimeStretchEngine::runChunk(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t n,
                                          float stretch, float pitch, float envelope)
{
    // The product of pitch and stretch is kept at 0.125 or more, by raising the pitch first.
    // Stretch 0.25 with pitch 0.25 becomes pitch 0.5; stretch 0.01 would need pitch 12.5, so pitch
    // stops at 4 and stretch rises to 0.03125.
    if (pitch * stretch < MIN_COMBINED) {
        pitch = clampFactor(MIN_COMBINED / stretch);
        stretch = std::max(stretch, MIN_COMBINED / pitch);
    }
    if (stretch > HOLD_ABOVE) {
        mInstance->setStretchPitch(HOLD_STRETCH, pitch, false);
        mInstance->hold(true, false);
    } else {
        mInstance->setStretchPitch(stretch, pitch, false);
    }
    mInstance->setEnvelopeFactor(envelope);
    // The upper bound is also the length of mSilence, so the substitute input below covers
    // whatever is asked for.
    const std::int32_t need = std::clamp(mInstance->framesNeeded(n), 0, MAX_CHUNK_INPUT);
    const float* left = mSilence.get();
    const float* right = mSilence.get();
    if (!reader.read(need, left, right)) {
        // The read position moves on as if the frames had come, so the stream stays in time.
        reader.skip(need);
        left = mSilence.get();
        right = mSilence.get();
    }
    float bufferL[BUFFER_FLOATS];
    float bufferR[BUFFER_FLOATS];
    const float* input[2] = {left, right};
    float* outputs[2] = {bufferL, bufferR};
    std::int32_t err = 0;
    {
        const engine::RealtimeFloatScope scope(engine::FloatControlWord::FLUSH_TO_ZERO |
                                               engine::FloatControlWord::DENORMALS_ARE_ZERO);
        err = mInstance->process(input, need, outputs);
    }
    if (err != 0) {
        writeSilence(output, n);
    } else {
        output.writeFrames(n, bufferL, mHandle->getChannelCount() > 1 ? bufferR : bufferL);
    }
}

void ElastiqueTimeStretchEngine::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                                         std::int64_t sourceStep, std::int64_t beatsPerFrame, float pitchRatio,
                                         float formant)
{
    static_cast<void>(beatsPerFrame);
    if (frames <= 0) {
        return;
    }
    if (mInstance == nullptr) {
        writeSilence(output, frames);
        return;
    }
    const float nominal = sourceStep == 0 ? std::numeric_limits<float>::infinity()
                                          : static_cast<float>(ONE / static_cast<double>(sourceStep));
    // Formant is in semitones and inverted: +12 gives 0.5, −12 gives 2, and the clamp takes hold
    // beyond ±24.
    const float envelope = clampFactor(std::exp2(formant / -12.0f));
    const float pitch = clampFactor(pitchRatio);
    for (std::int32_t remaining = frames; remaining > 0;) {
        const std::int32_t n = std::min(remaining, CHUNK);
        runChunk(reader, output, n, steeredStretch(nominal, sourceStep), pitch, envelope);
        // Counted even when the read or the kit failed, so the target position keeps to the tempo.
        mTotal += static_cast<std::int64_t>(n) * sourceStep;
        remaining -= n;
    }
}

} // namespace kst::core

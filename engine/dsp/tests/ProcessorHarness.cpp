/*
 * Drives audio processing code block by block, feeding it prepared signals and events and
 * recording what it puts out. A test adds sources and recordings first, then calls run, which for
 * each block fills the source buffers, updates the context, calls the process function and appends
 * the recorded outports' samples. The position carries over from one run to the next, so several
 * short runs continue one stream. Block sizes are either fixed or drawn from a seeded generator,
 * which lets a test check that results don't depend on how the stream is cut.
 */
#include "engine/dsp/tests/ProcessorHarness.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/Processable.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace engine::tests {

namespace {

/// Room for the events of one block: a test schedules few.
constexpr std::uint16_t EVENT_CAPACITY = 64;

} // namespace

std::string TestSetup::describe() const
{
    char text[96];
    // The temporary string behind c_str() lives until the end of this full expression, so snprintf
    // can still read it.
    std::snprintf(text, sizeof(text), "%g Hz, %u-frame blocks, %s", sampleRate, blockFrames,
                  splitSeed == 0 ? "whole" : ("split by seed " + std::to_string(splitSeed)).c_str());
    return text;
}

const std::vector<TestSetup>& getTestSetups()
{
    static const std::vector<TestSetup> setups = [] {
        std::vector<TestSetup> all;
        std::uint32_t seed = 1;
        for (const double rate : {44100.0, 96000.0}) {
            for (const std::uint32_t frames : {64u, 512u}) {
                all.push_back({rate, frames, 0});
                // Split seeds run from 1 to 4, because 0 means whole blocks. With the odd size
                // below that makes nine setups.
                all.push_back({rate, frames, seed++});
            }
        }
        // Not a multiple of any vector width: the kernels' tails run in every block.
        all.push_back({48000.0, 205, 0});
        return all;
    }();
    return setups;
}

// An ASSERT that fails inside the test leaves only that call, so the remaining setups still run,
// and the trace names the one that failed.
void forEachSetup(const std::function<void(const TestSetup&)>& test)
{
    for (const TestSetup& setup : getTestSetups()) {
        SCOPED_TRACE(setup.describe());
        test(setup);
    }
}

// The same seed repeats the same noise within one standard library. The distribution's algorithm
// isn't fixed by the standard, so exact samples shouldn't be relied on across libraries.
std::vector<float> makeNoise(std::size_t samples, std::uint32_t seed, float amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> noise(samples);
    for (float& sample : noise) {
        sample = distribution(generator);
    }
    return noise;
}

struct ProcessorHarness::AudioSource {
    AudioOutport outport;
    std::uint32_t channels;
    // Interleaved frames counted from position 0, or a single value per channel when constant is
    // set.
    std::vector<float> samples;
    bool constant;
};

struct ProcessorHarness::EventSource {
    std::unique_ptr<EventOutport> outport;
    // True only if the outport was created as a DiscreteParameterOutport, which is what allows the
    // downcast in feed.
    bool discrete;
    /// Absolute frame and record bytes, in the order added.
    std::vector<std::pair<std::uint64_t, std::vector<std::byte>>> events;
};

ProcessorHarness::ProcessorHarness(const TestSetup& setup)
    : mSetup(setup),
      mEngine(std::make_unique<TestEngine>(static_cast<std::int32_t>(setup.blockFrames), setup.sampleRate)),
      mSplits(setup.splitSeed)
{
    mContext.sampleRate = setup.sampleRate;
    mContext.inverseSampleRate = 1.0 / setup.sampleRate;
    mContext.callbackFrames = setup.blockFrames;
}

// Defined here, where AudioSource and EventSource are complete types, as their unique_ptr members
// need.
ProcessorHarness::~ProcessorHarness() = default;

AudioOutport& ProcessorHarness::addAudioSource(std::uint32_t channels, std::vector<float> samples)
{
    // Held by pointer, so the returned outport stays where it is when the vector grows.
    mAudioSources.push_back(std::unique_ptr<AudioSource>(
        new AudioSource{AudioOutport(mSetup.blockFrames, channels), channels, std::move(samples), false}));
    return mAudioSources.back()->outport;
}

// Needs at least one value, since feed takes a remainder by the channel count.
AudioOutport& ProcessorHarness::addConstantSource(std::vector<float> values)
{
    const auto channels = static_cast<std::uint32_t>(values.size());
    mAudioSources.push_back(std::unique_ptr<AudioSource>(
        new AudioSource{AudioOutport(mSetup.blockFrames, channels), channels, std::move(values), true}));
    return mAudioSources.back()->outport;
}

EventOutport& ProcessorHarness::addEventSource(std::int32_t code)
{
    std::unique_ptr<EventBufferBase> buffer = createEventBuffer(code, EVENT_CAPACITY);
    const bool discrete = portKindOfCode(code) == PortKind::DISCRETE_PARAMETER;
    std::unique_ptr<EventOutport> outport = discrete ? std::make_unique<DiscreteParameterOutport>(std::move(buffer))
                                                     : std::make_unique<EventOutport>(std::move(buffer));
    mEventSources.push_back(std::unique_ptr<EventSource>(new EventSource{std::move(outport), discrete, {}}));
    return *mEventSources.back()->outport;
}

// Finds the source by address. Events needn't come in time order to reach the right block, but
// within a block they are appended in the order added.
void ProcessorHarness::addEventBytes(const EventOutport& source, std::uint64_t frame, std::vector<std::byte> record)
{
    for (const auto& candidate : mEventSources) {
        if (candidate->outport.get() == &source) {
            candidate->events.emplace_back(frame, std::move(record));
            return;
        }
    }
    ADD_FAILURE() << "not an event source of this harness";
}

// Keeps the outport's address, so it must outlive the later runs. It must be an audio outport, as
// collect casts its buffer.
const Recording& ProcessorHarness::record(const Outport& outport, std::uint32_t channels)
{
    auto recording = std::make_unique<Recording>();
    recording->channels = channels;
    mRecordings.emplace_back(&outport, std::move(recording));
    return *mRecordings.back().second;
}

std::uint32_t ProcessorHarness::nextBlockFrames()
{
    if (mSetup.splitSeed == 0) {
        return mSetup.blockFrames;
    }
    // At least 1, so run always advances. The generator isn't reset between runs.
    return std::uniform_int_distribution<std::uint32_t>(1, mSetup.blockFrames)(mSplits);
}

void ProcessorHarness::feed(std::uint64_t start, std::uint32_t frames)
{
    for (const auto& source : mAudioSources) {
        AudioBuffer& buffer = *source->outport.getBuffer();
        float* samples = buffer.getSamples();
        if (source->constant) {
            // One vector's worth of repeated values is enough: with stride 0, each frame reads
            // from the start of the buffer.
            for (std::uint32_t i = 0; i < AudioBuffer::VECTOR_FLOATS; ++i) {
                samples[i] = source->samples[i % source->channels];
            }
            buffer.setStride(0);
            continue;
        }
        for (std::uint64_t i = 0; i < std::uint64_t{frames} * source->channels; ++i) {
            const std::uint64_t index = start * source->channels + i;
            // Past the end of its samples a source turns silent, so a run may be longer than the
            // input.
            samples[i] = index < source->samples.size() ? source->samples[index] : 0.0f;
        }
        buffer.setStride(static_cast<std::int32_t>(source->channels));
    }
    for (const auto& source : mEventSources) {
        EventBufferBase& buffer = *source->outport->getBuffer();
        if (source->discrete) {
            static_cast<DiscreteParameterOutport&>(*source->outport).beginBlock();
        } else {
            buffer.clear();
        }
        for (const auto& [frame, bytes] : source->events) {
            // The range is half open: with a start of 64 and 64 frames, an event at 127 belongs
            // here and one at 128 to the next block.
            if (frame >= start && frame < start + frames) {
                void* record = buffer.appendRecord();
                std::memcpy(record, bytes.data(), std::min<std::size_t>(bytes.size(), buffer.getElementSize()));
                const std::uint32_t index = buffer.getCount() - 1u;
                // The frame within the block goes above the low 8 bits, which keep what
                // appendRecord gave them. Frame 70 in a block from 64 gives 6 << 8 = 1536.
                buffer.setTime(index, static_cast<std::int32_t>((frame - start) << 8) | (buffer.getTime(index) & 255));
            }
        }
    }
}

void ProcessorHarness::collect(std::uint32_t frames)
{
    for (const auto& [outport, recording] : mRecordings) {
        const auto* buffer = static_cast<const AudioBuffer*>(outport->findBuffer());
        if (buffer == nullptr) {
            ADD_FAILURE() << "a recorded outport has no buffer";
            continue;
        }
        const float* samples = buffer->getSamples();
        const auto stride = static_cast<std::uint32_t>(buffer->getStride());
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            for (std::uint32_t channel = 0; channel < recording->channels; ++channel) {
                // A stride of 0 reads the same values for each frame, so constant blocks are
                // recorded at full length too.
                recording->samples.push_back(samples[frame * stride + channel]);
            }
        }
        recording->constantBlocks.push_back(buffer->isConstant());
    }
}

void ProcessorHarness::run(std::uint64_t frames, const std::function<void(const Context&)>& process)
{
    const RealtimeFloatScope controlWord(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    const std::uint64_t end = mPosition + frames;
    while (mPosition < end) {
        const auto blockFrames =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(nextBlockFrames(), end - mPosition));
        feed(mPosition, blockFrames);
        mContext.blockFrames = blockFrames;
        mContext.inverseBlockFrames = 1.0f / static_cast<float>(blockFrames);
        mContext.samplePosition = static_cast<std::int64_t>(mPosition);
        ++mContext.blockCounter;
        {
            // Encloses only the process call, so the growth of the recordings in collect isn't
            // counted.
            const AllocationCounter counter;
            process(mContext);
            mProcessAllocations += counter.getCount();
        }
        collect(blockFrames);
        mPosition += blockFrames;
    }
}

void ProcessorHarness::run(Processable& processable, std::uint64_t frames)
{
    run(frames, [&processable](const Context& context) {
        // Fetched anew for each block, so a changed function takes effect at the next one. Without
        // a function the block is still fed and recorded.
        const ProcessableAndProcessFunc& function = processable.getProcessFunc();
        if (!function.isNull()) {
            function(&context);
        }
    });
}

} // namespace engine::tests

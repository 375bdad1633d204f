// engine/dsp/tests/ProcessorHarness.h — runs processors (or any per-block code) as the engine would, without a
// device: a device-less engine with the setup's block size and rate is current while the harness lives, so
// processors built then size their buffers and read the rate from it; test outports feed audio and event
// streams block by block, recorded outports keep what the processor wrote, and every block runs under the
// engine's control word (denormals flushed) with the allocations of the process calls counted.
//
// The setup matrix: 44.1 and 96 kHz × 64 and 512 frames × whole blocks and seeded random block lengths, and
// 205-frame blocks. A test asserts physics (energy, cancellation, impulse position, latency) across all setups.
#pragma once

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace engine {
class Processable;
}

namespace engine::tests {

class TestEngine;

struct TestSetup {
    double sampleRate;
    /// The engine's internal block size, the longest block.
    std::uint32_t blockFrames;
    /// 0: every block is blockFrames long; otherwise the seed of block lengths drawn from 1 to blockFrames.
    std::uint32_t splitSeed;

    std::string describe() const;
};

const std::vector<TestSetup>& getTestSetups();
/// Runs the test once per setup, each under a trace that names it.
void forEachSetup(const std::function<void(const TestSetup&)>& test);

/// The port type code of float audio with 1, 2, 4 or 8 channels.
constexpr std::int32_t audioPortCode(std::uint32_t channels)
{
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

/// The port type code of a boolean event stream.
constexpr std::int32_t BOOL_STREAM = 26;

/// Interleaved uniform noise in [−amplitude, amplitude], the same for the same seed.
std::vector<float> makeNoise(std::size_t samples, std::uint32_t seed, float amplitude = 1.0f);

/// What a recorded outport held after each block, frame after frame.
struct Recording {
    std::uint32_t channels = 0;
    /// Interleaved.
    std::vector<float> samples;
    /// Per block, whether its buffer was constant.
    std::vector<bool> constantBlocks;

    float at(std::size_t frame, std::uint32_t channel = 0) const { return samples[frame * channels + channel]; }
    std::size_t getFrames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

class ProcessorHarness {
public:
    /// Makes the setup's engine current; one harness at a time.
    explicit ProcessorHarness(const TestSetup& setup);
    ~ProcessorHarness();
    ProcessorHarness(const ProcessorHarness&) = delete;
    ProcessorHarness& operator=(const ProcessorHarness&) = delete;

    const TestSetup& getSetup() const noexcept { return mSetup; }
    /// The context the blocks run with; tests fill the transport fields.
    Context& getContext() noexcept { return mContext; }

    /// Feeds interleaved samples, per-sample, from the first frame on; silence after their end.
    AudioOutport& addAudioSource(std::uint32_t channels, std::vector<float> samples);
    /// Feeds a constant buffer with one value per channel in every block.
    AudioOutport& addConstantSource(std::vector<float> values);
    /// An event stream of the port type code; a discrete-parameter stream carries its value over between
    /// blocks. Events are added with addEvent.
    EventOutport& addEventSource(std::int32_t code);
    /// Schedules a record for the event source at an absolute frame; its time field is set per block, keeping
    /// the record's own phase within the frame (its time's low 8 bits).
    template <typename T>
    void addEvent(const EventOutport& source, std::uint64_t frame, const T& record)
    {
        std::vector<std::byte> bytes(sizeof(T));
        std::memcpy(bytes.data(), &record, sizeof(T));
        addEventBytes(source, frame, std::move(bytes));
    }

    /// Records the buffer that readers of the outport see, after every block.
    const Recording& record(const Outport& outport, std::uint32_t channels);

    /// Runs frames in blocks of the setup; process gets the context of each block (its block counter raised by
    /// one) after the sources were fed.
    void run(std::uint64_t frames, const std::function<void(const Context&)>& process);
    /// Runs the processable's cached process function (nothing while it is null).
    void run(Processable& processable, std::uint64_t frames);

    /// Allocations counted inside process calls since the harness was made.
    std::size_t getProcessAllocations() const noexcept { return mProcessAllocations; }
    std::uint64_t getPosition() const noexcept { return mPosition; }

private:
    struct AudioSource;
    struct EventSource;

    void addEventBytes(const EventOutport& source, std::uint64_t frame, std::vector<std::byte> record);
    std::uint32_t nextBlockFrames();
    void feed(std::uint64_t start, std::uint32_t frames);
    void collect(std::uint32_t frames);

    TestSetup mSetup;
    std::unique_ptr<TestEngine> mEngine;
    Context mContext;
    std::mt19937 mSplits;
    std::uint64_t mPosition = 0;
    std::size_t mProcessAllocations = 0;
    std::vector<std::unique_ptr<AudioSource>> mAudioSources;
    std::vector<std::unique_ptr<EventSource>> mEventSources;
    std::vector<std::pair<const Outport*, std::unique_ptr<Recording>>> mRecordings;
};

} // namespace engine::tests

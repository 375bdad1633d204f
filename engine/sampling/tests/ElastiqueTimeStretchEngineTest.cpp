// The élastique worker against a kit that records what it is told, behind the kit's own interface: how the
// worker steers, clamps, chunks and guards its calls, where its instances come from and where they go back.
#include "engine/sampling/ElastiqueTimeStretchEngine.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "platform/elastique/CElastiqueProV3If.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kst::core {
namespace {

// The tests drive the worker block by block through run(): a reader whose samples equal their own
// positions feeds it, and it writes stereo floats into a ring that persists between calls. The
// fake kit logs one Call for each chunk of at most 512 frames. setStretchPitch opens the record
// and the kit's later calls fill in the last one, so the fakes depend on the worker setting
// stretch and pitch before anything else in a chunk. The tests then compare these records, the
// ring and the reader's position with values worked out by hand.
constexpr std::int64_t ONE = std::int64_t{1} << 32;

// What the kit was told for one chunk and what it received. consumedBefore is the input taken
// before this chunk, the figure from which the drift test recomputes the worker's correction.
struct Call {
    float stretch = 0.0f;
    float pitch = 0.0f;
    float envelope = 0.0f;
    bool held = false;
    std::int32_t outputFrames = 0;
    std::int32_t inputFrames = 0;
    std::uint32_t controlWord = 0;
    std::int64_t consumedBefore = 0;
    float firstInput = 0.0f;
};

/// Consumes output / stretch × (1 + overConsumption) input frames per call and gives back its input's first
/// frame value plus the output index on the left and its negation on the right.
class RecordingKit final : public platform::CElastiqueProV3If {
public:
    std::int32_t process(const float* const* input, std::int32_t inputFrames, float* const* output) override
    {
        // Needs a record opened by setStretchPitch: back() on an empty vector is undefined.
        Call& call = calls.back();
        call.inputFrames = inputFrames;
        call.controlWord = engine::FloatControlWord::get();
        call.firstInput = inputFrames > 0 ? input[0][0] : 0.0f;
        consumed += inputFrames;
        // The input is counted and recorded before this return, but the output stays untouched, so
        // zeros found in the ring after an error come from the worker.
        if (failing) {
            return 1;
        }
        // process() is not told an output length; it uses the one framesNeeded() stored in the
        // record for the same chunk.
        for (std::int32_t i = 0; i < call.outputFrames; ++i) {
            output[0][i] = call.firstInput + static_cast<float>(i);
            // A mono kit leaves output[1] alone, so a right channel in the ring is then the
            // worker's own copy.
            if (channels > 1) {
                output[1][i] = -output[0][i];
            }
        }
        return 0;
    }
    std::int32_t framesNeeded(std::int32_t outputFrames) override
    {
        Call& call = calls.back();
        call.outputFrames = outputFrames;
        call.consumedBefore = consumed;
        // For example, 512 frames at stretch 2/3 need 768 input frames; with overConsumption 0.01
        // that is 775.68, rounded to 776.
        return static_cast<std::int32_t>(std::lround(outputFrames / call.stretch * (1.0 + overConsumption)));
    }
    void setStretchPitch(float stretch, float& pitch, bool) override
    {
        // pitch comes by reference but is left as it is, so the record holds just what the worker
        // asked for.
        calls.push_back(Call{stretch, pitch});
    }
    void setEnvelopeFactor(float factor) override { calls.back().envelope = factor; }
    void setEnvelopeOrder(std::int32_t order) override { envelopeOrder = order; }
    // Clears the consumed count but keeps the recorded calls.
    void reset() override
    {
        ++resets;
        consumed = 0;
    }
    void initialMode(std::int32_t) override {}
    std::int64_t inputConsumed() const override { return consumed; }
    void hold(bool hold, bool) override { calls.back().held = hold; }

    int channels = 1;
    std::vector<Call> calls;
    std::int64_t consumed = 0;
    // The surplus input as a fraction of the exact need: 0.01 takes one percent too much, which
    // puts the kit ahead of the tempo.
    double overConsumption = 0.0;
    bool failing = false;
    int resets = 0;
    // -1 until the worker sets an order, so a missing call shows.
    std::int32_t envelopeOrder = -1;
};

class RecordingKits final : public ElastiqueInstanceFactory {
public:
    ElastiqueInstance* createInstance(ElastiqueFlavour flavour, int channelCount) override
    {
        auto* kit = new RecordingKit;
        kit->channels = channelCount;
        made.push_back(kit);
        return new ElastiqueInstance(kit, channelCount, flavour);
    }
    // Plain pointers that delete nothing, in order of making; a test may use one only while its
    // instance exists.
    std::vector<RecordingKit*> made;
};

/// Source frame j has the value j; reads can be made to fail.
class CountingReader final : public TimeStretchReader {
public:
    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        // Fails before position moves, so after a failed read only skip() can have advanced it.
        if (failing) {
            return false;
        }
        mFrames.resize(static_cast<std::size_t>(frames));
        for (std::int32_t i = 0; i < frames; ++i) {
            mFrames[static_cast<std::size_t>(i)] = static_cast<float>(position + i);
        }
        // Both channels share one buffer, which the next read overwrites and may reallocate.
        left = right = mFrames.data();
        position += frames;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t, std::int32_t) override { return INT64_MAX; }
    void skip(std::int64_t frames) override { position += frames; }

    std::int64_t position = 0;
    bool failing = false;

private:
    std::vector<float> mFrames;
};

class ElastiqueTimeStretchEngineTest : public ::testing::Test {
protected:
    void SetUp() override { installElastiqueInstanceFactory(&mKits); }
    // mKits dies with the fixture, so the installed pointer to it has to go first.
    void TearDown() override { installElastiqueInstanceFactory(nullptr); }

    /// A worker of type 1 for channels, with no cache in the process: its kit is made on the spot.
    std::unique_ptr<ElastiqueTimeStretchEngine> makeWorker(std::int32_t channels = 1)
    {
        auto worker = std::make_unique<ElastiqueTimeStretchEngine>(channels, 48000, 48000, 1, 77);
        return worker;
    }
    // The kit made last, which is the current worker's when no cache is in play; a worker must
    // have been made before.
    RecordingKit& kit() { return *mKits.made.back(); }

    void run(ElastiqueTimeStretchEngine& worker, std::int32_t frames, std::int64_t step, float pitch = 1.0f,
             float formant = 0.0f)
    {
        TimeStretchOutput output{static_cast<std::int32_t>(ring.size()), 0, ring.data()};
        // Continues where the last run stopped. The index counts floats, two for each frame.
        output.writeIndex = written;
        worker.process(reader, output, frames, step, 0, pitch, formant);
        written = output.writeIndex;
    }

    RecordingKits mKits;
    CountingReader reader;
    // Filled with 7, a value the tests use to tell untouched floats from written silence.
    std::vector<float> ring = std::vector<float>(8192, 7.0f);
    std::int32_t written = 0;
};

TEST_F(ElastiqueTimeStretchEngineTest, ConstructionMakesAMissingInstanceResetsItAndSetsTheEnvelopeOrder)
{
    const auto worker = makeWorker();
    ASSERT_EQ(mKits.made.size(), 1u);
    ASSERT_NE(worker->getInstance(), nullptr);
    EXPECT_EQ(worker->getInstance()->getChannelCount(), 1);
    EXPECT_EQ(worker->getInstance()->getFlavour(), ElastiqueFlavour::DEFAULT);
    EXPECT_EQ(kit().resets, 1);
    EXPECT_EQ(kit().envelopeOrder, 77);
    EXPECT_EQ(worker->getTotal(), 0);
}

TEST_F(ElastiqueTimeStretchEngineTest, AStreamOfMoreThanTwoChannelsGetsAMonoInstance)
{
    const auto worker = makeWorker(3);
    ASSERT_NE(worker->getInstance(), nullptr);
    EXPECT_EQ(worker->getInstance()->getChannelCount(), 1);
}

// Each run of 1024 frames makes two chunks of 512. At stretch 1 the kit takes 512 frames for each,
// just what the tempo asks, so no drift arises and the stretch stays exact.
TEST_F(ElastiqueTimeStretchEngineTest, PerfectFollowingAtOneFrameAStepGivesStretchOne)
{
    const auto worker = makeWorker();
    run(*worker, 1024, ONE);
    run(*worker, 1024, ONE);
    ASSERT_EQ(kit().calls.size(), 4u);
    for (const Call& call : kit().calls) {
        EXPECT_EQ(call.stretch, 1.0f);
        EXPECT_EQ(call.outputFrames, 512);
        EXPECT_EQ(call.inputFrames, 512);
        EXPECT_FALSE(call.held);
    }
    // The total counts source frames in 32.32: four chunks of 512 at one frame a step.
    EXPECT_EQ(worker->getTotal(), 2048 * ONE);
}

TEST_F(ElastiqueTimeStretchEngineTest, AKitThatConsumesTooMuchIsPulledBackByAFraction32768thOfTheDrift)
{
    const auto worker = makeWorker();
    kit().overConsumption = 0.01;
    const std::int64_t step = ONE + ONE / 2;   // 1.5 source frames a frame
    for (int block = 0; block < 40; ++block) {
        run(*worker, 1024, step);
    }
    std::int64_t total = 0;
    bool pulled = false;
    for (const Call& call : kit().calls) {
        float expected = static_cast<float>(4294967296.0 / static_cast<double>(step));
        // The first chunk has no history to correct, so its stretch is the plain inverse of the
        // step.
        if (total > 0) {
            const std::int64_t drift =
                std::clamp<std::int64_t>((call.consumedBefore * ONE - total) >> 15, -step / 2, step / 2);
            ASSERT_GT(drift, 0);
            expected = static_cast<float>(4294967296.0 / static_cast<double>(step - drift));
            pulled = pulled || drift > 0;
        }
        EXPECT_FLOAT_EQ(call.stretch, expected);
        // Adds what the tempo asked for, not what the kit took; the gap between the two is the
        // drift.
        total += call.outputFrames * step;
    }
    EXPECT_TRUE(pulled);
}

// The first chunk takes 512 × 201 = 102912 frames where 512 were due. A 32768th of that lead is
// 3.125 frames, more than a whole step, so the limit of half a step applies.
TEST_F(ElastiqueTimeStretchEngineTest, TheDriftCorrectionNeverExceedsHalfAStep)
{
    const auto worker = makeWorker();
    kit().overConsumption = 200.0;   // far ahead of the tempo
    run(*worker, 1024, ONE);
    run(*worker, 1024, ONE);
    // 1 / (step - step / 2).
    EXPECT_FLOAT_EQ(kit().calls.back().stretch, 2.0f);
}

// step, pitchRatio and formant go into run(); the remaining values are expected in each recorded
// call.
struct ClampCase {
    const char* name;
    std::int64_t step;
    float pitchRatio;
    float formant;
    float stretch;
    float pitch;
    float envelope;
    bool held;
};

// The formant counts in semitones and acts inversely: +24 gives 2^(-24/12) = 0.25, and -36 would
// give 8 but stops at 4. Stretch times pitch is kept at 1/8 or more. At 16 frames a step the
// stretch is 1/16, so the pitch becomes 2; at 64 it is 1/64 and the pitch would need 8, so it
// stops at 4 and the stretch rises to 1/32.
TEST_F(ElastiqueTimeStretchEngineTest, PitchEnvelopeAndHoldFollowTheirLimits)
{
    const ClampCase cases[] = {
        {"pitch ratio 8 is 4", ONE, 8.0f, 0.0f, 1.0f, 4.0f, 1.0f, false},
        {"pitch ratio 0.1 is 0.25", ONE, 0.1f, 0.0f, 1.0f, 0.25f, 1.0f, false},
        {"a NaN pitch ratio is 0.25", ONE, std::nanf(""), 0.0f, 1.0f, 0.25f, 1.0f, false},
        {"formant +24 is 0.25", ONE, 1.0f, 24.0f, 1.0f, 1.0f, 0.25f, false},
        {"formant -24 is 4", ONE, 1.0f, -24.0f, 1.0f, 1.0f, 4.0f, false},
        {"formant -36 is still 4", ONE, 1.0f, -36.0f, 1.0f, 1.0f, 4.0f, false},
        {"step 0 holds at 6", 0, 1.0f, 0.0f, 6.0f, 1.0f, 1.0f, true},
        {"a tiny step holds at 6", ONE / 200, 1.0f, 0.0f, 6.0f, 1.0f, 1.0f, true},
        {"stretch x pitch below 1/8 raises the pitch", 16 * ONE, 1.0f, 0.0f, 0.0625f, 2.0f, 1.0f, false},
        {"and then the stretch", 64 * ONE, 1.0f, 0.0f, 0.03125f, 4.0f, 1.0f, false},
    };
    for (const ClampCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto worker = makeWorker();
        run(*worker, 1024, test.step, test.pitchRatio, test.formant);
        ASSERT_EQ(kit().calls.size(), 2u);
        // The second chunk may already carry a drift correction, and the limits must hold there
        // too.
        for (const Call& call : kit().calls) {
            EXPECT_FLOAT_EQ(call.stretch, test.stretch);
            EXPECT_FLOAT_EQ(call.pitch, test.pitch);
            EXPECT_FLOAT_EQ(call.envelope, test.envelope);
            EXPECT_EQ(call.held, test.held);
        }
    }
}

TEST_F(ElastiqueTimeStretchEngineTest, ChunksAreAtMost512AndNothingHappensForNoFrames)
{
    const auto worker = makeWorker();
    run(*worker, 0, ONE);
    // No record at all means that the worker did not even set the stretch.
    EXPECT_TRUE(kit().calls.empty());
    run(*worker, 700, ONE);
    ASSERT_EQ(kit().calls.size(), 2u);
    EXPECT_EQ(kit().calls[0].outputFrames, 512);
    EXPECT_EQ(kit().calls[1].outputFrames, 188);
    EXPECT_EQ(written, 2 * 700);
}

TEST_F(ElastiqueTimeStretchEngineTest, TheKitRunsWithTheRealtimeControlWordAndTheCallersComesBack)
{
    const auto worker = makeWorker();
    const std::uint32_t saved = engine::FloatControlWord::get();
    // A caller's word that differs in every bit the worker sets: no flushing, rounding up, exceptions unmasked
    // (none is raised here).
    const std::uint32_t caller = (saved & ~(engine::FloatControlWord::FLUSH_TO_ZERO |
                                            engine::FloatControlWord::DENORMALS_ARE_ZERO |
                                            engine::FloatControlWord::ALL_EXCEPTIONS_MASKED |
                                            engine::FloatControlWord::ROUNDING_CONTROL)) |
                                 0x4000 | 0x1000;
    engine::FloatControlWord::set(caller);
    run(*worker, 1024, ONE);
    const std::uint32_t after = engine::FloatControlWord::get();
    // The caller's word is put back before the checks, so that the test framework does not run
    // with changed rounding and exception masks.
    engine::FloatControlWord::set(saved);
    EXPECT_EQ(after, caller);
    const std::uint32_t realtime = engine::FloatControlWord::forRealtime(
        caller, engine::FloatControlWord::FLUSH_TO_ZERO | engine::FloatControlWord::DENORMALS_ARE_ZERO);
    for (const Call& call : kit().calls) {
        // The kit read this word inside process(), so it is the one in force while the kit worked.
        EXPECT_EQ(call.controlWord, realtime);
    }
}

TEST_F(ElastiqueTimeStretchEngineTest, AKitErrorWritesZeroFrames)
{
    const auto worker = makeWorker(2);
    kit().failing = true;
    run(*worker, 600, ONE);
    EXPECT_EQ(written, 1200);
    for (std::int32_t i = 0; i < 1200; ++i) {
        ASSERT_EQ(ring[static_cast<std::size_t>(i)], 0.0f);
    }
    // The first float after the 600 frames keeps its fill, so the silence ends where the block
    // does.
    EXPECT_EQ(ring[1200], 7.0f);
}

TEST_F(ElastiqueTimeStretchEngineTest, AMonoStreamUsesAMonoInstanceOnBothChannelsAndStereoKeepsItsTwo)
{
    for (const std::int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // Each pass starts again at the ring's first float, since the checks below index from 0.
        written = 0;
        reader.position = 100;
        const auto worker = makeWorker(channels);
        EXPECT_EQ(worker->getInstance()->getChannelCount(), channels);
        run(*worker, 4, ONE);
        for (std::int32_t i = 0; i < 4; ++i) {
            const float left = ring[static_cast<std::size_t>(2 * i)];
            EXPECT_EQ(left, 100.0f + static_cast<float>(i));
            EXPECT_EQ(ring[static_cast<std::size_t>(2 * i + 1)], channels == 1 ? left : -left);
        }
    }
}

// Frames 50 to 561 are passed over as silence, so the next good read begins at 562 and the source
// stays in time with the song.
TEST_F(ElastiqueTimeStretchEngineTest, AFailedReadFeedsSilenceAndTheReadPositionMovesOn)
{
    const auto worker = makeWorker();
    reader.position = 50;
    reader.failing = true;
    run(*worker, 512, ONE);
    EXPECT_EQ(reader.position, 50 + 512);
    EXPECT_EQ(kit().calls.back().firstInput, 0.0f);
    reader.failing = false;
    run(*worker, 512, ONE);
    EXPECT_EQ(kit().calls.back().firstInput, 562.0f);
}

// Built directly because makeWorker() fixes the type at 1. Without an instance the block is still
// written as zeros and the write index still advances.
TEST_F(ElastiqueTimeStretchEngineTest, ATypeOutsideTheKitsPlaysSilence)
{
    ElastiqueTimeStretchEngine worker(2, 48000, 48000, 4, 128);
    EXPECT_EQ(worker.getInstance(), nullptr);
    EXPECT_TRUE(mKits.made.empty());
    run(worker, 300, ONE);
    EXPECT_EQ(written, 600);
    EXPECT_EQ(ring[0], 0.0f);
}

// Mode 11 gives the flavour that type 1 gives in the other tests; 14 lies past the last kit mode
// and yields no worker.
TEST_F(ElastiqueTimeStretchEngineTest, TheFactoryBuildsTheFourKitTypesFromModes10To13)
{
    const base::core::SmartPtr<ElastiqueInstanceCache> cache(new ElastiqueInstanceCache(mKits));
    ElastiqueInstanceCache::setProcessCache(cache.get());
    const std::pair<std::int32_t, ElastiqueFlavour> modes[] = {{10, ElastiqueFlavour::PRO},
                                                               {11, ElastiqueFlavour::DEFAULT},
                                                               {12, ElastiqueFlavour::ECO},
                                                               {13, ElastiqueFlavour::SOLO}};
    for (const auto& [mode, flavour] : modes) {
        std::unique_ptr<TimeStretchWorker> worker =
            createTimeStretchWorker(mode, 2, 44100, 48000, 0, false, 0.0f, 0.0f, 1, 128);
        auto* elastique = dynamic_cast<ElastiqueTimeStretchEngine*>(worker.get());
        ASSERT_NE(elastique, nullptr);
        EXPECT_EQ(elastique->getInstance()->getFlavour(), flavour);
        EXPECT_EQ(elastique->getInstance()->getChannelCount(), 2);
    }
    EXPECT_EQ(createTimeStretchWorker(14, 2, 48000, 48000, 0, false, 0.0f, 0.0f, 1, 128), nullptr);
    ElastiqueInstanceCache::leaveProcess(cache.get());
}

TEST_F(ElastiqueTimeStretchEngineTest, AWorkerTakesFromThePoolAndGivesBackToItsCacheAfterTheProcessLeftIt)
{
    auto* cache = new ElastiqueInstanceCache(mKits);
    base::core::SmartPtr<ElastiqueInstanceCache> owner(cache);
    ElastiqueInstanceCache::setProcessCache(cache);
    // Makes two kits in advance. The stereo worker below must take a ready one, so the number made
    // stays at 2 and the stereo count drops to 0.
    cache->getPool(ElastiqueFlavour::DEFAULT).resize(1);
    ASSERT_EQ(mKits.made.size(), 2u);
    auto worker = makeWorker(2);
    EXPECT_EQ(mKits.made.size(), 2u);   // taken, not made
    EXPECT_EQ(cache->getPool(ElastiqueFlavour::DEFAULT).getReadyCount(2), 0u);
    // The document closes: the cache leaves the process, its owner lets go; the worker still holds it.
    ElastiqueInstanceCache::leaveProcess(cache);
    // Taken before owner lets go: without it the worker would hold the last reference, and the
    // checks after its end would read a destroyed cache.
    base::core::SmartPtr<ElastiqueInstanceCache> held = owner;
    owner = nullptr;
    EXPECT_EQ(cache->getRefCount(), 2);   // the worker's and ours
    // Destroys the worker through its unique_ptr; this is not the worker's own reset(). The
    // instance goes back to the pool first counted above, and the worker's reference to the cache
    // ends.
    worker.reset();
    EXPECT_EQ(cache->getPool(ElastiqueFlavour::DEFAULT).getReadyCount(2), 1u);
    EXPECT_EQ(cache->getRefCount(), 1);
}

} // namespace
} // namespace kst::core

// The five-stage envelope against a plain model of its formulas written here in double precision (the stage
// position and the steps stay single precision, as the envelope keeps them), block by block at 48 kHz and at
// twice that rate as an oversampled atom runs, with the facts each scenario is about checked on their own.
#include "engine/atoms/AhdsrAtomProcessor.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::common_atoms {
namespace {

using Stage = AhdsrAtomProcessor::Stage;
using ActiveRecords = std::vector<std::pair<std::int64_t, bool>>;

constexpr double RATE = 48000.0;
constexpr std::uint32_t ENGINE_BLOCK = 64;
constexpr std::int32_t NOTE_TRIGGERS = 14;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t BOOL_STREAM = 26;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Times are in seconds, and a curve of 0 is a straight line. At 48 kHz the defaults give 48 groups
// of attack, 12 of hold and 48 of decay, so the sustain level is reached around frame 432.
struct Parameters {
    float attack = 0.004f;
    float attackCurve = 0.0f;
    float hold = 0.001f;
    float decay = 0.004f;
    float decayCurve = 0.0f;
    float sustain = 0.5f;
    float release = 0.004f;
    float releaseCurve = 0.0f;
};

/// A gate record at a frame of the 48 kHz timeline, and a phase in 1/256 frame within it.
struct GateChange {
    std::uint32_t frame;
    bool on;
    std::int32_t phase = 0;
};

/// A per-sample sustain level, by frame of the processor's own rate.
float wavySustain(std::uint64_t frame)
{
    return 0.5f + 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame)));
}

struct Rendered {
    std::vector<float> samples;
    /// Every written active record but the carried one, at its time from the start in 1/256 frame.
    ActiveRecords active;
    std::vector<bool> constantBlocks;
    // The processor's state after the last block. render fills it for the processor's run alone;
    // in the model's result it keeps its defaults.
    AhdsrAtomProcessor::State state;
};

// One run, written as a positional list in the table below, so the order of the fields matters.
struct Scenario {
    const char* name;
    Parameters parameters;
    std::vector<GateChange> gates;
    /// At 48 kHz; twice as many at twice the rate.
    std::uint32_t frames;
    std::uint32_t blockFrames = 64;
    bool perSampleSustain = false;
    /// Stops the processor before the block that starts at this 48 kHz frame.
    std::int64_t stopFrame = -1;
    /// What the scenario is about, checked on the 48 kHz run.
    std::function<void(const Rendered&)> check = nullptr;
};

/// The plain model: the stage machine run per group of 4 frames, the curve and the frames in double.
class ReferenceAhdsr {
public:
    ReferenceAhdsr(const Parameters& parameters, double rate) : p(parameters)
    {
        // Seconds in one group of 4 frames, so a step is the share of a stage covered per group:
        // at 48 kHz 0.0000833 s over an attack of 0.004 s gives 1/48.
        const auto group = static_cast<float>(4.0 * (1.0 / rate));
        // An attack of 0.0011 s or less counts as one full step, as does NaN, which fails the
        // comparison. An attack of 30 frames, 0.000625 s, would otherwise get 0.133.
        attackStep = static_cast<double>(p.attack) > 0.0011 ? group / p.attack : 1.0f;
        const auto step = [group](float seconds) {
            const float value = group / seconds;
            // Only a step in (0, 1] is kept. A time of 0 gives infinity, -1 a negative step, NaN a
            // false comparison and a time shorter than a group more than 1; all of them become 1,
            // which ends the stage in one group.
            return value > 0.0f && value <= 1.0f ? value : 1.0f;
        };
        holdStep = step(p.hold);
        decayStep = step(p.decay);
        releaseStep = step(p.release);
        // At the rates used here a step above 0.1 means the attack was cut to one step, since an
        // attack just over 0.0011 s has about 0.076; such a note skips the attack and starts in
        // hold.
        gateOnStage = attackStep > 0.1f ? Stage::HOLD : Stage::ATTACK;
    }

    /// One block; gates as (time in the block, on), in order.
    void block(std::int64_t start, std::uint32_t frames, const std::vector<std::pair<std::int32_t, bool>>& gates,
               const std::function<double(std::uint32_t)>& sustainAt, bool constantSustain,
               std::vector<float>& out, std::vector<bool>& constantBlocks)
    {
        // Without gates, idle and a constant sustain hold one value for the whole block, and the
        // processor has to flag its output buffer as constant for it. A gate in the block, or a
        // sustain level given per sample, forces the group loop.
        if (gates.empty() && (stage == Stage::IDLE || (stage == Stage::SUSTAIN && constantSustain))) {
            const double value = stage == Stage::IDLE ? 0.0 : sustainAt(0);
            out.insert(out.end(), frames, static_cast<float>(value));
            constantBlocks.push_back(true);
            return;
        }
        constantBlocks.push_back(false);
        std::size_t next = 0;
        std::uint32_t j = 0;
        for (; j < frames; j += 4) {
            // Each group takes at most one gate, the next one if it lies before the group's end. A
            // gate at frame 9 (time 2304) behind one at frame 8 therefore waits for the group at
            // 12.
            if (next < gates.size() && gates[next].first < static_cast<std::int32_t>((j + 4) * 256)) {
                take(gates[next++].second, start * 256 + j * 256);
            }
            double value = 0.0;
            switch (stage) {
            case Stage::IDLE: break;
            case Stage::ATTACK: position += attackStep; value = shape(p.attackCurve, position); break;
            case Stage::HOLD: position += holdStep; value = 1.0; break;
            case Stage::DECAY: {
                position += decayStep;
                const double s = sustainAt(j);
                // The curve runs backwards from 1 to 0 and is scaled into the span above the
                // sustain level. Halfway through a linear decay to 0.5 this gives 0.5 + 0.5 * 0.5
                // = 0.75.
                value = s + (1.0 - s) * shape(p.decayCurve, 1.0f - position);
                break;
            }
            case Stage::SUSTAIN: value = sustainAt(j); break;
            case Stage::RELEASE:
                position += releaseStep;
                value = shape(p.releaseCurve, 1.0f - position) * releaseStart;
                break;
            }
            // Ramps in a straight line from the previous group's end to this value with weights
            // 1/4, 2/4, 3/4 and 1, so the fourth frame holds the value itself.
            for (int k = 0; k < 4; ++k) {
                // A block of 30 frames ends with a group of two. Its last two frames are dropped,
                // but level still takes the group's end value, and the next block ramps from
                // there.
                if (j + k < frames) {
                    out.push_back(static_cast<float>(level * (3 - k) / 4.0 + value * (k + 1) / 4.0));
                }
            }
            level = value;
            // Idle and sustain leave the position at 0 and never pass this test. The stage changes
            // after the group has been written, so the next stage acts from the next group,
            // starting at 0 with no overshoot carried along.
            if (position >= 1.0f) {
                if (stage == Stage::RELEASE) {
                    active.emplace_back(start * 256 + j * 256, false);
                    isActive = false;
                }
                stage = stage == Stage::ATTACK ? Stage::HOLD
                        : stage == Stage::HOLD ? Stage::DECAY
                        : stage == Stage::DECAY ? Stage::SUSTAIN
                                                : Stage::IDLE;
                position = 0.0f;
            }
        }
        // After the loop j is the block length rounded up to a multiple of 4: a block of 30 gives
        // 32 and a last group at 28. Gates the loop had no group for act then, timed no earlier
        // than that group.
        const std::int64_t lastGroup = j == 0 ? 0 : j - 4;
        for (; next < gates.size(); ++next) {
            take(gates[next].second, start * 256 + std::max<std::int64_t>(gates[next].first, lastGroup * 256));
        }
    }

    void stop(std::int64_t time)
    {
        stage = Stage::IDLE;
        position = 0.0f;
        level = 0.0;
        if (isActive) {
            active.emplace_back(time, false);
            isActive = false;
        }
    }

    ActiveRecords active;

private:
    static double shape(float c, float x)
    {
        // Maps 0 to 0 and 1 to 1 whatever the curve, and c = 0 leaves v unchanged. Applied twice,
        // 0.5 becomes 0.9375 for c = 1 (through 0.75) and 0.0625 for c = -1 (through 0.25).
        const auto g = [c](double v) { return (1.0 + c) * v - c * v * v; };
        return g(g(x));
    }

    void take(bool on, std::int64_t time)
    {
        // The level is left alone, so a retrigger ramps on from the current output instead of
        // jumping to 0.
        position = 0.0f;
        if (on) {
            if (!isActive) {
                active.emplace_back(time, true);
                isActive = true;
            }
            stage = gateOnStage;
        } else if (level != 0.0) {
            stage = Stage::RELEASE;
            releaseStart = level;
        } else {
            stage = Stage::IDLE;
            releaseStart = 0.0;
        }
    }

    Parameters p;
    float attackStep;
    float holdStep;
    float decayStep;
    float releaseStep;
    Stage gateOnStage;
    Stage stage = Stage::IDLE;
    // Kept as float because the group in which a stage ends depends on rounding: 48 steps of 1/48
    // may sum to just under 1 and take one group more, which a double might not reproduce.
    float position = 0.0f;
    double level = 0.0;
    double releaseStart = 0.0;
    bool isActive = false;
};

std::unique_ptr<engine::AudioOutport> constantInput(float value)
{
    // Room for 128 frames, as a block oversampled by a shift of 1 has twice the engine's 64 and a
    // per-sample level fills them all.
    auto outport = std::make_unique<engine::AudioOutport>(2 * ENGINE_BLOCK, 1);
    outport->getBuffer()->setConstant(value);
    return outport;
}

/// Runs the scenario through a processor built for the oversampling shift and through the model; answers both.
std::pair<Rendered, Rendered> render(const Scenario& scenario, std::uint8_t shift, std::size_t& allocations)
{
    const engine::tests::TestEngine engine(ENGINE_BLOCK, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(
            {shift, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}}));
    auto& envelope = static_cast<AhdsrAtomProcessor&>(*processor);
    engine::EventOutport gate(engine::createEventBuffer(NOTE_TRIGGERS, 64));
    const Parameters& p = scenario.parameters;
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
    for (const float value : {p.attack, p.attackCurve, p.hold, p.decay, p.decayCurve, p.sustain, p.release,
                              p.releaseCurve}) {
        inputs.push_back(constantInput(value));
    }
    processor->connectInport(0, &gate);
    for (std::uint32_t k = 0; k < inputs.size(); ++k) {
        processor->connectInport(k + 1, inputs[k].get());
    }
    processor->refreshProcessFunc();
    EXPECT_FALSE(processor->getProcessFunc().isNull());

    engine::Context base;
    base.sampleRate = RATE;
    base.inverseSampleRate = 1.0 / RATE;
    engine::Context oversampled;
    const double rate = RATE * (1 << shift);
    ReferenceAhdsr reference(p, rate);
    Rendered out;
    Rendered expected;
    const auto& output = *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
    auto& active = *static_cast<engine::EventOutport*>(processor->getOutport(1))->getEvents<engine::BoolEvent>();
    const auto collectActive = [&](std::int64_t start) {
        for (std::uint32_t i = 0; i < active.getCount(); ++i) {
            if (active[i].time != engine::CARRIED_VALUE_TIME) {
                out.active.emplace_back(start * 256 + active[i].time, active[i].value != 0);
            }
        }
    };
    engine::AudioBuffer& sustain = *inputs[AhdsrAtomProcessor::SUSTAIN_INPORT - 1]->getBuffer();
    for (std::uint32_t first = 0; first < scenario.frames; first += scenario.blockFrames) {
        const std::int64_t start = std::int64_t{first} << shift;
        // Compared with the first frame of each block, so a stop frame has to be a multiple of the
        // block length; -1 matches no block.
        if (scenario.stopFrame == first) {
            const bool wasActive = envelope.getState().active;
            processor->stop();
            reference.stop(start * 256);
            // stop writes its record between blocks, so it is collected before the next block
            // replaces it. When nothing was active the buffer still holds the last block's
            // records, which would be counted twice.
            if (wasActive) {
                collectActive(start);
            }
        }
        base.blockFrames = std::min(scenario.blockFrames, scenario.frames - first);
        const engine::Context* context = &base;
        if (shift != 0) {
            oversampled.oversample(base, shift);
            context = &oversampled;
        }
        const std::uint32_t frames = context->blockFrames;
        auto& records = *gate.getEvents<engine::NoteTriggerEvent>();
        records.clear();
        std::vector<std::pair<std::int32_t, bool>> gates;
        for (const GateChange& change : scenario.gates) {
            const std::int64_t frame = std::int64_t{change.frame} << shift;
            // The block's end is excluded, so no gate lands in two blocks. Time counts 1/256
            // frames from the block's start: in the first block, frame 3 with phase 100 becomes
            // 868, and 1636 when oversampled, as the phase is not scaled.
            if (frame >= start && frame < start + frames) {
                const auto time = static_cast<std::int32_t>((frame - start) * 256 + change.phase);
                records.add({time, static_cast<std::uint8_t>(change.on ? 1 : 0), 60, 100, 0, 0});
                gates.emplace_back(time, change.on);
            }
        }
        if (scenario.perSampleSustain) {
            for (std::uint32_t k = 0; k < frames; ++k) {
                sustain.getSamples()[k] = wavySustain(static_cast<std::uint64_t>(start) + k);
            }
            sustain.setStride(1);
        }
        const std::function<double(std::uint32_t)> sustainAt = [&](std::uint32_t k) {
            return scenario.perSampleSustain ? wavySustain(static_cast<std::uint64_t>(start) + k) : p.sustain;
        };
        reference.block(start, frames, gates, sustainAt, !scenario.perSampleSustain, expected.samples,
                        expected.constantBlocks);
        {
            // Counts the process call alone; the vectors filled around it allocate and must stay
            // outside this scope.
            const engine::tests::AllocationCounter counter;
            processor->getProcessFunc()(context);
            allocations += counter.getCount();
        }
        for (std::uint32_t k = 0; k < frames; ++k) {
            out.samples.push_back(output.getSamples()[output.isConstant() ? 0 : k]);
        }
        out.constantBlocks.push_back(output.isConstant());
        collectActive(start);
    }
    expected.active = reference.active;
    out.state = envelope.getState();
    return {out, expected};
}

const Parameters LINEAR;

Parameters curved(float c)
{
    Parameters p;
    p.attackCurve = p.decayCurve = p.releaseCurve = c;
    return p;
}

Parameters withTimes(float attack, float hold, float decay, float release)
{
    Parameters p;
    p.attack = attack;
    p.hold = hold;
    p.decay = decay;
    p.release = release;
    return p;
}

std::vector<Scenario> scenarios()
{
    // 0.004 s at 48 kHz: 192 frames, 48 groups.
    const std::vector<GateChange> noteOf600 = {{0, true}, {600, false}};
    // The checks name frames of the 48 kHz run. A note of 600 frames goes through each stage: the
    // gate-off comes in sustain, reached around frame 432, and the release is over by about 792,
    // leaving some idle blocks before 1000.
    std::vector<Scenario> list = {
        {"curve -1", curved(-1.0f), noteOf600, 1000},
        {"curve 0", curved(0.0f), noteOf600, 1000},
        {"curve 0.5", curved(0.5f), noteOf600, 1000},
        {"curve 1", curved(1.0f), noteOf600, 1000},
        {"a gate-on at frame 10 acts in the group at frame 8", LINEAR, {{10, true}}, 64, 64, false, -1,
         [](const Rendered& r) {
             ASSERT_FALSE(r.active.empty());
             EXPECT_EQ(r.active.front(), (std::pair<std::int64_t, bool>{8 * 256, true}));
             for (std::size_t frame = 0; frame < 8; ++frame) {
                 EXPECT_EQ(r.samples[frame], 0.0f) << frame;
             }
             EXPECT_GT(r.samples[8], 0.0f);
             EXPECT_NEAR(r.samples[8], 0.25f * r.samples[11], 1e-7);
         }},
        {"a second record in a group waits for the next; records left act after the last group", LINEAR,
         {{8, true}, {9, false}, {62, true}, {63, false}}, 64, 64, false, -1,
         [](const Rendered& r) {
             EXPECT_GT(r.samples[11], 0.0f) << "the group at 8 attacks";
             EXPECT_LT(r.samples[15], r.samples[11]) << "the group at 12 releases";
             EXPECT_GT(r.samples[63], r.samples[59]) << "the group at 60 attacks again";
             EXPECT_EQ(r.state.stage, Stage::RELEASE) << "the gate-off after the last group";
             EXPECT_EQ(r.active, (ActiveRecords{{8 * 256, true}}));
         }},
        {"attack 0 and hold 0", withTimes(0.0f, 0.0f, 0.004f, 0.004f), {{0, true}}, 64, 64, false, -1,
         [](const Rendered& r) {
             // Attack and hold both take a full step: the first group is hold at 1, the second
             // decays to 0.5 + 0.5 * 47/48, about 0.99.
             EXPECT_EQ(r.samples[3], 1.0f) << "the first group ramps to 1";
             EXPECT_LT(r.samples[7], 1.0f) << "the second decays";
         }},
        {"an attack of 30 frames starts in hold", withTimes(30.0f / 48000.0f, 0.004f, 0.004f, 0.004f), {{0, true}},
         64, 64, false, -1,
         [](const Rendered& r) {
             EXPECT_EQ(r.samples[3], 1.0f);
             EXPECT_EQ(r.samples[0], 0.25f);
         }},
        // Linear attack of 480 frames: the level is 0.4 after 48 groups.
        {"a gate-off at 0.4 in the attack releases from there", withTimes(0.01f, 0.004f, 0.004f, 0.001f),
         {{0, true}, {192, false}}, 320, 64, false, -1,
         [](const Rendered& r) {
             EXPECT_NEAR(r.samples[191], 0.4f, 1e-5);
             EXPECT_LT(r.samples[195], 0.4f);
             // A release of 12 groups loses a twelfth in its first one: 0.4 * 11/12 is 0.367 at
             // frame 195, just over the bound of 0.36.
             EXPECT_GT(r.samples[195], 0.4f * 0.9f) << "from 0.4, not from where the attack had got to";
             ASSERT_EQ(r.active.size(), 2u);
             // 48 frames of release: 12 groups from frame 192, or one more as the steps round.
             const std::int64_t ended = r.active[1].first / 256;
             EXPECT_FALSE(r.active[1].second);
             EXPECT_GE(ended, 236);
             EXPECT_LE(ended, 240);
             EXPECT_EQ(r.samples[static_cast<std::size_t>(ended) + 7], 0.0f) << "the next group ramps to 0";
             EXPECT_EQ(r.state.stage, Stage::IDLE);
         }},
        {"a constant sustain keeps the constant path and the stored level", LINEAR, {{0, true}}, 1024, 64, false,
         -1,
         [](const Rendered& r) {
             EXPECT_TRUE(r.constantBlocks.back());
             EXPECT_EQ(r.samples.back(), 0.5f);
             EXPECT_EQ(r.state.stage, Stage::SUSTAIN);
         }},
        {"a per-sample sustain is read at frames 0, 4, 8, ...", LINEAR, {{0, true}}, 1024, 64, true, -1,
         [](const Rendered& r) {
             EXPECT_FALSE(r.constantBlocks.back());
             // The fourth frame of a group holds its value without any share of the ramp's start,
             // so the level read at the group's first frame shows up here exactly.
             for (std::uint32_t frame = 960; frame < 1024; frame += 4) {
                 EXPECT_EQ(r.samples[frame + 3], wavySustain(frame)) << frame;
             }
         }},
        {"stop while active writes one inactive record", LINEAR, {{0, true}}, 256, 64, false, 128,
         [](const Rendered& r) {
             EXPECT_EQ(r.active, (ActiveRecords{{0, true}, {128 * 256, false}}));
             EXPECT_EQ(r.samples[128], 0.0f);
             EXPECT_TRUE(r.constantBlocks[2]);
         }},
        {"blocks that are no whole groups", curved(0.5f), {{0, true}, {13, false}, {300, true}, {517, false}}, 900,
         30},
        {"a gate-on at a fraction of a frame and a retrigger", curved(0.5f),
         {{3, true, 100}, {200, false}, {220, true}, {500, true}}, 700},
    };
    for (const float time : {0.0f, -1.0f, NOT_A_NUMBER}) {
        list.push_back({"decay, hold and release times of 0, -1 or NaN end their stages in one group",
                        withTimes(0.004f, time, time, time), {{0, true}, {400, false}}, 512, 64, false, -1,
                        [](const Rendered& r) {
                            for (const float sample : r.samples) {
                                ASSERT_TRUE(std::isfinite(sample));
                            }
                            // The attack ends at frame 191 and hold and decay by 199; frame 203
                            // leaves room for one more attack group from rounding.
                            EXPECT_EQ(r.samples[203], 0.5f) << "hold and decay one group each";
                            EXPECT_EQ(r.samples[407], 0.0f);
                            EXPECT_EQ(r.active.size(), 2u);
                        }});
    }
    return list;
}

// Runs each scenario at 48 kHz and at 96 kHz and compares processor and model: samples within
// 1e-6, since the model works largely in double, but active records, constant flags and the
// absence of allocations exactly. The sizes are compared first because the loop indexes both.
TEST(AhdsrAtomProcessorTest, FollowsTheModelAtTheEnginesRateAndOversampled)
{
    for (const Scenario& scenario : scenarios()) {
        for (const std::uint8_t shift : {0, 1}) {
            SCOPED_TRACE(std::string(scenario.name) + (shift != 0 ? ", oversampled" : ""));
            std::size_t allocations = 0;
            const auto [out, expected] = render(scenario, shift, allocations);
            ASSERT_EQ(out.samples.size(), expected.samples.size());
            for (std::size_t frame = 0; frame < out.samples.size(); ++frame) {
                ASSERT_NEAR(out.samples[frame], expected.samples[frame], 1e-6) << "frame " << frame;
            }
            EXPECT_EQ(out.active, expected.active);
            EXPECT_EQ(out.constantBlocks, expected.constantBlocks);
            EXPECT_EQ(allocations, 0u);
            if (shift == 0 && scenario.check) {
                scenario.check(out);
            }
        }
    }
}

// Renders each scenario twice in this process, with the kernels picked as usual and with the
// scalar ones forced, and compares for equality without tolerance.
TEST(AhdsrAtomProcessorTest, ThePortableBuildGivesTheFusedBuildsBits)
{
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        std::size_t allocations = 0;
        const auto fused = render(scenario, 0, allocations).first;
        engine::forceScalarKernels(true);
        const auto portable = render(scenario, 0, allocations).first;
        // The switch outlives the render call, so it is set back before the next scenario and
        // before other tests run.
        engine::forceScalarKernels(false);
        EXPECT_EQ(portable.samples, fused.samples);
        EXPECT_EQ(portable.active, fused.active);
    }
}

TEST(AhdsrAtomProcessorTest, StartsIdleWithInactiveOnItsOutputAndStopsWithOneInactiveRecord)
{
    const engine::tests::TestEngine engine(ENGINE_BLOCK, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(
            {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}}));
    auto& envelope = static_cast<AhdsrAtomProcessor&>(*processor);
    auto& active = *static_cast<engine::EventOutport*>(processor->getOutport(1))->getEvents<engine::BoolEvent>();
    // The record is there before any block has run, so a reader finds inactive from the start.
    ASSERT_EQ(active.getCount(), 1u);
    EXPECT_EQ(active[0].time, 0);
    EXPECT_EQ(active[0].value, 0);
    EXPECT_EQ(envelope.getState().stage, Stage::IDLE);
    EXPECT_EQ(envelope.getState().level, 0.0f);

    // Stopped while not active: nothing written.
    processor->stop();
    EXPECT_EQ(active.getCount(), 1u);
}

/// A processor at 48 kHz whose gate and sustain level come from the given outports and every time from one
/// constant, run block by block.
struct WiredEnvelope {
    WiredEnvelope(std::int32_t gateCode, const engine::Outport& gate, const engine::Outport& sustain, float seconds)
        : processor(engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(
              {0, {gateCode, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}})),
          time(constantInput(seconds))
    {
        processor->connectInport(0, &gate);
        // Inports 1 to 8 but the sustain share one constant, the three curves included; a value as
        // small as 0.004 leaves them almost straight.
        for (std::uint32_t inport = 1; inport <= 8; ++inport) {
            processor->connectInport(inport, inport == AhdsrAtomProcessor::SUSTAIN_INPORT ? &sustain : time.get());
        }
        processor->refreshProcessFunc();
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = ENGINE_BLOCK;
    }

    void block() { processor->getProcessFunc()(&context); }
    const AhdsrAtomProcessor::State& state() const { return static_cast<AhdsrAtomProcessor&>(*processor).getState(); }
    const engine::AudioBuffer& output() const
    {
        return *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
    }

    // Declared before the processor and the outport, so it is built first and destroyed last.
    const engine::tests::TestEngine engine{ENGINE_BLOCK, RATE};
    std::unique_ptr<engine::Processor> processor;
    std::unique_ptr<engine::AudioOutport> time;
    engine::Context context;
};

// The time of 0.004 s makes attack, hold and decay 48 groups each, 576 frames or nine blocks
// together, well within the 40 run. If the carried value counted as a gate-on, each block of 64
// frames would restart the 192-frame attack and sustain would be out of reach.
TEST(AhdsrAtomProcessorTest, CarriedGateValuesAreNoGateChanges)
{
    // A boolean value stream wired to the gate brings its carried value into every block.
    engine::DiscreteParameterOutport gate(engine::createEventBuffer(BOOL_STREAM, 8));
    const auto sustain = constantInput(0.5f);
    WiredEnvelope envelope(BOOL_STREAM, gate, *sustain, 0.004f);
    gate.getEvents<engine::BoolEvent>()->add({0, 1});
    std::vector<float> lastFrames;
    for (int block = 0; block < 40; ++block) {
        envelope.block();
        gate.beginBlock();
        lastFrames.push_back(envelope.output().getSamples()[0]);
    }
    EXPECT_EQ(envelope.state().stage, Stage::SUSTAIN) << "one attack, not one per block";
    EXPECT_EQ(lastFrames.back(), 0.5f);
}

// Sends one silent block, then a gate-on, a switch of the sustain buffer to per-sample and a
// gate-off, all through proxies set up before the process function was chosen.
TEST(AhdsrAtomProcessorTest, GatesAndSustainLevelsReachItThroughForwardingOutports)
{
    // Outports that own no buffer and hand on another's, as a device's proxies do: a silent voice must still see
    // its gate-on, a held one its gate-off and a sustain level that turns per-sample.
    engine::EventOutport gate(engine::createEventBuffer(NOTE_TRIGGERS, 8));
    engine::EventOutport gateProxy;
    gateProxy.setNext(&gate);
    const auto sustain = constantInput(0.5f);
    engine::ProxyAudioOutport sustainProxy;
    sustainProxy.setNext(sustain.get());
    WiredEnvelope envelope(NOTE_TRIGGERS, gateProxy, sustainProxy, 0.001f);
    auto& records = *gate.getEvents<engine::NoteTriggerEvent>();
    envelope.block();
    records.add({0, 1, 60, 100, 0, 0});
    // With 0.001 s the attack is skipped and hold and decay take 12 groups each, so sustain is
    // reached in the second block and the later ones are constant.
    for (int block = 0; block < 4; ++block) {
        envelope.block();
        records.clear();
    }
    ASSERT_EQ(envelope.state().stage, Stage::SUSTAIN) << "the gate-on of a silent voice";
    EXPECT_TRUE(envelope.output().isConstant());
    EXPECT_EQ(envelope.output().getSamples()[0], 0.5f);

    engine::AudioBuffer& level = *sustain->getBuffer();
    for (std::uint32_t k = 0; k < ENGINE_BLOCK; ++k) {
        level.getSamples()[k] = 0.25f;
    }
    // The samples are all equal, but with a stride of 1 the buffer counts as per-sample, and the
    // output may not be constant either.
    level.setStride(1);
    envelope.block();
    EXPECT_FALSE(envelope.output().isConstant());
    EXPECT_EQ(envelope.output().getSamples()[ENGINE_BLOCK - 1], 0.25f);

    records.add({0, 0, 60, 0, 0, 0});
    envelope.block();
    EXPECT_FALSE(envelope.output().isConstant());
    EXPECT_LT(envelope.output().getSamples()[3], 0.25f);
    EXPECT_EQ(envelope.state().stage, Stage::IDLE) << "a release of 48 frames ends in the block";
}

// Each layout departs from the valid one in one respect: the gate's kind, an inport too few, the
// outports swapped, another kind for the signal, no active outport, another kind for the last
// inport. Such a processor is still created but has no function to run.
TEST(AhdsrAtomProcessorTest, PortsOfOtherKindsLeaveItWithoutAProcessFunction)
{
    const engine::tests::TestEngine engine(ENGINE_BLOCK, RATE);
    const std::vector<engine::ProcessorPortLayout> layouts = {
        {0, {MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}},
        {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}},
        {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {BOOL_STREAM, MONO}},
        {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {4, BOOL_STREAM}},
        {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO}},
        {0, {NOTE_TRIGGERS, MONO, MONO, MONO, MONO, MONO, MONO, MONO, 30}, {MONO, BOOL_STREAM}},
    };
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        const std::unique_ptr<engine::Processor> processor(
            engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(layouts[k]));
        processor->refreshProcessFunc();
        EXPECT_TRUE(processor->getProcessFunc().isNull()) << k;
        // Part of the test: stop has to cope without the outports it would write to.
        processor->stop();
    }
}

} // namespace
} // namespace kst::common_atoms

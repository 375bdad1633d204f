// The note-voice atoms against their yardsticks, denormals flushed as on the audio thread, blocks of 128 frames.
// The polyphonic processor's block (8 voices inside a device's voice table, 8 note-offs and 8 note-ons a block)
// beside the note voice expander alone on the same notes over a plain table of voice states, goal within 1.2×;
// the monophonic voice's block with a note-on and moving pitch and gain beside a plain loop of the same ramps and
// exponential, goal within 1.5×. Each reports "ns/block".
#include "engine/atoms/MonophonicNoteVoiceAtomProcessor.h"
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"

#include "engine/processors/tests/NoteVoiceRig.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Context.h"

#include "platform/ipp/IppMath.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Two pairs of benchmarks run one block per iteration and keep their set-up outside the loop.
// NoteBlocks feeds the same repeating events to the polyphonic node and to the bare expander, and
// both loops free the voices that faded in a block before the next block starts. The monophonic
// voice gets its events from movingNote, and its plain counterpart repeats the arithmetic without
// events. In both processor benchmarks the input is connected before the process function is
// chosen; the loop then swaps the events in the source and runs the block.
constexpr std::uint32_t FRAMES = 128;
constexpr std::uint32_t VOICES = 8;
constexpr double RATE = 48000.0;
// Bit 15 (0x8000) flushes denormal results to zero and bit 6 (0x0040) reads denormal operands as
// zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

using engine::NoteEvent;
using kst::common_atoms::MonophonicNoteVoiceAtomProcessor;
using kst::common_atoms::PolyphonicNoteVoiceNode;
using kst::common_atoms::PolyphonicNoteVoiceProcessor;

// The control register belongs to the thread, so this has to run on the benchmark's own thread
// before its loop. The OR keeps the rounding mode and the exception masks. Nothing clears the bits
// again, so they stay set for whatever runs on that thread later.
void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
}

// Call it after the loop: until the loop has started, iterations() is still 0.
void countPerBlock(benchmark::State& state)
{
    // The rate is iterations × 1e-9 over the seconds taken, and inverting it gives nanoseconds per
    // iteration: 1,000,000 blocks in 0.5 s make 0.001 / 0.5 = 0.002, inverted 500.
    state.counters["ns/block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The notes of a block: the 8 notes of the block before end and 8 new ones begin, spread over the block.
std::vector<NoteEvent> notesOf(std::uint32_t block)
{
    std::vector<NoteEvent> notes;
    for (std::int32_t k = 0; k < 8; ++k) {
        // Adding 5 steps back by one modulo 6 without an unsigned wrap at block 0. Block 6 ends
        // keys 76 to 83 (11 % 6 = 5, 36 + 40) and begins 36 to 43, which block 7 ends.
        const auto previous = static_cast<std::int32_t>(36 + (block + 5) % 6 * 8) + k;
        notes.push_back(engine::tests::noteOff(k * 8, previous));
        // Note-offs fall on frames 0, 8 to 56 and note-ons on 4, 12 to 60, so the list is in time
        // order as built. Each note-on follows a note-off, so no more than eight keys are down at
        // once.
        notes.push_back(engine::tests::noteOn(k * 8 + 4, static_cast<std::int32_t>(36 + block % 6 * 8) + k));
    }
    return notes;
}

// Stands in for the device around the node: it owns the voice table that the node is pointed at.
// The child hooks are empty because the benchmark adds no children to it.
class BenchModule final : public kst::core::RootGenericModuleNode {
public:
    BenchModule() { setVoiceCount(VOICES); }

    /// The voice combiner's part: a fading voice ends with its block.
    void endFades()
    {
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            // Voices in any other state are left alone, so a note still down carries over into the
            // next block.
            if (getVoiceTable().getState(voice) == kst::core::VoiceTable::HELD) {
                setVoiceState(voice, kst::core::VoiceTable::FREE);
            }
        }
    }

private:
    void doAddChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// Six blocks of notes, played in turn.
struct NoteBlocks {
    NoteBlocks()
    {
        for (std::uint32_t block = 0; block < 6; ++block) {
            // The 6 drops out modulo 6, so entry 0 begins keys 36 to 43 and entry 5 keys 76 to 83.
            // Entry 0 ends the keys entry 5 began, so the sequence can wrap round without leaving
            // a key down.
            blocks.push_back(notesOf(block + 6));
        }
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
    }
    // The reference stays valid because the blocks are not changed after construction. They are
    // built ahead so that the timed loops do not pay for making them.
    const std::vector<NoteEvent>& next() { return blocks[index++ % blocks.size()]; }

    std::vector<std::vector<NoteEvent>> blocks;
    std::size_t index = 0;
    engine::Context context;
};

void polyphonicBlock(benchmark::State& state)
{
    flushDenormals();
    // Declared ahead of the module and the node, so it is destroyed after them.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), RATE);
    BenchModule module;
    PolyphonicNoteVoiceNode node(nullptr, nullptr, nullptr, nullptr);
    node.setOwner(&module);
    // Node and module share this one table, which is how endFades on the module reaches the voices
    // the node uses in the next block.
    node.setVoiceTable(&module.getVoiceTable());
    node.setVoiceCount(VOICES);
    auto* description = new kst::core::ProcessorDescription();
    const std::int32_t inports[] = {12};
    const std::int32_t outports[] = {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0};
    // The port kinds have to be in place before create below, which takes its port layout from
    // this description.
    description->inportKinds = kst::core::PortKinds(inports, 1);
    description->outportKinds = kst::core::PortKinds(outports, 11);
    description->creator = &engine::ProcessorCreatorSingleton<PolyphonicNoteVoiceProcessor>::instance();
    auto* processor = static_cast<PolyphonicNoteVoiceProcessor*>(
        description->creator->create(description->portLayout(), {static_cast<std::int32_t>(VOICES), 0}));
    kst::common_atoms::PolyphonicNoteVoiceSettings settings;
    settings.requestedVoices = VOICES;
    settings.softVoiceLimit = VOICES;
    processor->setSettings(settings);
    kst::core::ProcessorsArguments arguments(description, new kst::core::ProcessorList{processor});
    node.handleMessage(kst::core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    engine::tests::NoteSource source;
    node.connectInport(0, &source.outport);
    node.updateProcessFunc(nullptr);
    NoteBlocks notes;
    for (auto _ : state) {
        source.set(notes.next());
        node.runIfChosen(&notes.context);
        // Inside the timed loop, so its cost counts towards the block, as the matching loop in
        // expanderAlone does.
        module.endFades();
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
    kst::core::RetiredProcessors::instance().deleteRetired();
}
BENCHMARK(polyphonicBlock);

void expanderAlone(benchmark::State& state)
{
    flushDenormals();
    engine::NoteVoiceSettings settings;
    settings.voiceMode = VOICES;
    settings.voiceLimit = VOICES;
    engine::tests::NoteVoiceRig rig(VOICES, settings, true, FRAMES);
    NoteBlocks notes;
    for (auto _ : state) {
        // The second argument is 1 / 48, the reciprocal of the 48 frames that 1 ms lasts at 48
        // kHz.
        rig.run(notes.next(), 1.0f / (0.001f * static_cast<float>(RATE)));
        // The counterpart of endFades on the rig's plain table; the reference is needed to write
        // the state back in place.
        for (engine::NoteVoiceHost::VoiceState& voice : rig.table.states) {
            voice = voice == engine::NoteVoiceHost::STOPPING ? engine::NoteVoiceHost::FREE : voice;
        }
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
}
BENCHMARK(expanderAlone);

/// A note-on at the block's first frame, then the pitch and the gain ramp over the whole block.
std::vector<NoteEvent> movingNote(std::uint32_t block)
{
    const auto key = static_cast<std::int32_t>(48 + block % 12);
    // All three events share frame 0 and the key, so the note-on has to come first for the two
    // ramps to find their note.
    return {{0, NoteEvent::NOTE_ON, 0, key, 0.8f},
            {0, NoteEvent::TUNING_EXPRESSION, 0, key, 2.0f, static_cast<std::int32_t>(FRAMES)},
            {0, NoteEvent::GAIN_EXPRESSION, 0, key, -12.0f, static_cast<std::int32_t>(FRAMES)}};
}

void monophonicBlock(benchmark::State& state)
{
    flushDenormals();
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), RATE);
    std::unique_ptr<MonophonicNoteVoiceAtomProcessor> voice(static_cast<MonophonicNoteVoiceAtomProcessor*>(
        engine::ProcessorCreatorSingleton<MonophonicNoteVoiceAtomProcessor>::instance().create(
            {0, {12}, {14, 0, 0, 0, 0, 0, 0}})));
    engine::tests::NoteSource source;
    voice->connectInport(0, &source.outport);
    voice->refreshProcessFunc();
    // Only its context is used here, for the block size and the sample rate.
    NoteBlocks notes;
    std::vector<std::vector<NoteEvent>> blocks;
    // Twelve blocks give keys 48 to 59 in turn, the same cycle as the plain loop's.
    for (std::uint32_t block = 0; block < 12; ++block) {
        blocks.push_back(movingNote(block));
    }
    std::size_t index = 0;
    for (auto _ : state) {
        source.set(blocks[index++ % blocks.size()]);
        voice->runIfChosen(&notes.context);
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
}
BENCHMARK(monophonicBlock);

/// The same outputs by plain loops: pitch and gain ramps, the gain's exponential, the velocity ramp and four
/// constants.
void monophonicPlainLoop(benchmark::State& state)
{
    flushDenormals();
    std::vector<float> pitch(FRAMES), gain(FRAMES), velocity(FRAMES), constants(4 * 8);
    // Lives outside the loop, so the velocity ramp continues from block to block while pitch and
    // gain start afresh.
    float velocityValue = 0.0f;
    std::uint32_t block = 0;
    for (auto _ : state) {
        const float key = static_cast<float>(48 + block++ % 12);
        float p = key;
        float g = 0.0f;
        // Dividing by 129 rather than 128 leaves the ramp one step short of its target at the last
        // frame: key 48 ends at 48 + 2 × 128 / 129, about 49.98.
        const float pitchStep = 2.0f / static_cast<float>(FRAMES + 1);
        const float gainStep = -12.0f / static_cast<float>(FRAMES + 1);
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            p += pitchStep;
            g += gainStep;
            pitch[i] = p;
            // The factor is ln(10) / 20, which turns decibels into a natural exponent: the last
            // frame's -11.91 dB becomes -1.371, and the exponential below makes it a gain of about
            // 0.254.
            gain[i] = g * 0.115129255f;
        }
        ippsExp_32f_A21(gain.data(), gain.data(), static_cast<int>(FRAMES));
        // A step is 1/300 of the distance left at the block's start, so a block covers 128/300 of
        // it: from 0 the first block reaches about 0.341 of 0.8.
        const float velocityStep = (0.8f - velocityValue) * 0.0033333334f;
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            velocityValue += velocityStep;
            velocity[i] = velocityValue;
        }
        std::fill(constants.begin(), constants.end(), 0.0f);
        // Letting the pointers escape, together with ClobberMemory, keeps the compiler from
        // dropping stores that nothing reads.
        benchmark::DoNotOptimize(pitch.data());
        benchmark::DoNotOptimize(gain.data());
        benchmark::DoNotOptimize(velocity.data());
        benchmark::DoNotOptimize(constants.data());
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
}
BENCHMARK(monophonicPlainLoop);

} // namespace

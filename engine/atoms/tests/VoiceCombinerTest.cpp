// The audio voice combiner and the voice sum inside a device's root module, behind the real polyphonic note-voice
// atom that starts and fades the voices: fades begin at the frame the table names, run over the fade-out time and
// free the voice for the next note; closed gates fade, open ones and true mono mix at full level; the envelope's
// active stream gates a voice through its release; the sum adds the voices in use.
#include "engine/atoms/AhdsrAtomProcessor.h"
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/VoiceCombiningNodes.h"
#include "engine/atoms/VoiceCombiningProcessors.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
using engine::tests::noteOff;
using engine::tests::noteOn;

constexpr std::uint32_t BLOCK = 128;
constexpr double RATE = 48000.0;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
constexpr std::int32_t BOOL_STREAM = 26;

/// A device's root module with its voice table; true mono when asked.
class DeviceModule final : public core::RootGenericModuleNode {
public:
    DeviceModule(std::uint32_t voices, bool trueMono) : mTrueMono(trueMono) { setVoiceCount(voices); }
    bool isTrueMono() const override { return mTrueMono; }

private:
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
    bool mTrueMono;
};

/// Hands node a new description of the port codes and its processor for voices, as the atom would.
template <typename P>
P& installProcessor(core::AbstractAtomNode& node, const std::vector<std::int32_t>& inports,
                    const std::vector<std::int32_t>& outports, std::uint32_t voices)
{
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = &engine::ProcessorCreatorSingleton<P>::instance();
    auto* made = static_cast<P*>(
        description->creator->create(description->portLayout(), {static_cast<std::int32_t>(voices), 0}));
    core::ProcessorsArguments arguments(description, new core::ProcessorList{made});
    node.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    return *made;
}

struct DeviceOptions {
    std::uint32_t voices = 4;
    std::int32_t voiceLimit = 4;
    std::int32_t fadeMilliseconds = 10;
    bool gateIsAudio = false;
    bool trueMono = false;
    bool inModule = true;
    std::int32_t outputCode = MONO;
};

/// The note-voice atom's node and the combiner's in one device; each voice's audio is a constant of the module
/// (1 for voice 0, 0 for the others unless set) and each gate the shared true stream.
struct DeviceRig {
    explicit DeviceRig(const DeviceOptions& options = {})
        : engine(static_cast<std::int32_t>(BLOCK), RATE), module(options.voices, options.trueMono),
          notes(nullptr, nullptr, nullptr, nullptr)
    {
        context.blockFrames = BLOCK;
        context.inverseBlockFrames = 1.0f / static_cast<float>(BLOCK);
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        notes.setOwner(&module);
        notes.setVoiceTable(&module.getVoiceTable());
        notes.setVoiceCount(options.voices);
        PolyphonicNoteVoiceSettings settings;
        settings.requestedVoices = static_cast<std::int32_t>(options.voices);
        settings.softVoiceLimit = options.voiceLimit;
        const std::vector<std::int32_t> noteOutports = {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0};
        installProcessor<PolyphonicNoteVoiceProcessor>(notes, {12}, noteOutports, options.voices)
            .setSettings(settings);
        notes.connectInport(0, &source.outport);
        notes.updateProcessFunc(nullptr);

        if (options.inModule) {
            combiner.setOwner(&module);
            combiner.setVoiceTable(&module.getVoiceTable());
        }
        combiner.setVoiceCount(options.voices);
        const std::int32_t gateCode = options.gateIsAudio ? MONO : BOOL_STREAM;
        auto& processor = installProcessor<AudioVoiceCombinerProcessor>(combiner, {options.outputCode, gateCode},
                                                                       {options.outputCode}, options.voices);
        processor.setGateIsAudio(options.gateIsAudio);
        processor.setFadeOutTime(options.fadeMilliseconds);
        const std::int32_t audioCode = options.outputCode;
        combiner.connectInport(0, module.makeConstantOutport(audioCode, 0.0));
        combiner.connectVoiceInport(0, 0, module.makeConstantOutport(audioCode, 1.0));
        combiner.connectInport(1, options.gateIsAudio ? module.makeConstantOutport(MONO, 1.0)
                                                      : engine::DiscreteParameterOutport::getTrueSelectorOutport());
    }
    ~DeviceRig() { core::RetiredProcessors::instance().deleteRetired(); }

    AudioVoiceCombinerProcessor& processor()
    {
        return *static_cast<AudioVoiceCombinerProcessor*>(combiner.getProcessors().front());
    }
    void closeGate(std::uint32_t voice)
    {
        combiner.connectVoiceInport(1, voice, engine::DiscreteParameterOutport::getFalseSelectorOutport());
    }

    /// Runs one block: the notes, the voices' own processing, then the combiner.
    void run(const std::vector<NoteEvent>& events = {})
    {
        source.set(events);
        process();
    }
    void process()
    {
        notes.runIfChosen(&context);
        for (engine::Processor* voice : voiceProcessors) {
            voice->runIfChosen(&context);
        }
        combiner.runIfChosen(&context);
    }

    const engine::AudioBuffer& outputBuffer()
    {
        return *static_cast<engine::AudioOutport*>(combiner.getOutport(0))->getBuffer();
    }
    /// Channel 0 of the block's output, frame by frame.
    std::vector<float> output()
    {
        const engine::AudioBuffer& buffer = outputBuffer();
        std::vector<float> samples(BLOCK);
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            samples[frame] = buffer.getSamples()[buffer.isConstant() ? 0 : frame * buffer.getChannelCount()];
        }
        return samples;
    }
    std::string states() const
    {
        std::string text;
        for (std::uint32_t voice = 0; voice < module.getVoiceTableSize(); ++voice) {
            text += std::to_string(module.getVoiceTable().getState(voice));
        }
        return text;
    }

    engine::tests::TestEngine engine;
    DeviceModule module;
    PolyphonicNoteVoiceNode notes;
    AudioVoiceCombinerAtomNode combiner;
    engine::tests::NoteSource source;
    std::vector<engine::Processor*> voiceProcessors;
    engine::Context context;
};

/// Frames of a fade over milliseconds at RATE.
float fadeFrames(std::int32_t milliseconds)
{
    return static_cast<float>(milliseconds) * 0.001f * static_cast<float>(RATE);
}

/// Expects samples[from..] to fall from level 1 at frame start by 1/fadeFrames per frame, floored at 0.
void expectFadeFrom(const std::vector<float>& samples, std::int64_t start, float frames, std::int64_t blockStart = 0)
{
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const auto frame = blockStart + static_cast<std::int64_t>(k);
        const float expected = std::clamp(1.0f - static_cast<float>(frame - start) / frames, 0.0f, 1.0f);
        ASSERT_NEAR(samples[k], expected, 2e-5f) << "frame " << frame;
    }
}

TEST(VoiceCombinerTest, StolenVoiceFadesFromItsFrameAndIsFreedForTheNextNote)
{
    DeviceRig rig({.voiceLimit = 3});
    struct Block {
        std::vector<NoteEvent> notes;
        const char* states;
    };
    // Voice 0 is stolen at frame 100 of block 1; 10 ms are 480 frames, so its level reaches 0 in block 4.
    const std::vector<Block> script = {
        {{noteOn(0, 60), noteOn(0, 62), noteOn(0, 64)}, "1110"},
        {{noteOn(100, 65)}, "3111"},
        {{}, "3111"},
        {{}, "3111"},
        {{}, "3111"},
        {{}, "0111"},
        {{noteOn(3, 67)}, "1311"},
    };
    for (std::size_t index = 0; index < script.size(); ++index) {
        SCOPED_TRACE(index);
        rig.run(script[index].notes);
        EXPECT_EQ(rig.states(), script[index].states);
        if (index >= 1 && index <= 5) {
            expectFadeFrom(rig.output(), BLOCK + 100, fadeFrames(10), static_cast<std::int64_t>(index * BLOCK));
        }
    }
    EXPECT_EQ(rig.module.getActiveVoiceCount(), 4u);
    // Voice 0 sounds again at full level.
    EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 1.0f));
}

TEST(VoiceCombinerTest, FadeTimeIsClampedAndSetByTheMessage)
{
    struct Case {
        std::int32_t setting;
        std::int32_t milliseconds;
    };
    for (const Case& row : {Case{0, 1}, Case{-5, 1}, Case{2, 2}, Case{5000, 1000}, Case{INT32_MIN, 1}}) {
        SCOPED_TRACE(row.setting);
        for (const bool byMessage : {false, true}) {
            DeviceRig rig({.fadeMilliseconds = byMessage ? 10 : row.setting});
            if (byMessage) {
                engine::Arguments arguments;
                arguments.addInt32(row.setting);
                rig.combiner.handleMessage(AudioVoiceCombinerProcessor::FADE_OUT_TIME_MESSAGE, &arguments);
            }
            rig.run({noteOn(0, 60)});
            rig.closeGate(0);
            rig.run();
            expectFadeFrom(rig.output(), 0, fadeFrames(row.milliseconds));
            EXPECT_EQ(rig.states()[0], row.milliseconds <= 2 ? '0' : '1');
        }
    }
    // A message without its int32, and another id, leave the time alone.
    DeviceRig rig;
    rig.combiner.handleMessage(AudioVoiceCombinerProcessor::FADE_OUT_TIME_MESSAGE, nullptr);
    engine::Arguments other;
    other.addInt32(500);
    rig.combiner.handleMessage(0, &other);
    EXPECT_EQ(rig.processor().getFadeOutTime(), 10);
}

TEST(VoiceCombinerTest, GateDecidesWhetherAPlayingVoiceFades)
{
    struct Case {
        const char* name;
        bool gateIsAudio;
        bool trueMono;
        double audioGate;
        bool fades;
    };
    const std::vector<Case> cases = {
        {"closed event gate", false, false, 0.0, true},
        {"audio gate at 1e-7", true, false, 1e-7, true},
        {"audio gate at -1e-7", true, false, -1e-7, true},
        {"audio gate at 1e-6", true, false, 1e-6, false},
        {"audio gate at -0.5", true, false, -0.5, false},
        {"true mono with a closed gate", false, true, 0.0, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        DeviceRig rig({.gateIsAudio = row.gateIsAudio, .trueMono = row.trueMono});
        rig.run({noteOn(0, 60)});
        EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 1.0f));
        if (row.gateIsAudio) {
            rig.combiner.connectVoiceInport(1, 0, rig.module.makeConstantOutport(MONO, row.audioGate));
        } else {
            rig.closeGate(0);
        }
        rig.run();
        if (row.fades) {
            expectFadeFrom(rig.output(), 0, fadeFrames(10));
        } else {
            EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 1.0f));
        }
    }
}

/// Each voice of the rig: the note-voice atom's gate into an envelope (attack 1 ms, decay 2 ms to 0.5, release
/// 10 ms = 480 frames) whose active stream, or with an audio gate its level, is the voice's gate; the envelope's
/// level is the voice's audio too when asked.
std::vector<std::unique_ptr<engine::Processor>> gateByEnvelopes(DeviceRig& rig, bool gateIsAudio, bool envelopeAudio)
{
    const float parameters[] = {0.001f, 0.0f, 0.0f, 0.002f, 0.0f, 0.5f, 0.01f, 0.0f};
    std::vector<std::unique_ptr<engine::Processor>> envelopes;
    for (std::uint32_t voice = 0; voice < rig.module.getVoiceTableSize(); ++voice) {
        const engine::ProcessorPortLayout layout{0, {14, 0, 0, 0, 0, 0, 0, 0, 0}, {MONO, BOOL_STREAM}};
        envelopes.emplace_back(engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(layout));
        engine::Processor& envelope = *envelopes.back();
        envelope.connectInport(0, rig.notes.getVoiceOutport(engine::NoteVoiceExpanderProcessor::GATE_KIND, voice));
        for (std::uint32_t k = 0; k < 8; ++k) {
            envelope.connectInport(1 + k, rig.module.makeConstantOutport(MONO, parameters[k]));
        }
        envelope.refreshProcessFunc();
        if (envelopeAudio) {
            rig.combiner.connectVoiceInport(0, voice, envelope.getOutport(0));
        }
        rig.combiner.connectVoiceInport(1, voice, envelope.getOutport(gateIsAudio ? 0 : 1));
        rig.voiceProcessors.push_back(&envelope);
    }
    return envelopes;
}

TEST(VoiceCombinerTest, EnvelopeActiveStreamGatesTheVoiceThroughItsRelease)
{
    DeviceRig rig;
    const std::vector<std::unique_ptr<engine::Processor>> envelopes = gateByEnvelopes(rig, false, true);
    const auto& ahdsr = static_cast<const AhdsrAtomProcessor&>(*envelopes[0]);
    rig.run({noteOn(0, 60)});
    rig.run();
    rig.run({noteOff(0, 60)});
    // Through the release the output is the envelope itself.
    for (int block = 0; block < 2; ++block) {
        ASSERT_EQ(ahdsr.getState().stage, AhdsrAtomProcessor::Stage::RELEASE);
        EXPECT_EQ(rig.states(), "1000");
        EXPECT_EQ(rig.processor().getFadeLevel(0), 1.0f);
        const auto* envelope = static_cast<engine::AudioOutport*>(envelopes[0]->getOutport(0))->getBuffer();
        const std::vector<float> samples = rig.output();
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            ASSERT_EQ(samples[frame], envelope->getSamples()[frame]) << frame;
        }
        rig.run();
    }
    for (int block = 0; block < 4 && ahdsr.getState().active; ++block) {
        EXPECT_EQ(rig.states(), "1000");
        rig.run();
    }
    // The release has ended: the voice fades out over 10 ms and is freed.
    ASSERT_FALSE(ahdsr.getState().active);
    for (int block = 0; block < 5 && rig.states() != "0000"; ++block) {
        rig.run();
    }
    EXPECT_EQ(rig.states(), "0000");
    EXPECT_EQ(rig.module.getActiveVoiceCount(), 0u);
}

// Every voice's audio is the constant 1: whatever a voice's atoms make before its note, in the block the note
// starts, stays unheard, also in a voice taken again after it was freed; a voice already sounding is heard whole.
TEST(VoiceCombinerTest, AVoiceStartedInABlockIsHeardFromTheFrameItsGateOpens)
{
    struct Note {
        std::int32_t frame;
        std::int32_t key;
        const char* states;
    };
    for (const bool gateIsAudio : {false, true}) {
        SCOPED_TRACE(gateIsAudio ? "audio gate" : "event gate");
        DeviceRig rig({.voices = 2, .voiceLimit = 2, .gateIsAudio = gateIsAudio});
        rig.combiner.connectInport(0, rig.module.makeConstantOutport(MONO, 1.0));
        const std::vector<std::unique_ptr<engine::Processor>> envelopes = gateByEnvelopes(rig, gateIsAudio, false);
        const auto expectHeardFrom = [&](std::int32_t frame) {
            std::vector<float> expected(BLOCK, 1.0f);
            std::fill_n(expected.begin(), frame, 0.0f);
            EXPECT_EQ(rig.output(), expected) << "heard from frame " << frame;
        };
        for (const Note& note : {Note{40, 60, "10"}, Note{100, 62, "01"}, Note{8, 64, "10"}}) {
            SCOPED_TRACE(note.key);
            rig.run({noteOn(note.frame, note.key)});
            EXPECT_EQ(rig.states(), note.states);
            expectHeardFrom(note.frame);
            rig.run();
            expectHeardFrom(0);
            rig.run({noteOff(0, note.key)});
            for (int block = 0; block < 12 && rig.states() != "00"; ++block) {
                rig.run();
            }
            ASSERT_EQ(rig.states(), "00");
        }
    }
}

TEST(VoiceCombinerTest, OutputIsZeroWithoutVoicesOrOutsideARootModule)
{
    DeviceRig outside({.inModule = false});
    outside.run({noteOn(0, 60)});
    EXPECT_TRUE(outside.outputBuffer().isConstant());
    EXPECT_EQ(outside.output(), std::vector<float>(BLOCK, 0.0f));

    DeviceRig idle;
    idle.run();
    EXPECT_TRUE(idle.outputBuffer().isConstant());
    EXPECT_EQ(idle.output(), std::vector<float>(BLOCK, 0.0f));
    // A constant first voice keeps the output constant.
    idle.run({noteOn(0, 60)});
    EXPECT_TRUE(idle.outputBuffer().isConstant());
}

// With no outport given to any inport the combiner still runs: it is what ends a voice whose gate reads closed,
// and skipping it would keep the device's voices in use and its outport holding the last block.
TEST(VoiceCombinerTest, WithEveryInportDisconnectedItStillRunsAndEndsItsVoices)
{
    DeviceRig rig;
    rig.run({noteOn(0, 60)});
    EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 1.0f));
    rig.combiner.connectInport(0, nullptr);
    rig.combiner.connectInport(1, nullptr);
    rig.combiner.updateProcessFunc(nullptr);
    EXPECT_FALSE(rig.combiner.getProcessFunc().isNull());
    // 10 ms are 480 frames: the voice ends within the blocks that cover them.
    for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(fadeFrames(10)) + BLOCK; frame += BLOCK) {
        rig.run();
    }
    EXPECT_EQ(rig.states()[0], '0');
    EXPECT_EQ(rig.module.getActiveVoiceCount(), 0u);
    EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 0.0f));
}

TEST(VoiceCombinerTest, PortsVoicesAndBuffersOutsideTheProcessorsAreIgnored)
{
    DeviceRig rig;
    const engine::Outport* loud = rig.module.makeConstantOutport(MONO, 5.0);
    rig.combiner.connectVoiceInport(2, 0, loud);
    rig.combiner.connectVoiceInport(0, 4, loud);
    rig.combiner.connectVoiceInport(0, UINT32_MAX, loud);
    EXPECT_EQ(rig.combiner.getOutport(1), nullptr);
    // A per-sample buffer shorter than the block, and one of other channels, count as silence.
    engine::AudioOutport shortBuffer(8, 1);
    shortBuffer.getBuffer()->setStride(1);
    engine::AudioOutport stereo(BLOCK, 2);
    rig.combiner.connectVoiceInport(0, 1, &shortBuffer);
    rig.combiner.connectVoiceInport(0, 2, &stereo);
    rig.combiner.connectVoiceInport(0, 3, &stereo);
    rig.run({noteOn(0, 60), noteOn(0, 62), noteOn(0, 64), noteOn(0, 65)});
    EXPECT_EQ(rig.states(), "1111");
    EXPECT_EQ(rig.output(), std::vector<float>(BLOCK, 1.0f));
}

TEST(VoiceCombinerTest, FadeStartAddsNoStepBeyondTheVoicesOwn)
{
    // Two voices of sines; the first is stolen mid-block by a third, silent one. No sample step of the output
    // exceeds the largest step of the two sines' plain sum by more than the fade's own slope.
    for (const std::int32_t code : {MONO, STEREO}) {
        SCOPED_TRACE(code);
        DeviceRig rig({.voiceLimit = 2, .fadeMilliseconds = 5, .outputCode = code});
        const std::uint32_t channels = engine::channelCountOfCode(code);
        std::vector<std::unique_ptr<engine::AudioOutport>> sines;
        for (std::uint32_t voice = 0; voice < 2; ++voice) {
            sines.push_back(std::make_unique<engine::AudioOutport>(BLOCK, channels));
            rig.combiner.connectVoiceInport(0, voice, sines.back().get());
        }
        const auto sine = [](std::uint32_t voice, std::uint64_t frame) {
            return static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 170.0 * voice) * double(frame) / RATE));
        };
        float largestPlainStep = 0.0f;
        float largestStep = 0.0f;
        float last = 0.0f;
        const std::vector<std::vector<NoteEvent>> blocks = {{noteOn(0, 60), noteOn(0, 62)}, {noteOn(57, 64)}, {}};
        for (std::uint64_t block = 0; block < blocks.size(); ++block) {
            for (std::uint32_t voice = 0; voice < 2; ++voice) {
                engine::AudioBuffer& buffer = *sines[voice]->getBuffer();
                for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                    std::fill_n(buffer.getSamples() + frame * channels, channels, sine(voice, block * BLOCK + frame));
                }
                buffer.setStride(static_cast<std::int32_t>(channels));
            }
            rig.run(blocks[block]);
            const std::vector<float> samples = rig.output();
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                const std::uint64_t time = block * BLOCK + frame;
                if (time > 0) {
                    largestStep = std::max(largestStep, std::fabs(samples[frame] - last));
                    const float plain = sine(0, time) + sine(1, time) - sine(0, time - 1) - sine(1, time - 1);
                    largestPlainStep = std::max(largestPlainStep, std::fabs(plain));
                }
                last = samples[frame];
            }
        }
        EXPECT_EQ(rig.states(), "3110");
        EXPECT_LE(largestStep, largestPlainStep + 1.0f / fadeFrames(5) + 1e-6f);
    }
}

TEST(VoiceCombinerTest, SevenHundredVoicesFadeAndFreeVoice650)
{
    constexpr std::uint32_t VOICES = 700;
    DeviceRig rig({.voices = VOICES, .voiceLimit = 700, .fadeMilliseconds = 1});
    rig.combiner.connectVoiceInport(0, 650, rig.module.makeConstantOutport(MONO, 1.0));
    rig.module.setVoiceState(650, core::VoiceTable::HELD);
    rig.module.setVoiceStartOffset(650, -10);
    rig.run();
    EXPECT_EQ(rig.module.getVoiceTable().getState(650), core::VoiceTable::FREE);
    EXPECT_EQ(rig.module.getActiveVoiceCount(), 0u);
    EXPECT_EQ(rig.output()[9], 1.0f);
    EXPECT_EQ(rig.output()[BLOCK - 1], 0.0f);
}

TEST(VoiceCombinerTest, BlocksDoNotAllocate)
{
    for (const std::int32_t code : {MONO, STEREO, 2}) {
        DeviceRig rig({.voiceLimit = 2, .outputCode = code});
        // Two per-sample voices, so both the fused stereo product and the others' path run.
        std::vector<std::unique_ptr<engine::AudioOutport>> audio;
        for (std::uint32_t voice = 0; voice < 4; ++voice) {
            audio.push_back(std::make_unique<engine::AudioOutport>(BLOCK, engine::channelCountOfCode(code)));
            audio.back()->getBuffer()->setStride(audio.back()->getBuffer()->getChannelCount());
            rig.combiner.connectVoiceInport(0, voice, audio.back().get());
        }
        rig.run({noteOn(0, 60), noteOn(0, 62)});
        rig.source.set({noteOn(10, 64)});
        const engine::tests::AllocationCounter counter;
        rig.process();
        EXPECT_EQ(rig.states(), "3110");
        rig.source.set({});
        rig.process();
        EXPECT_EQ(counter.getCount(), 0u);
    }
}

TEST(VoiceSumTest, AddsTheVoicesInUseAtFullLevel)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(BLOCK), RATE);
    engine::Context context;
    context.blockFrames = BLOCK;
    context.sampleRate = RATE;
    struct Case {
        const char* name;
        std::uint32_t voices;
        const char* states;
        bool inModule;
        float expected;
    };
    // Voice v's input is the constant 2^v.
    const std::vector<Case> cases = {
        {"one voice passes whatever its state", 1, "0", true, 1.0f},
        {"one voice outside a module", 1, "0", false, 1.0f},
        {"fading voices at full level", 4, "3101", true, 1.0f + 2.0f + 8.0f},
        {"no voice in use", 4, "0000", true, 0.0f},
        {"outside a module", 4, "1111", false, 0.0f},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        DeviceModule module(row.voices, false);
        AudioVoiceSumAtomNode sum;
        if (row.inModule) {
            sum.setOwner(&module);
            sum.setVoiceTable(&module.getVoiceTable());
        }
        sum.setVoiceCount(row.voices);
        installProcessor<AudioVoiceSumProcessor>(sum, {MONO}, {MONO}, row.voices);
        for (std::uint32_t voice = 0; voice < row.voices; ++voice) {
            sum.connectVoiceInport(0, voice, module.makeConstantOutport(MONO, std::ldexp(1.0, voice)));
            module.setVoiceState(voice, static_cast<std::uint8_t>(row.states[voice] - '0'));
        }
        sum.runIfChosen(&context);
        const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(sum.getOutport(0))->getBuffer();
        EXPECT_TRUE(output.isConstant());
        EXPECT_EQ(output.getSamples()[0], row.expected);
        core::RetiredProcessors::instance().deleteRetired();
    }
}

} // namespace
} // namespace kst::common_atoms

// Real VST 2 plug-ins (Debian's dpf-plugins-vst) through process: the effects give bit for bit what the same
// file gives when driven directly with the same blocks, parameter values and time information, and the
// instruments sound after a note-on and fall silent after the note-off and their release. Skipped when the
// package is absent.
#include "pluginhost/vst2/tests/Vst2ProcessFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

// The direct effect gets both values from directHost and from the DirectEffect constructor. The
// comparison only holds while the hosted side runs with the same ones.
constexpr std::int32_t SAMPLE_RATE = 48000;
// Also the size of the direct buffers, so no block length in the tests may exceed it.
constexpr std::int32_t BLOCK_SIZE = 512;

/// The time information both the host and the direct driver give: a stopped transport at 120 beats per minute.
vst2::VstTimeInfo directTime()
{
    vst2::VstTimeInfo info{};
    info.sampleRate = SAMPLE_RATE;
    info.tempo = 120.0;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.flags = 0x3F80;
    return info;
}

vst2::VstIntPtr directHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    // Static because the plug-in receives its address and reads it after this function has
    // returned. The position in it never advances, so every block sees the same time.
    static vst2::VstTimeInfo time = directTime();
    switch (opcode) {
    case vst2::audioMasterVersion:
        return 2400;
    case vst2::audioMasterGetSampleRate:
        return SAMPLE_RATE;
    case vst2::audioMasterGetBlockSize:
        return BLOCK_SIZE;
    case vst2::audioMasterGetTime:
        return reinterpret_cast<vst2::VstIntPtr>(&time);
    default:
        return 0;
    }
}

/// The same file opened and driven without the host, as the host drives it.
class DirectEffect {
public:
    // Opens the file and brings the effect to the processing state, so an object is ready for
    // processReplacing once constructed.
    explicit DirectEffect(const std::string& path) : mLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        void* found = dlsym(mLibrary, "VSTPluginMain");
        const auto entry =
            reinterpret_cast<vst2::VstPluginMainProc>(found != nullptr ? found : dlsym(mLibrary, "main"));
        // The plug-in may call directHost from inside entry, while mEffect is still null.
        // directHost therefore works without the effect.
        mEffect = entry(&directHost);
        dispatch(vst2::effOpen);
        // The rate travels in the float argument and the block size in the integer value. Both are
        // set before effMainsChanged switches the effect on, as VST 2 expects them to change only
        // while it is off.
        dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(SAMPLE_RATE));
        dispatch(vst2::effSetBlockSize, 0, BLOCK_SIZE);
        dispatch(vst2::effMainsChanged, 0, 1);
        dispatch(vst2::effStartProcess);
    }
    // Undoes the constructor's steps in reverse. The library goes last because each dispatch runs
    // code inside it.
    ~DirectEffect()
    {
        dispatch(vst2::effStopProcess);
        dispatch(vst2::effMainsChanged, 0, 0);
        dispatch(vst2::effClose);
        dlclose(mLibrary);
    }
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f)
    {
        return mEffect->dispatcher(mEffect, opcode, index, value, ptr, opt);
    }
    // Gives direct access to the effect's fields and function pointers. Those functions take the
    // effect as their first argument, which is what get is for.
    vst2::AEffect* operator->() const { return mEffect; }
    vst2::AEffect* get() const { return mEffect; }

private:
    void* mLibrary;
    vst2::AEffect* mEffect = nullptr;
};

class Vst2RealProcessTest : public Vst2ProcessFixture, public ::testing::WithParamInterface<const char*> {
protected:
    /// The plug-in opened by the host, bound and processing, with the transport of directTime.
    Vst2PluginInstance& startReal(const std::string& path)
    {
        mPlugin = static_cast<Vst2Plugin*>(Vst2PluginApi::get().loadPlugin(*mHost, path.c_str()).get());
        SmartPtr<PluginInstance> made = mPlugin->createInstance(1, "");
        Vst2PluginInstance& running = start(static_cast<Vst2PluginInstance*>(made.get()));
        PluginTransportInfo& snapshot = transport();
        // Clears whatever the snapshot held, then sets the same rate, tempo and time signature as
        // directTime. A value changed in only one of the two places could make a tempo-dependent
        // effect differ.
        snapshot = PluginTransportInfo{};
        snapshot.sampleRate = SAMPLE_RATE;
        snapshot.tempo = 120.0;
        snapshot.timeSignatureNumerator = 4;
        snapshot.timeSignatureDenominator = 4;
        return running;
    }
};

// Feeds both drivers the same noise and parameter changes block by block and compares the outputs
// after each block, so state carried from one block to the next is covered as well.
TEST_P(Vst2RealProcessTest, EffectsGiveWhatTheFileGivesDrivenDirectly)
{
    const std::string path = dpfPluginFile(GetParam());
    if (path.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    Vst2PluginInstance& running = startReal(path);
    DirectEffect direct(path);
    ASSERT_EQ(running.getEffect()->numInputs, direct->numInputs);
    // The caps match the 2 input and 8 output buffers allocated below.
    const std::int32_t inputs = std::min(direct->numInputs, 2);
    const std::int32_t outputs = std::min(direct->numOutputs, 8);
    ASSERT_LE(inputs, static_cast<std::int32_t>(mContext->getInputChannels().size()));
    ASSERT_LE(outputs, static_cast<std::int32_t>(mContext->getOutputChannels().size()));

    // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> directInputs(2, std::vector<float>(BLOCK_SIZE));
    std::vector<std::vector<float>> directOutputs(8, std::vector<float>(BLOCK_SIZE));
    float* directIn[128] = {};
    float* directOut[128] = {};
    for (std::int32_t channel = 0; channel < inputs; ++channel) {
        directIn[channel] = directInputs[channel].data();
    }
    for (std::int32_t channel = 0; channel < outputs; ++channel) {
        directOut[channel] = directOutputs[channel].data();
    }
    // Mixes full blocks with shorter ones, down to a single frame. One round is 2540 frames, and
    // the four rounds make 32 blocks.
    const std::int32_t lengths[] = {512, 300, 64, 512, 1, 511, 512, 128};
    double changedEnergy = 0.0;
    // Counts on across rounds. As 3 and 8 share no factor, the parameter changes fall on each of
    // the eight lengths within the first 24 blocks.
    int block = 0;
    for (int round = 0; round < 4; ++round) {
        for (const std::int32_t frames : lengths) {
            // Every third block moves the parameters, in both drivers alike.
            if (block % 3 == 0) {
                for (vst2::VstInt32 index = 0; index < direct->numParams; ++index) {
                    // Gives steps of 0.1 from 0.0 to 1.0. Block 3 with index 2 gives 27 % 11 = 5,
                    // hence 0.5.
                    const float value = static_cast<float>((block * 7 + index * 3) % 11) / 10.0f;
                    // A change whose offset lies beyond the block is not applied.
                    const std::int32_t offset = index % 4;
                    addChange(static_cast<std::uint16_t>(index), value, static_cast<std::uint16_t>(offset));
                    // An offset equal to the length still counts. In the one-frame block, offsets
                    // 0 and 1 are applied while 2 and 3 are dropped. The direct effect takes the
                    // value before the block whatever the offset, so equality requires the host to
                    // do the same.
                    if (offset <= frames) {
                        direct->setParameter(direct.get(), index, value);
                    }
                }
            }
            for (std::int32_t channel = 0; channel < inputs; ++channel) {
                for (std::int32_t frame = 0; frame < frames; ++frame) {
                    const float sample = noise(random);
                    mContext->getInputChannels()[channel][frame] = sample;
                    directInputs[channel][frame] = sample;
                }
            }
            process(frames);
            direct->processReplacing(direct.get(), directIn, directOut, frames);
            for (std::int32_t channel = 0; channel < outputs; ++channel) {
                const float* hosted = mContext->getOutputChannels()[channel];
                // Compares bits, so even 0.0 and -0.0 would differ. Only the frames of this block
                // are compared, as the rest of the buffers is left from earlier ones.
                ASSERT_EQ(std::memcmp(hosted, directOutputs[channel].data(), sizeof(float) * frames), 0)
                    << GetParam() << " block " << block << " channel " << channel;
                for (std::int32_t frame = 0; frame < frames; ++frame) {
                    // An output without a matching input is measured against silence.
                    const float dry = channel < inputs ? directInputs[channel][frame] : 0.0f;
                    changedEnergy += (hosted[frame] - dry) * (hosted[frame] - dry);
                }
            }
            ++block;
        }
    }
    // Equal outputs alone would also come from two drivers that pass the input through unchanged.
    EXPECT_GT(changedEnergy, 1.0) << "the effect changes its input";
}

INSTANTIATE_TEST_SUITE_P(DpfEffects, Vst2RealProcessTest, ::testing::Values("3BandEQ", "3BandSplitter", "PingPongPan"));

// A fixture of its own keeps the note test and the effect test apart, since each TEST_P runs with
// all values instantiated for its fixture.
class Vst2RealInstrumentTest : public Vst2RealProcessTest {};

TEST_P(Vst2RealInstrumentTest, InstrumentsSoundAfterANoteOnAndFallSilentAfterTheRelease)
{
    const std::string path = dpfPluginFile(GetParam());
    if (path.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    startReal(path);
    // The largest absolute sample of the latest block over all outputs. It reads BLOCK_SIZE
    // frames, so it belongs after a full-length block.
    const auto peak = [this] {
        float result = 0.0f;
        for (float* output : mContext->getOutputChannels()) {
            for (std::int32_t frame = 0; frame < BLOCK_SIZE; ++frame) {
                result = std::max(result, std::fabs(output[frame]));
            }
        }
        return result;
    };
    process(BLOCK_SIZE, false);
    EXPECT_EQ(peak(), 0.0f) << "silent before the note";
    // MIDI note-on for key 60 with velocity 100.
    addMidi(10, 0x90, 60, 100);
    float loudest = 0.0f;
    // Twenty blocks are about 0.21 seconds. The maximum is kept over all of them because a note
    // may start slowly or fade early.
    for (int block = 0; block < 20; ++block) {
        process(BLOCK_SIZE, false);
        loudest = std::max(loudest, peak());
    }
    EXPECT_GT(loudest, 0.01f) << GetParam();
    addMidi(0, 0x80, 60, 0);
    // Ten seconds are more than either release lasts.
    for (int block = 0; block < 10 * SAMPLE_RATE / BLOCK_SIZE; ++block) {
        process(BLOCK_SIZE, false);
    }
    // Looks at the last block only, and leaves a small margin for a tail that fades without
    // reaching exact zero.
    EXPECT_LT(peak(), 1e-4f) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(DpfInstruments, Vst2RealInstrumentTest, ::testing::Values("Kars", "Nekobi"));

} // namespace
} // namespace pluginhost::test

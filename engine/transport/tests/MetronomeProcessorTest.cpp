// The metronome's click: eight bars of a real transport at 120 bpm rendered in uneven blocks, written to a WAVE
// file and read back with libsndfile and sox, each click where its tick falls and of its tone; ticks, accents and
// coinciding clicks from hand-made tick lists; silence while stopped; the pre-roll preference; the tables
// against their closed forms; a full ring; and the record's node with its send audio source.
#include "engine/transport/Metronome.h"
#include "engine/transport/MetronomeProcessor.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/node/ProcessSettings.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/media/tests/SndfileRead.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kst::transport_test {
namespace {

using core::MetronomeProcessor;
using Sound = MetronomeProcessor::Sound;
using engine::tests::readWithSndfile;

constexpr double LEVEL = -12.0;
// -12 dB gives 10^(-0.6), about 0.2512. Several checks compare samples and gains with this value
// exactly, so it is computed in double and only then rounded to float.
const float LEVEL_GAIN = static_cast<float>(std::pow(10.0, LEVEL * 0.05));

// The creator hands back a bare pointer, which the unique_ptr takes over. No sample rate is passed
// here: it comes from the TestEngine, which each test therefore constructs before it calls this.
std::unique_ptr<MetronomeProcessor> newProcessor()
{
    engine::ProcessorPortLayout layout;
    layout.outportCodes = {1};   // stereo audio
    return std::unique_ptr<MetronomeProcessor>(static_cast<MetronomeProcessor*>(
        engine::ProcessorCreatorSingleton<MetronomeProcessor>::instance().create(layout)));
}

// The cast is unchecked and rests on the layout above, whose one outport is audio. The reference
// shows the latest block only, so a caller reads or copies the samples before the next processf().
const engine::AudioBuffer& outputOf(MetronomeProcessor& processor)
{
    return *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
}

/// Frame of channel 0 of the last block; the constant frame while the buffer is constant.
float frameOf(MetronomeProcessor& processor, std::uint32_t frame)
{
    const engine::AudioBuffer& buffer = outputOf(processor);
    // A constant buffer is read at its first sample, whatever the frame. Otherwise the samples are
    // interleaved stereo, so frame 10 of channel 0 stands at index 20.
    return buffer.isConstant() ? buffer.getSamples()[0] : buffer.getSamples()[std::size_t{frame} * 2];
}

std::vector<float> tableOf(const MetronomeProcessor& processor, Sound sound)
{
    std::uint32_t count = 0;
    const float* table = processor.getTable(sound, count);
    return std::vector<float>(table, table + count);
}

/// A tick of the beat grid falling offset samples into the block (32.32).
engine::TransportTick tickAt(double offset, std::int16_t beat, std::int16_t tick, float accent = 0.0f)
{
    engine::TransportTick record;
    record.beat = beat;
    record.tick = tick;
    // The upper 32 bits hold whole samples and the lower 32 the fraction: 8.25 becomes 8.25 * 2^32
    // = 35433480192. The offsets used here are exact in binary, so no rounding shifts an expected
    // frame.
    record.sampleOffset = static_cast<std::int64_t>(offset * 4294967296.0);
    record.grooveAccent = accent;
    return record;
}

/// A playing block of frames with the ticks.
engine::Context blockWith(const std::vector<engine::TransportTick>& ticks, std::uint32_t frames = 512)
{
    // The context only points at the ticks, so the vector has to outlive the processf() calls made
    // with it. The default of 512 frames holds a whole click of 256 that starts at frame 10 or 11.
    engine::Context context;
    context.blockFrames = frames;
    context.sampleRate = 44100.0;
    context.playing = true;
    context.ticks = ticks.data();
    context.tickCount = static_cast<std::int32_t>(ticks.size());
    return context;
}

/// The strongest frequency of the samples between 100 Hz and 3 kHz, on a 5 Hz grid.
double dominantFrequency(const float* samples, std::size_t count, double rate)
{
    double best = 0.0;
    // Starting below zero lets the first frequency win even for silence, which then yields 100 Hz.
    // The comparison below is strict, so of two equal powers the lower frequency stays.
    double bestPower = -1.0;
    for (double frequency = 100.0; frequency <= 3000.0; frequency += 5.0) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t n = 0; n < count; ++n) {
            // The samples are correlated with a cosine and a sine of this phase. The sum of the
            // two squares does not depend on where in its period the wave starts.
            const double phase = 2.0 * M_PI * frequency * static_cast<double>(n) / rate;
            re += samples[n] * std::cos(phase);
            im += samples[n] * std::sin(phase);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = frequency;
        }
    }
    return best;
}

/// A 32-bit float stereo WAVE file of the interleaved samples.
void writeWave(const std::string& path, const std::vector<float>& samples, std::uint32_t rate)
{
    std::ofstream file(path, std::ios::binary);
    // Both writers emit the host's byte order, which is the one WAVE wants on a little-endian
    // machine.
    const auto put32 = [&](std::uint32_t value) { file.write(reinterpret_cast<const char*>(&value), 4); };
    const auto put16 = [&](std::uint16_t value) { file.write(reinterpret_cast<const char*>(&value), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    file.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for the form name, 24 for the format chunk
    // and 8 for the data header make 36, and the samples come on top.
    put32(36 + bytes);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(3);   // IEEE float
    put16(2);
    put32(rate);
    // A frame is two channels of 4 bytes, so 44100 Hz gives 352800 bytes a second. The frame size
    // of 8 and the 32 bits a sample written next have to agree with this.
    put32(rate * 8);
    put16(8);
    put16(32);
    file.write("data", 4);
    put32(bytes);
    file.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// sox decodes the WAVE file into headerless 32-bit floats, which are then read back as they stand.
// Its own output is discarded, so a failure shows the command instead.
std::vector<float> readWithSox(const std::string& path, const std::string& raw)
{
    const std::string command = "sox '" + path + "' -t f32 -e floating-point '" + raw + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // Opening at the end makes tellg() the size in bytes, from which the sample count follows. The
    // seek back to 0 has to come before the read.
    std::ifstream input(raw, std::ios::binary | std::ios::ate);
    std::vector<float> samples(static_cast<std::size_t>(input.tellg()) / sizeof(float));
    input.seekg(0);
    input.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// The start counts frames from the beginning of the whole render, not of a block, and already
// includes the processor's delay.
struct Click {
    std::int64_t start;
    Sound sound;
};

// The expected clicks are derived from the same ticks the processor is given, block by block.
// Afterwards one walk over the render checks the silence before each click and then the click
// itself against its table.
TEST(MetronomeProcessorTest, EightBarsAt120BpmClickOnEveryBeatFromTheSampleAfterTheTickLaterByTheDelay)
{
    constexpr double RATE = 44100.0;
    // A beat lasts 44100 * 60 / 120 = 22050 frames, so the 32 beats make 705600.
    constexpr std::int64_t FRAMES = 8 * 4 * 22050;   // eight bars of 4/4 at 120 bpm
    const struct {
        const char* name;
        std::int32_t delay;
        bool writeWave;
    } cases[] = {{"no delay", 0, true}, {"a delay across block edges", 300, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        engine::tests::TestEngine engine(1024, RATE);
        TransportRig rig;
        rig.build(120.0);
        std::unique_ptr<MetronomeProcessor> processor = newProcessor();
        processor->setValues(true, false, LEVEL, test.delay);
        rig.play();
        std::vector<float> rendered;
        std::vector<Click> clicks;
        // The sizes repeat after 2947 frames, which does not divide a beat, so the ticks fall at
        // changing offsets and clicks run across block edges. A block of a single frame is among
        // them.
        const std::uint32_t sizes[] = {1024, 333, 77, 512, 1, 1000};
        std::int64_t position = 0;
        for (std::size_t k = 0; position < FRAMES; ++k) {
            const std::uint32_t frames = sizes[k % std::size(sizes)];
            const engine::Context& context = rig.block(frames, RATE);
            processor->processf(&context);
            for (std::int32_t t = 0; t < context.tickCount; ++t) {
                const engine::TransportTick& tick = context.ticks[t];
                // Adding just under one sample before the shift rounds the offset up: 8.25 becomes
                // 9, while 9.0 stays 9. The click then starts one frame later, at 10 in both
                // cases.
                const std::int64_t reached = position + ((tick.sampleOffset + 0xFFFFFFFFll) >> 32);
                // The last block runs past the end, to frame 705690, and so holds the ninth bar's
                // downbeat at 705600, which the bound leaves out. Ticks inside a beat are skipped,
                // as the processor is set not to play them.
                if (tick.tick == 0 && reached < FRAMES) {
                    clicks.push_back({reached + 1 + test.delay, tick.beat == 0 ? Sound::DOWNBEAT : Sound::BEAT});
                }
            }
            const engine::AudioBuffer& buffer = outputOf(*processor);
            // While the metronome plays, the buffer is written in full even when no click sounds
            // in the block. The loop below indexes every frame and depends on that.
            ASSERT_FALSE(buffer.isConstant());
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                // With both channels shown equal here, the later checks need to look at one
                // channel only.
                ASSERT_EQ(buffer.getSamples()[2 * frame], buffer.getSamples()[2 * frame + 1]);
                rendered.push_back(buffer.getSamples()[2 * frame]);
                rendered.push_back(buffer.getSamples()[2 * frame + 1]);
            }
            position += frames;
        }
        // Eight bars of four beats. Without this, missing ticks would shorten the list and the
        // walk below would compare less without failing.
        ASSERT_EQ(clicks.size(), 32u);

        std::vector<float> channel(rendered.size() / 2);
        if (test.writeWave) {
            const base::core::tests::TemporaryDirectory directory;
            const std::string path = directory.native("clicks.wav");
            writeWave(path, rendered, static_cast<std::uint32_t>(RATE));
            const std::vector<float> fromSndfile = readWithSndfile(path);
            EXPECT_EQ(fromSndfile, rendered) << "libsndfile reads back what was rendered";
            // sox carries samples as 32-bit integers inside: the last bits of a float may differ.
            const std::vector<float> fromSox = readWithSox(path, directory.native("clicks.f32"));
            ASSERT_EQ(fromSox.size(), fromSndfile.size());
            for (std::size_t k = 0; k < fromSox.size(); ++k) {
                ASSERT_NEAR(fromSox[k], fromSndfile[k], 1e-7f) << k;
            }
            // From here on the samples checked are those that went through the file, not the ones
            // held in memory.
            rendered = fromSndfile;
        }
        for (std::size_t frame = 0; frame < channel.size(); ++frame) {
            channel[frame] = rendered[2 * frame];
        }

        const std::vector<float> downbeat = tableOf(*processor, Sound::DOWNBEAT);
        ASSERT_EQ(downbeat.size(), 256u);
        // This is the first frame after the previous click. Between beats it covers 22050 - 256 =
        // 21794 frames, each of which has to be exactly zero, so a click that rings on or starts
        // early is caught.
        std::int64_t silentFrom = 0;
        for (const Click& click : clicks) {
            SCOPED_TRACE(click.start);
            for (std::int64_t frame = silentFrom; frame < click.start; ++frame) {
                ASSERT_EQ(channel[static_cast<std::size_t>(frame)], 0.0f) << "silence before the click at " << frame;
            }
            const std::vector<float> table = tableOf(*processor, click.sound);
            for (std::size_t n = 0; n < table.size(); ++n) {
                // The comparison is exact, across block edges too: one product of table and gain,
                // both float. No accent factor appears, so the rig's beats have to sound at gain
                // 1.
                ASSERT_EQ(channel[static_cast<std::size_t>(click.start) + n], table[n] * LEVEL_GAIN) << n;
            }
            // The 256 samples hold only about 3.5 periods of 600 Hz, so the peak is broad and 60
            // Hz of tolerance is allowed. The third harmonic at 1800 Hz is also on the grid but
            // weaker than the fundamental.
            const double frequency =
                dominantFrequency(&channel[static_cast<std::size_t>(click.start)], table.size(), RATE);
            EXPECT_NEAR(frequency, click.sound == Sound::DOWNBEAT ? 1200.0 : 600.0, 60.0);
            float peak = 0.0f;
            for (std::size_t n = 0; n < table.size(); ++n) {
                peak = std::max(peak, std::fabs(channel[static_cast<std::size_t>(click.start) + n]));
            }
            // The fade is 1 at the first sample, so the loudest sample reaches the full level
            // gain.
            EXPECT_NEAR(peak, LEVEL_GAIN, 1e-3f);
            silentFrom = click.start + static_cast<std::int64_t>(table.size());
        }
        EXPECT_EQ(clicks.front().start, 1 + test.delay) << "the first downbeat falls on the transport's first sample";
    }
}

// Each row plays one hand-made block through a fresh processor, so no click is left over from the
// row before. A tick at offset 9.0 sounds from frame 10.
TEST(MetronomeProcessorTest, TicksAccentsAndTwoClicksAtOneSample)
{
    engine::tests::TestEngine engine(1024, 44100.0);
    const struct {
        const char* name;
        bool playTicks;
        std::vector<engine::TransportTick> ticks;
        /// The sound expected from frame on, with the gain of its tick; SILENCE for none.
        std::uint32_t frame;
        Sound sound;
        // The factor expected on top of the level gain: 1 without an accent, and 1.25 for a
        // downbeat with an accent of 0.5.
        float tickGain;
    } cases[] = {
        {"a sixteenth without play_ticks", false, {tickAt(9.0, 1, 2)}, 10, Sound::SILENCE, 0.0f},
        {"a sixteenth with play_ticks", true, {tickAt(9.0, 1, 2)}, 10, Sound::TICK, 1.0f},
        {"a fraction rounds up", false, {tickAt(8.25, 2, 0)}, 10, Sound::BEAT, 1.0f},
        {"the accent raises the downbeat", false, {tickAt(9.0, 0, 0, 0.5f)}, 10, Sound::DOWNBEAT, 1.25f},
        {"two clicks at one sample: the second from the next", false, {tickAt(9.0, 0, 0), tickAt(9.0, 1, 0)}, 11,
         Sound::BEAT, 1.0f},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<MetronomeProcessor> processor = newProcessor();
        processor->setValues(true, test.playTicks, LEVEL, 0);
        const engine::Context context = blockWith(test.ticks);
        processor->processf(&context);
        // A silent row has no table to compare with, so the whole block is checked for zeros
        // instead.
        if (test.sound == Sound::SILENCE) {
            for (std::uint32_t frame = 0; frame < 512; ++frame) {
                ASSERT_EQ(frameOf(*processor, frame), 0.0f);
            }
            continue;
        }
        // Frames 0 to 9 are silent in the remaining rows. In the row with two clicks frame 10
        // belongs to the first one and is not compared; the second cuts in at 11 and plays from
        // its beginning.
        for (std::uint32_t frame = 0; frame < 10; ++frame) {
            ASSERT_EQ(frameOf(*processor, frame), 0.0f) << frame;
        }
        const std::vector<float> table = tableOf(*processor, test.sound);
        for (std::size_t n = 0; n < table.size(); ++n) {
            // Three factors may be multiplied in another order inside the processor, so a few
            // units in the last place are allowed here, unlike in the eight-bar test.
            ASSERT_FLOAT_EQ(frameOf(*processor, test.frame + static_cast<std::uint32_t>(n)),
                            table[n] * test.tickGain * LEVEL_GAIN)
                << n;
        }
        EXPECT_EQ(frameOf(*processor, test.frame + static_cast<std::uint32_t>(table.size())), 0.0f);
    }
    std::unique_ptr<MetronomeProcessor> processor = newProcessor();
    float peak = 0.0f;
    for (const float sample : tableOf(*processor, Sound::TICK)) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_NEAR(peak, 0.1f, 1e-3f) << "a tick is a tenth of a beat";
}

TEST(MetronomeProcessorTest, OnlyAPlayingTransportClicksAndThePreRollPreferenceClicksDuringThePreRollOnly)
{
    engine::tests::TestEngine engine(1024, 44100.0);
    const struct {
        const char* name;
        bool playing;
        bool enabled;
        bool inPreRoll;
        bool preference;
        bool clicks;
    } cases[] = {
        {"playing and on", true, true, false, false, true},
        {"stopped", false, true, false, false, false},
        {"off", true, false, false, false, false},
        {"off, pre-roll without the preference", true, false, true, false, false},
        {"off, pre-roll with the preference", true, false, true, true, true},
        {"off, the preference after the pre-roll", true, false, false, true, false},
        {"stopped, pre-roll with the preference", false, false, true, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        core::ProcessSettings::alwaysPlayMetronomeDuringPreRoll.store(test.preference);
        std::unique_ptr<MetronomeProcessor> processor = newProcessor();
        // The tick at 100 with a delay of 600 would sound at frame 701, beyond the block of 512.
        // An accepted click is therefore still pending when the block ends, which makes it
        // countable.
        processor->setValues(test.enabled, false, LEVEL, 600);
        const std::vector<engine::TransportTick> ticks = {tickAt(100.0, 0, 0)};
        engine::Context context = blockWith(ticks);
        context.playing = test.playing;
        context.mIsInPreRoll = test.inPreRoll;
        processor->processf(&context);
        // The buffer tells the two states apart even without an audible sample: it is constant
        // when the metronome is not running, and written in full when it is, although this block
        // is silent either way.
        EXPECT_EQ(outputOf(*processor).isConstant(), !test.clicks);
        EXPECT_EQ(processor->getPendingClickCount(), test.clicks ? 1 : 0) << "the delay keeps the click waiting";
        if (!test.clicks) {
            EXPECT_EQ(frameOf(*processor, 0), 0.0f);
        }
        // A stop drops what waits: a later start does not play it.
        context.playing = false;
        processor->processf(&context);
        EXPECT_TRUE(outputOf(*processor).isConstant());
        EXPECT_EQ(frameOf(*processor, 0), 0.0f);
        EXPECT_EQ(processor->getPendingClickCount(), 0);
    }
    // The preference is shared by the whole process and the last row leaves it on, so it is put
    // back for the tests that run afterwards.
    core::ProcessSettings::alwaysPlayMetronomeDuringPreRoll.store(false);
}

TEST(MetronomeProcessorTest, TheTablesAreTheirClosedFormsForTheRateTheyWereBuiltAt)
{
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        // The engine is built anew for each rate and before the processor, whose tables take their
        // length and pitch from it.
        engine::tests::TestEngine engine(1024, rate);
        std::unique_ptr<MetronomeProcessor> processor = newProcessor();
        // The length scales with the rate and is cut to a whole number: 256 at 44100 Hz, and 278
        // from 278.6 at 48000 Hz.
        const std::size_t length = static_cast<std::size_t>(rate * 256.0 / 44100.0);
        const struct {
            Sound sound;
            double frequency;
            double amplitude;
        } sounds[] = {{Sound::DOWNBEAT, 1200.0, 1.0}, {Sound::BEAT, 600.0, 1.0}, {Sound::TICK, 600.0, 0.1}};
        for (const auto& sound : sounds) {
            const std::vector<float> table = tableOf(*processor, sound.sound);
            ASSERT_EQ(table.size(), length);
            for (std::size_t n = 0; n < length; ++n) {
                // The square wave starts with its negative half: the real part of i·e^(iωn) is −sin(ωn).
                const double phase = 2.0 * M_PI * sound.frequency * static_cast<double>(n) / rate;
                if (n != 0 && std::fabs(std::sin(phase)) < 1e-3) {
                    continue;   // at a zero crossing the turning phasor may fall either side
                }
                // At n = 0 the sine is zero, the comparison fails and the first sample is expected
                // at -1. That is why the skip above exempts n = 0.
                const double square = -std::sin(phase) > 0.0 ? 1.0 : -1.0;
                // Half a cosine period fades from 1 at the first sample through 0.5 at the middle
                // towards 0, which would be reached one sample after the table's end.
                const double fade = 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(n) / static_cast<double>(length));
                ASSERT_NEAR(table[n], square * fade * sound.amplitude, 1e-4) << n;
            }
        }
    }
}

TEST(MetronomeProcessorTest, AFullRingDropsTheNewClickAndANonFiniteLevelKeepsTheGain)
{
    engine::tests::TestEngine engine(1024, 44100.0);
    std::unique_ptr<MetronomeProcessor> processor = newProcessor();
    // The delay of 2^30 frames is far beyond the three blocks rendered, so the ring only fills and
    // never drains.
    processor->setValues(true, false, LEVEL, 1 << 30);   // nothing comes due
    const std::vector<engine::TransportTick> ticks(1000, tickAt(3.0, 1, 0));
    const engine::Context context = blockWith(ticks);
    for (int block = 0; block < 3; ++block) {
        processor->processf(&context);
    }
    // The ring holds one click fewer than its size. Kept and dropped clicks together have to make
    // up the 3 * 1000 offered.
    EXPECT_EQ(processor->getPendingClickCount(), MetronomeProcessor::QUEUE_SIZE - 1);
    EXPECT_EQ(processor->getDroppedClickCount(), 3000u - (MetronomeProcessor::QUEUE_SIZE - 1));

    // Minus infinity is refused as well, although as a level it would work out to a gain of 0.
    for (const double level : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        engine::Arguments arguments;
        arguments.addDouble(level);
        processor->handleMessage(MetronomeProcessor::LEVEL_MESSAGE, &arguments);
        EXPECT_EQ(processor->getLevelGain(), LEVEL_GAIN);
    }
    // A finite level still gets through: 0 dB gives exactly 1. This shows that the gain stayed put
    // above because the values were refused, not because the message had no effect.
    engine::Arguments arguments;
    arguments.addDouble(0.0);
    processor->handleMessage(MetronomeProcessor::LEVEL_MESSAGE, &arguments);
    EXPECT_EQ(processor->getLevelGain(), 1.0f);
}

TEST(MetronomeProcessorTest, TheRecordsNodeRunsItsProcessorIntoTheOutputsSendSourceWithoutAllocating)
{
    engine::tests::TestEngine engine(1024, 44100.0);
    TransportRig rig;
    core::installRoutingNodeFactories();
    base::core::SmartPtr<orrery::core::ModelObject> metronome = rig.make("metronome");
    base::core::SmartPtr<orrery::core::ModelObject> output = rig.make("send_audio_source");
    orrery::core::replaceValue<core::MetronomeClass::OutputRelationshipDefinition>(*metronome, output.get());
    auto& record = dynamic_cast<core::Metronome&>(*metronome);
    // The metronome starts out enabled, so that the silence at the end can only come from the
    // message sent to the node.
    orrery::core::definitionIn<core::MetronomeClass::MetronomeEnabledAttributeDefinition>(*metronome)
        .setValueSilently(*metronome, true);
    auto* node = record.createNode<core::MetronomeNode>();
    ASSERT_NE(node->getProcessor(), nullptr);
    // This is the mangled form of kst::core::MetronomeProcessor under the Itanium C++ ABI, so
    // renaming or moving the class changes the string.
    EXPECT_STREQ(engine::ProcessorCreatorSingleton<MetronomeProcessor>::instance().getTypeName(),
                 "N3kst4core18MetronomeProcessorE");
    EXPECT_EQ(node->getProcessor()->getNode(), node);
    ASSERT_NE(node->getOutputNode(), nullptr);
    // The send source refers to the processor's own outport, the same object and not a copy.
    EXPECT_EQ(node->getOutputNode()->getAudioOutport(), node->getProcessor()->getOutport(0));

    // The process function is chosen here, so this has to run before it is fetched and called.
    node->refreshProcessFunc();
    ASSERT_FALSE(node->getProcessFunc().isNull());
    EXPECT_EQ(node->getProcessFunc(), node->getProcessor()->getProcessFunc()) << "the graph runs the processor";
    engine::Arguments off;
    off.addBool(false);
    node->handleMessage(MetronomeProcessor::ENABLED_MESSAGE, &off);
    const std::vector<engine::TransportTick> ticks = {tickAt(3.0, 0, 0)};
    const engine::Context context = blockWith(ticks);
    {
        // The counter's scope covers the block alone; the message and the tick list, which may
        // allocate, are made before it.
        const engine::tests::AllocationCounter allocations;
        node->getProcessFunc()(&context);
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    EXPECT_TRUE(outputOf(*node->getProcessor()).isConstant()) << "the message switched the click off";
    // Without an engine the node goes with its holder, here the test.
    delete node;
}

} // namespace
} // namespace kst::transport_test

/*
 * Checks how an audio context maps a plug-in's channels, events and parameter changes onto the
 * shared audio blocks, and how its calls reach the instance. A test scripts the buses, takes the
 * instance's IO state to get a context, and binds it to an audio thread index, which selects the
 * block its pointers lead into. Unbinding clears the thread but keeps the pointers. The area is
 * shared by the suite, and the simulated hang length is a setting outside the instance, so a test
 * that changes it puts it back.
 */
#include "pluginhost/PluginAudioContext.h"

#include "base/core/Exception.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/PluginAudioAreaFixture.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

// Builds the numbers 0 to count - 1, so 3 gives {0, 1, 2}. The count must not be negative, since
// it is cast to an unsigned size.
std::vector<std::int32_t> channelNumbers(std::int32_t count)
{
    std::vector<std::int32_t> channels(static_cast<std::size_t>(count));
    for (std::int32_t channel = 0; channel < count; ++channel) {
        channels[static_cast<std::size_t>(channel)] = channel;
    }
    return channels;
}

// Gives each test its own host over the area that the suite shares. Audio settings have to be made
// on mHost before instance() is called, as the context's buffers are laid out from them.
class PluginAudioContextTest : public PluginAudioAreaFixture {
protected:
    /// An instance of the script with its IO state taken, as the host takes it when processing starts.
    SmartPtr<ScriptedPluginInstance> instance(PluginScript script, bool nativeContexts = false)
    {
        SmartPtr<ScriptedPluginInstance> instance = new ScriptedPluginInstance(mHost.get(), 1, std::move(script));
        // This has to be set before takeIOState, because the audio context comes with the IO
        // state.
        instance->mMakesNativeContexts = nativeContexts;
        instance->takeIOState();
        return instance;
    }

    // Valid only once the IO state was taken, as neither pointer is checked. The caller must keep
    // the instance alive while it uses the reference.
    static PluginAudioContext& contextOf(ScriptedPluginInstance& instance)
    {
        return *instance.getIOState()->getAudioContext();
    }

    std::uint8_t* block(std::int32_t index) const { return areaBase() + index * PluginAudioBlock::SIZE; }

    const SmartPtr<PluginHost> mHost = new PluginHost(false);
};

TEST_F(PluginAudioContextTest, ChannelsPastTheBlocksGetPrivateBuffersThatKeepTheirPlaces)
{
    // A block size of 30 is no multiple of 4, so it shows the rounding: the stride becomes 32
    // samples.
    mHost->setAudioSettings(48'000, 30, 1, "dummy", "dummy");
    PluginScript script;
    // The buses add up to 130 inputs. A block has room for 128, so the channels 128 and 129 of the
    // flat list, the last two of the side bus, get private buffers.
    script.inputBuses = {{"Main", channelNumbers(100)}, {"Side", channelNumbers(30)}};
    script.outputBuses = {{"Out", {0, 1}}};
    const auto plugin = instance(script);
    PluginAudioContext& context = contextOf(*plugin);
    ASSERT_EQ(context.getInputChannels().size(), 130u);
    EXPECT_EQ(context.getChannelStride(), 32) << "the block size raised to a multiple of 4";
    float* const private128 = context.getInputChannels()[128];
    float* const private129 = context.getInputChannels()[129];
    ASSERT_NE(private128, nullptr);
    // The difference is counted in floats: the two private buffers lie one stride apart in a
    // single run of memory.
    EXPECT_EQ(private129 - private128, 32);
    // Going from 2 to 3 and back shows that the shared pointers follow the block each time, while
    // the private ones never move.
    for (const std::int32_t thread : {2, 3, 2}) {
        context.bindToAudioThread(thread);
        for (std::size_t channel = 0; channel < 128; ++channel) {
            EXPECT_EQ(reinterpret_cast<std::uint8_t*>(context.getInputChannels()[channel]),
                      block(thread) + channel * PluginAudioBlock::CHANNEL_SIZE);
        }
        EXPECT_EQ(context.getInputChannels()[128], private128);
        EXPECT_EQ(context.getInputChannels()[129], private129);
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(context.getOutputChannels()[1]),
                  block(thread) + PluginAudioBlock::OUTPUTS + PluginAudioBlock::CHANNEL_SIZE);
        context.unbindFromAudioThread();
    }
    // Private buffers are the plug-in's to write: every sample of both is there.
    std::fill(private128, private128 + 2 * 32, 1.0f);
}

TEST_F(PluginAudioContextTest, BindingTheSameThreadAgainChangesNothingAndAnotherMovesEveryPointerByABlock)
{
    PluginScript script;
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}, {"Aux", {2}}};
    script.noteOutput = true;
    // Native contexts are asked for because the end of the test reads the bus records. The
    // script's note output matters as well: without it two of the pointers compared below would be
    // null.
    const auto plugin = instance(script, true);
    PluginAudioContext& context = contextOf(*plugin);
    EXPECT_EQ(context.getBoundBlock(), -1);
    context.bindToAudioThread(2);
    EXPECT_EQ(context.getCurrentAudioThread(), 2);
    // Reads the pointers afresh at each call, as bytes, so that differences come out in bytes. The
    // checks below use the positions in this list.
    const auto pointers = [&] {
        return std::vector<std::uint8_t*>{
            reinterpret_cast<std::uint8_t*>(context.getInputChannels()[1]),
            reinterpret_cast<std::uint8_t*>(context.getOutputChannels()[2]),
            reinterpret_cast<std::uint8_t*>(context.getNoteInputCount()),
            reinterpret_cast<std::uint8_t*>(context.getNoteInputEvents()),
            reinterpret_cast<std::uint8_t*>(context.getNoteOutputCount()),
            reinterpret_cast<std::uint8_t*>(context.getNoteOutputEvents()),
            reinterpret_cast<std::uint8_t*>(context.getParameterChangeCount()),
            reinterpret_cast<std::uint8_t*>(context.getParameterChanges()),
            reinterpret_cast<std::uint8_t*>(context.getTransportInfo()),
        };
    };
    const auto atTwo = pointers();
    EXPECT_EQ(atTwo[0], block(2) + PluginAudioBlock::CHANNEL_SIZE);
    // The literal offsets pin the block's layout. The two event areas are 0x1D00 bytes each, 256
    // slots of 29 bytes. The parameter changes take 0x80000 bytes, 65,536 entries of 8. The three
    // counts follow, 4 bytes apart, in the order note input, parameter changes, note output, and
    // then the transport.
    EXPECT_EQ(atTwo[2], block(2) + 0x183A00);
    EXPECT_EQ(atTwo[3], block(2) + 0x100000);
    EXPECT_EQ(atTwo[4], block(2) + 0x183A08);
    EXPECT_EQ(atTwo[5], block(2) + 0x101D00);
    EXPECT_EQ(atTwo[6], block(2) + 0x183A04);
    EXPECT_EQ(atTwo[7], block(2) + 0x103A00);
    EXPECT_EQ(atTwo[8], block(2) + 0x183A0C);
    context.unbindFromAudioThread();
    EXPECT_EQ(context.getCurrentAudioThread(), -1);
    EXPECT_EQ(context.getBoundBlock(), 2) << "the pointers stay for the next bind";
    context.bindToAudioThread(2);
    EXPECT_EQ(pointers(), atTwo);
    context.bindToAudioThread(3);
    const auto atThree = pointers();
    for (std::size_t index = 0; index < atTwo.size(); ++index) {
        // Block 3 starts one block size after block 2, so each pointer must move by that same
        // number of bytes; one left behind would still lead into the other thread's block.
        EXPECT_EQ(atThree[index] - atTwo[index], 1'587'824) << "pointer " << index;
    }
    // The native context's bus records follow the channels of their buses.
    auto& native = *context.getNativeContext();
    // The second output bus holds one channel, which is number 2 in the flat list after the two of
    // the first bus. Its record must point to the same memory as that entry.
    ASSERT_EQ(native.getOutputBusCount(), 2);
    EXPECT_EQ(native.getOutputBusBuffers()[1].channelCount, 1);
    EXPECT_EQ(native.getOutputBusBuffers()[1].channelBuffers[0], context.getOutputChannels()[2]);
    EXPECT_EQ(native.getInputBusBuffers()[0].channelBuffers[1], context.getInputChannels()[1]);
}

TEST_F(PluginAudioContextTest, WithoutNoteOutputTheNoteOutputPointersStayUnset)
{
    const auto plugin = instance({});
    PluginAudioContext& context = contextOf(*plugin);
    EXPECT_EQ(context.getNoteOutputCapacity(), 0);
    EXPECT_EQ(context.getNoteInputCapacity(), 256);
    EXPECT_EQ(context.getParameterChangeCapacity(), 65'536);
    // The context is bound before the null checks, so the missing note output comes from the
    // script and not from a missing bind; the note input pointer, which is set, confirms it.
    context.bindToAudioThread(0);
    EXPECT_EQ(context.getNoteOutputCount(), nullptr);
    EXPECT_EQ(context.getNoteOutputEvents(), nullptr);
    EXPECT_NE(context.getNoteInputEvents(), nullptr);
}

TEST_F(PluginAudioContextTest, AThreadIndexWithoutABlockIsRefusedAndTheBindingKept)
{
    PluginScript script;
    script.inputBuses = {{"In", {0}}};
    const auto plugin = instance(script);
    PluginAudioContext& context = contextOf(*plugin);
    context.bindToAudioThread(1);
    float* const bound = context.getInputChannels()[0];
    // With 4 blocks the valid indexes are 0 to 3, so these are the nearest values outside on both
    // sides and the largest int32. The index must be refused before any pointer or the current
    // thread changes, or a failed bind would leave the context half moved.
    for (const std::int32_t index : {-1, AREA_BLOCKS, INT32_MAX}) {
        EXPECT_THROW(context.bindToAudioThread(index), base::core::IOException) << index;
        EXPECT_EQ(context.getInputChannels()[0], bound);
        EXPECT_EQ(context.getCurrentAudioThread(), 1);
    }
}

TEST_F(PluginAudioContextTest, StartProcessAndStopReachTheInstanceAsItsAudioCaller)
{
    const auto plugin = instance({});
    PluginAudioContext& context = contextOf(*plugin);
    context.bindToAudioThread(0);
    context.startProcessing();
    EXPECT_EQ(plugin->getProcessingState(), PluginInstance::PROCESSING);
    // The 128 for 64 frames is the scripted instance's own return value; the context passes it on
    // without reading it as a frame count.
    EXPECT_EQ(context.process(64, true, false), 128) << "the instance's result unchanged";
    EXPECT_EQ(plugin->getProcessingState(), PluginInstance::PROCESSING);
    context.stopProcessing();
    EXPECT_EQ(plugin->getProcessingState(), PluginInstance::NOT_PROCESSING);
    // A default thread id stands for no thread. The caller is set only around each call, which is
    // why the script records callerWasSelf at the time instead of leaving it to be checked here.
    EXPECT_EQ(plugin->getAudioCaller(), std::thread::id()) << "cleared after the call";
    using Call = ScriptedPluginInstance::AudioCall;
    const auto& calls = plugin->audioCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::START);
    EXPECT_EQ(calls[1].kind, Call::PROCESS);
    EXPECT_EQ(calls[1].frameCount, 64);
    EXPECT_EQ(calls[2].kind, Call::STOP);
    for (const Call& call : calls) {
        EXPECT_TRUE(call.callerWasSelf) << "the audio caller is set during the call";
    }
    EXPECT_EQ(calls[1].processingState, PluginInstance::PROCESSING);
}

TEST_F(PluginAudioContextTest, ASimulatedHangStallsOneCallOnly)
{
    const auto plugin = instance({});
    PluginAudioContext& context = contextOf(*plugin);
    // With a length of zero the hang takes no time, yet the flag is still used up, which is what
    // the test looks at.
    setSimulatedAudioHangLength(std::chrono::milliseconds(0));
    plugin->setSimulateAudioHang(true);
    context.bindToAudioThread(0);
    context.startProcessing();
    // Taking the flag also clears it, so false here means that startProcessing took it and a later
    // call would not stall.
    EXPECT_FALSE(plugin->takeSimulatedAudioHang()) << "the call took the flag";
    setSimulatedAudioHangLength(std::chrono::milliseconds(10'000));
}

// The suffix DeathTest makes googletest run this suite ahead of the others, before their threads
// exist. It uses no fixture, so the host and instance are built here.
TEST(PluginAudioContextDeathTest, ASimulatedAudioCrashEndsTheProcessAtTheNextCall)
{
    // In this style the child process starts the test binary anew and runs this test from its
    // beginning, instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<PluginHost> host = new PluginHost(false);
    SmartPtr<ScriptedPluginInstance> plugin = new ScriptedPluginInstance(host.get(), 1, {});
    plugin->takeIOState();
    plugin->setSimulateAudioCrash(true);
    // The statement runs only in the child, whose error output must contain the given text. No
    // bind comes first, so the crash has to happen before the call needs a block.
    EXPECT_DEATH(plugin->getIOState()->getAudioContext()->startProcessing(), "simulate crash");
}

} // namespace
} // namespace pluginhost::test

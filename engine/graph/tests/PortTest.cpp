/*
 * Checks which buffer an inport reads from the outport it is connected to, and what the outports
 * keep in their buffers. Connecting to an outport with its own buffer caches that buffer, so a
 * later swap shows only after another connect, whereas a proxy is followed again at each read. The
 * event tests feed outports with short lists from intEvents, written in time order with any
 * carried event first. They then look up the event in force or start a new block.
 */
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "engine/graph/EventRecords.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace engine::tests {
namespace {

// Adds the events in the order given, without sorting, so callers list them by time. The capacity
// of 8 bounds the list. The caller owns the buffer and hands it to an outport.
std::unique_ptr<EventBuffer<IntEvent>> intEvents(std::initializer_list<IntEvent> events)
{
    auto buffer = std::make_unique<EventBuffer<IntEvent>>(8);
    for (const IntEvent& event : events) {
        buffer->add(event);
    }
    return buffer;
}

TEST(PortTest, ConnectReportsABufferChangeOnlyOnce)
{
    AudioOutport outport(64, 2);
    AudioInport inport;
    EXPECT_EQ(inport.getBuffer(), nullptr);
    EXPECT_TRUE(inport.connect(&outport));
    EXPECT_EQ(inport.getBuffer(), outport.getBuffer());
    EXPECT_FALSE(inport.connect(&outport));

    // The inport is not told about the swap. Only addresses are compared before the next connect,
    // so nothing is read through the cached pointer.
    outport.setBuffer(AudioBuffer::allocate(128, 2));
    EXPECT_NE(inport.getBuffer(), outport.getBuffer()) << "the cache keeps the buffer of the last connect";
    EXPECT_TRUE(inport.connect(&outport));
    EXPECT_EQ(inport.getBuffer(), outport.getBuffer());

    inport.disconnect();
    EXPECT_FALSE(inport.isConnected());
    EXPECT_EQ(inport.getBuffer(), nullptr);
    // The buffer is null before and after, so there is no change to report.
    EXPECT_FALSE(AudioInport().connect(nullptr));
}

TEST(PortTest, AnInportFollowsAProxyWithoutReconnecting)
{
    AudioOutport first(64, 1);
    AudioOutport second(64, 1);
    ProxyAudioOutport proxy;
    AudioInport inport;
    inport.connect(&proxy);
    EXPECT_EQ(inport.getBuffer(), nullptr);

    proxy.setNext(&first);
    EXPECT_EQ(inport.getBuffer(), first.getBuffer());
    proxy.setNext(&second);
    EXPECT_EQ(inport.getBuffer(), second.getBuffer());
}

TEST(PortTest, ChainsResolveOnlyWhenTheirBufferHolderIsLast)
{
    AudioOutport holder(64, 1);
    AudioOutport forwardingHolder(64, 1);
    ProxyAudioOutport empty;
    ProxyAudioOutport toHolder;
    ProxyAudioOutport toProxy;
    ProxyAudioOutport toForwardingHolder;
    toHolder.setNext(&holder);
    toProxy.setNext(&toHolder);
    // This outport has both a buffer and a next. Both cases that reach it expect null, even though
    // the holder at the end of the chain has a buffer.
    forwardingHolder.setNext(&holder);
    toForwardingHolder.setNext(&forwardingHolder);

    struct Case {
        const char* name;
        const Outport* outport;
        const void* buffer;
    };
    const Case cases[] = {
        {"owner", &holder, holder.getBuffer()},
        {"proxy without next", &empty, nullptr},
        {"proxy to owner", &toHolder, holder.getBuffer()},
        {"two proxies", &toProxy, holder.getBuffer()},
        {"owner that forwards", &forwardingHolder, nullptr},
        {"proxy to an owner that forwards", &toForwardingHolder, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outport->resolveBuffer(), c.buffer != nullptr) << c.name;
        EXPECT_EQ(c.outport->findBuffer(), c.buffer) << c.name;
    }
    AudioInport throughProxy;
    throughProxy.connect(&toForwardingHolder);
    EXPECT_EQ(throughProxy.getBuffer(), nullptr);
}

TEST(PortTest, FindEventIndexGivesTheEventInForce)
{
    // The result is the last event at or before the time asked for. Time 255 still gives index 1,
    // while 256 gives 3, because of the two events at 256 the later one wins.
    EventOutport outport(intEvents({{CARRIED_VALUE_TIME, 0}, {0, 1}, {256, 2}, {256, 3}, {512, 4}}));
    EventInport inport;
    inport.connect(&outport);
    const struct {
        std::int32_t time;
        std::int32_t index;
    } cases[] = {{-1, 0}, {0, 1}, {255, 1}, {256, 3}, {511, 3}, {512, 4}, {1000, 4}, {CARRIED_VALUE_TIME, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(inport.findEventIndex(c.time), c.index) << c.time;
    }

    // A lone event is the answer even for the carried time, so -1 is kept for inports that have no
    // event at all.
    EventOutport single(intEvents({{300, 7}}));
    inport.connect(&single);
    EXPECT_EQ(inport.findEventIndex(CARRIED_VALUE_TIME), 0);
    EXPECT_EQ(inport.findEventIndex(1000), 0);

    EventOutport empty(intEvents({}));
    inport.connect(&empty);
    EXPECT_EQ(inport.findEventIndex(0), -1);
    inport.disconnect();
    EXPECT_EQ(inport.findEventIndex(0), -1);
}

TEST(PortTest, BeginBlockCarriesTheLastValue)
{
    // The values 10, 20 and 30 collapse into one event holding 30, the value in force when the
    // next block starts. That carried event alone does not count as a change.
    DiscreteParameterOutport several(intEvents({{0, 10}, {100, 20}, {300, 30}}));
    several.beginBlock();
    EventBuffer<IntEvent>& events = *several.getEvents<IntEvent>();
    ASSERT_EQ(events.getCount(), 1);
    EXPECT_EQ(events[0].time, CARRIED_VALUE_TIME);
    EXPECT_EQ(events[0].value, 30);
    EXPECT_FALSE(events.hasValueChange());

    DiscreteParameterOutport initial(intEvents({{0, 5}}));
    EXPECT_TRUE(initial.getBuffer()->hasValueChange()) << "an initial event at time 0 is a change";
    initial.beginBlock();
    EXPECT_EQ(initial.getEvents<IntEvent>()->getCount(), 1);
    EXPECT_EQ((*initial.getEvents<IntEvent>())[0].time, CARRIED_VALUE_TIME);
    EXPECT_EQ((*initial.getEvents<IntEvent>())[0].value, 5);

    // Without an earlier event there is no value to carry, so the buffer stays empty.
    DiscreteParameterOutport empty(intEvents({}));
    empty.beginBlock();
    EXPECT_EQ(empty.getBuffer()->getCount(), 0);
    EXPECT_FALSE(empty.getBuffer()->hasValueChange());
}

TEST(PortTest, Audio64OutportsHoldConstantZeroDoubles)
{
    EXPECT_EQ(Audio64Outport(0, 2).getBuffer(), nullptr);

    const Audio64Outport outport(100, 2);
    const AudioBuffer* buffer = outport.getBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 32, 0u);
    EXPECT_EQ(buffer->getStride(), 0);
    EXPECT_EQ(buffer->getChannelCount(), 2);
    EXPECT_EQ(buffer->getCapacity(), 100);
    EXPECT_EQ(buffer->getSampleSize(), 8);
    // Samples are 8 bytes wide here, hence the cast. The stride is 0, so reading does not advance
    // with the frames, and only the first four doubles are checked.
    const auto* samples = reinterpret_cast<const double*>(buffer->getSamples());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(samples[i], 0.0);
    }
}

TEST(PortTest, OnlyAudioAndValueInportsMayStayUnconnected)
{
    EXPECT_TRUE(AudioInport().isAudio());
    EXPECT_TRUE(Audio64Inport().isAudio());
    // True although this inport takes events, so isAudio does not prove that a buffer holds
    // samples.
    EXPECT_TRUE(DiscreteParameterInport().isAudio());
    EXPECT_FALSE(EventInport().isAudio());
}

TEST(PortTest, SilentOutportsAreConstantZero)
{
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        const AudioBuffer* buffer = AudioOutport::getSilentOutport(channels)->getBuffer();
        EXPECT_EQ(buffer->getChannelCount(), static_cast<std::int32_t>(channels));
        EXPECT_EQ(buffer->getCapacity(), 16384);
        EXPECT_TRUE(buffer->isConstant());
        for (std::uint32_t i = 0; i < AudioBuffer::VECTOR_FLOATS; ++i) {
            EXPECT_EQ(buffer->getSamples()[i], 0.0f);
        }
    }
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // There is no silent outport for 3 channels, and asking for one ends the process. The pattern
    // stops before the line number so that edits to the source do not break it.
    EXPECT_DEATH(AudioOutport::getSilentOutport(3), "\nUnreachable\n\nFile: engine/graph/Outport.cpp\nLine: ");
}

} // namespace
} // namespace engine::tests

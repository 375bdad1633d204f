/*
 * Checks how processors turn a layout of type codes into ports, size their outport buffers, decide
 * whether their inports are ready, and are built by creators. The processors under test call
 * createPorts from their constructors. Buffer sizes start from the block size of the current
 * TestEngine, doubled once per step of the layout's shift, and a processor can then adjust them
 * per outport. Tests that need no frames run without an engine.
 */
#include "engine/graph/Processor.h"

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <typeinfo>

namespace engine::tests {

/// Ports from its layout; the inports listed as optional may stay unconnected.
class LayoutProcessor final : public DynamicPortsProcessor {
public:
    // The optional set is filled before createPorts runs, so a query made from there already gets
    // the right answer.
    explicit LayoutProcessor(const ProcessorPortLayout& layout, std::set<std::uint32_t> optional = {})
        : mOptional(std::move(optional))
    {
        createPorts(layout);
    }

    bool isInportOptional(std::uint32_t index) const override { return mOptional.count(index) != 0; }
    void onInportConnected(std::uint32_t index) override
    {
        ++mConnections;
        DynamicPortsProcessor::onInportConnected(index);
    }

    std::set<std::uint32_t> mOptional;
    int mConnections = 0;
};

/// Doubles the frames of its second outport.
class LongSecondOutportProcessor final : public DynamicPortsProcessor {
public:
    explicit LongSecondOutportProcessor(const ProcessorPortLayout& layout) { createPorts(layout); }
    // Called while the constructor creates the ports. The override is already in effect then,
    // because the call comes from this class's own constructor body.
    std::uint32_t getOutportBufferSize(std::uint32_t outport, std::uint32_t defaultFrames, std::uint32_t) override
    {
        return outport == 1 ? defaultFrames * 2 : defaultFrames;
    }
};

class ThrowingProcessor final : public DynamicPortsProcessor {
public:
    explicit ThrowingProcessor(const ProcessorPortLayout& layout)
    {
        createPorts(layout);
        // Thrown once the ports exist, so unwinding has to release them through the base class,
        // and the creator's storage has to go as well.
        throw std::runtime_error("refused");
    }
};

namespace {

ProcessorPortLayout layout(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports,
                           std::uint8_t shift = 0)
{
    return {shift, std::move(inports), std::move(outports)};
}

TEST(ProcessorTest, PortsFollowTheirTypeCodes)
{
    // A null inport type marks a code that makes no port in either direction. Channels apply to
    // audio rows only, and recordSize to event rows only.
    struct Case {
        std::int32_t code;
        const std::type_info* inport;
        const std::type_info* outport;
        std::uint32_t channels;
        std::uint16_t recordSize;
    };
    // The high bits matter: 5 makes a 64-bit audio port, while 0x8005 makes an event port with
    // 16-byte records.
    const Case cases[] = {
        {0, &typeid(AudioInport), &typeid(AudioOutport), 1, 0},
        {3, &typeid(AudioInport), &typeid(AudioOutport), 8, 0},
        {5, &typeid(Audio64Inport), &typeid(Audio64Outport), 2, 0},
        {8, &typeid(EventInport), &typeid(EventOutport), 0, 8},
        {12, &typeid(EventInport), &typeid(EventOutport), 0, 56},
        {23, &typeid(EventInport), &typeid(EventOutport), 0, 96},
        {24, nullptr, nullptr, 0, 0},
        {26, &typeid(DiscreteParameterInport), &typeid(DiscreteParameterOutport), 0, 8},
        {29, &typeid(DiscreteParameterInport), &typeid(DiscreteParameterOutport), 0, 32},
        {30, nullptr, nullptr, 0, 0},
        {-1, nullptr, nullptr, 0, 0},
        {0x8005, &typeid(EventInport), &typeid(EventOutport), 0, 16},
        {0x18004, &typeid(DiscreteParameterInport), &typeid(DiscreteParameterOutport), 0, 8},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Inport> inport = createInport(c.code);
        const std::unique_ptr<Outport> outport = createOutport(c.code, 32);
        if (c.inport == nullptr) {
            EXPECT_EQ(inport, nullptr) << c.code;
            EXPECT_EQ(outport, nullptr) << c.code;
            continue;
        }
        ASSERT_NE(inport, nullptr) << c.code;
        ASSERT_NE(outport, nullptr) << c.code;
        // typeid reports the dynamic type only for an object of a polymorphic class. Applied to
        // the pointers, it would name the pointer type.
        const Inport& madeInport = *inport;
        const Outport& madeOutport = *outport;
        EXPECT_EQ(typeid(madeInport), *c.inport) << c.code;
        EXPECT_EQ(typeid(madeOutport), *c.outport) << c.code;
        if (const auto* audio = dynamic_cast<AudioOutport*>(outport.get())) {
            EXPECT_EQ(audio->getBuffer()->getChannelCount(), static_cast<std::int32_t>(c.channels)) << c.code;
            EXPECT_EQ(audio->getBuffer()->getCapacity(), 32) << c.code;
        } else {
            const EventBufferBase* events = static_cast<EventOutport&>(*outport).getBuffer();
            EXPECT_EQ(events->getElementSize(), c.recordSize) << c.code;
            // The 32 frames asked for set the capacity of audio buffers only. Event buffers hold
            // 512 records here regardless.
            EXPECT_EQ(events->getCapacity(), 512) << c.code;
        }
    }
}

TEST(ProcessorTest, AudioOutportsForNoFramesHaveNoBuffer)
{
    EXPECT_EQ(static_cast<AudioOutport&>(*createOutport(1, 0)).getBuffer(), nullptr);
    EXPECT_EQ(static_cast<AudioOutport&>(*createOutport(5, 0)).getBuffer(), nullptr);
}

TEST(ProcessorTest, BlockFramesFollowTheEngineAndTheShift)
{
    EXPECT_EQ(Processor::getBlockFrames(2), 0u) << "no engine";
    {
        // The scope ends this engine before the next one is made, so the two never overlap.
        const TestEngine engine(256);
        EXPECT_EQ(Processor::getBlockFrames(0), 256u);
        // 256 frames shifted by 4 give 4096. A shift of 4 is the largest accepted, and 5 already
        // throws.
        EXPECT_EQ(Processor::getBlockFrames(4), 4096u);
        EXPECT_THROW(Processor::getBlockFrames(5), base::core::RuntimeException);
        EXPECT_THROW(Processor::getBlockFrames(255), base::core::RuntimeException);
    }
    const TestEngine huge(std::numeric_limits<std::int32_t>::max());
    // Twice 2147483647 is 4294967294, which just fits in 32 bits. Four times is 8589934588, which
    // does not, so the call throws instead of returning a wrapped count.
    EXPECT_EQ(Processor::getBlockFrames(1), 0xFFFFFFFEu);
    EXPECT_THROW(Processor::getBlockFrames(2), std::bad_alloc) << "no 32-bit wrap to a small buffer";
}

TEST(ProcessorTest, CreatePortsSizesOutportsForTheLayoutShift)
{
    const TestEngine engine(128);
    LongSecondOutportProcessor processor(layout({0}, {1, 6, 12, 24}, 1));
    ASSERT_EQ(processor.getNumInports(), 1u);
    ASSERT_EQ(processor.getNumOutports(), 4u);
    // 128 frames with a shift of 1 give 256. The override doubles that to 512 for outport 1 alone.
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(0))->getBuffer()->getCapacity(), 256);
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(1))->getBuffer()->getCapacity(), 512);
    EXPECT_EQ(static_cast<AudioOutport*>(processor.getOutport(1))->getBuffer()->getSampleSize(), 8);
    EXPECT_NE(processor.getOutport(2), nullptr);
    EXPECT_EQ(processor.getOutport(3), nullptr) << "code 24 keeps its index without a port";
    // An index past the end gives null, just like a code without a port. Only getNumOutports tells
    // the two apart.
    EXPECT_EQ(processor.getOutport(4), nullptr);
    EXPECT_EQ(processor.getInport(1), nullptr);
}

TEST(ProcessorTest, ALayoutWhoseInportCodeMakesNoPortIsRejected)
{
    // Code 24 is refused for an inport, although an outport may have it and simply stays without a
    // port.
    for (const std::int32_t code : {24, 31, -1}) {
        EXPECT_THROW(LayoutProcessor(layout({0, code}, {0})), base::core::RuntimeException) << code;
    }
}

TEST(ProcessorTest, TheEmptyPortCodeKeepsItsIndexWithoutAPortAndNeedsNoConnection)
{
    const TestEngine engine(64);
    // Only inport 1 is marked optional. Inport 0 is not, yet it does not hold back readiness,
    // because it has no port to connect.
    LayoutProcessor processor(layout({EMPTY_PORT_CODE, 12}, {0}), {1});
    ASSERT_EQ(processor.getNumInports(), 2u);
    EXPECT_EQ(processor.getInport(0), nullptr);
    EXPECT_NE(processor.getInport(1), nullptr);
    EXPECT_TRUE(processor.areInportsReady());
}

TEST(ProcessorTest, ReadinessFollowsTheRequiredInports)
{
    const TestEngine engine(64);
    // Declared before the processors and so destroyed after them, which keeps their connections
    // valid to the end.
    AudioOutport source(64, 1);

    LayoutProcessor allOptional(layout({0, 12}, {0}), {0, 1});
    EXPECT_TRUE(allOptional.areInportsReady());

    // Inports 0 and 1 are required and 2 is optional, so the processor is ready exactly while both
    // 0 and 1 are connected.
    LayoutProcessor processor(layout({0, 26, 12}, {0}), {2});
    EXPECT_FALSE(processor.areInportsReady());
    processor.connectInport(0, &source);
    EXPECT_FALSE(processor.areInportsReady()) << "inport 1 is still required";
    processor.connectInport(1, &source);
    EXPECT_TRUE(processor.areInportsReady());
    processor.disconnectInport(1);
    EXPECT_FALSE(processor.areInportsReady());
    processor.connectInport(1, &source);
    EXPECT_TRUE(processor.areInportsReady());
}

TEST(ProcessorTest, ConnectingNotifiesOnlyWhenTheBufferChanged)
{
    AudioOutport source(64, 2);
    LayoutProcessor processor(layout({1}, {}));
    processor.connectInport(0, &source);
    processor.connectInport(0, &source);
    EXPECT_EQ(processor.mConnections, 1);
    // Same size and channels, but a different buffer. The change is judged by the buffer itself,
    // so the next connect notifies again.
    source.setBuffer(AudioBuffer::allocate(64, 2));
    processor.connectInport(0, &source);
    EXPECT_EQ(processor.mConnections, 2);
}

TEST(ProcessorTest, CreatorsBuildAlignedProcessorsAndNameTheirType)
{
    const ProcessorCreatorSingletonBase& creator = ProcessorCreatorSingleton<LayoutProcessor>::instance();
    EXPECT_EQ(&creator, &ProcessorCreatorSingleton<LayoutProcessor>::instance());
    // This is the mangled name, in which each part follows its length: 6 for engine, 5 for tests,
    // 15 for the class. An unnamed namespace would add a part of its own, so the class is declared
    // outside it. Renaming the class changes this string.
    EXPECT_STREQ(creator.getTypeName(), "N6engine5tests15LayoutProcessorE");

    const std::unique_ptr<Processor> processor(creator.create(layout({0}, {0})));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor.get()) % 64, 0u);
    EXPECT_EQ(processor->getNumInports(), 1u);
    EXPECT_TRUE(processor->isStarted());

    const std::unique_ptr<Processor> voice(creator.create(layout({0}, {0}), VoiceDescription{4, 3}));
    EXPECT_EQ(voice->getNumInports(), 1u) << "a type that does not take its voice is built for any";

    // The caller owns this memory, and createAt only constructs in it. The processor is therefore
    // destroyed by an explicit destructor call and the memory freed separately, as delete would
    // not match aligned_alloc. The size must be a multiple of 64, which holds for a type aligned
    // to 64.
    void* memory = std::aligned_alloc(64, sizeof(LayoutProcessor));
    Processor* placed = creator.createAt(memory, layout({}, {12}));
    EXPECT_EQ(static_cast<void*>(placed), memory);
    EXPECT_EQ(placed->getNumOutports(), 1u);
    placed->~Processor();
    std::free(memory);
}

TEST(ProcessorTest, AConstructorThatThrowsLeavesNothingBehind)
{
    // With an engine the audio outport gets a real buffer. Without one it would have 0 frames and
    // no buffer that could leak.
    const TestEngine engine(64);
    // The sanitizer build reports the processor's storage or its ports if they leaked.
    EXPECT_THROW(ProcessorCreatorSingleton<ThrowingProcessor>::instance().create(layout({0}, {1, 12})),
                 std::runtime_error);
}

} // namespace
} // namespace engine::tests

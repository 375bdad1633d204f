/*
 * Drives a level meter and its helper nodes on one thread, handing them messages directly instead
 * of through a node manager. The helper holds the address of the record, the meter writes its
 * peaks there when its process function runs, and a change of address releases the record left
 * behind by clearing part of its header word. The helper also stores the publishing flag and
 * passes it on to its owner, which the second test replaces with a recorder. The order in the
 * first test matters: the shared-memory client is dropped before the last record change, to show
 * that the release then leaves the header alone.
 */
#include "engine/analysis/AnalysisNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::core::tests {
namespace {

// The helper handles the message inside the call, so stack arguments suffice. A null record takes
// the current one away.
void sendRecord(EngineSharedMemoryHelperNode& helper, void* record)
{
    engine::Arguments arguments;
    arguments.addPointer(record);
    helper.handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &arguments);
}

// Reads the first float of the record, channel 0; channel 1 follows four bytes later, hence the
// NEW + 4 below.
float peakAt(const FrontEndMemory& memory, std::int32_t offset)
{
    return memory.read<float>(offset);
}

TEST(AnalysisHelperNodesTest, AHandleChangeMovesTheWritesAndReleasesOnlyTheOldRecordWhileTheMemoryIsOpen)
{
    FrontEndMemory memory;
    constexpr std::int32_t OLD = 1001;
    constexpr std::int32_t NEW = 2003;
    void* oldRecord = memory.placeRecord(OLD, VuMeterNode::RECORD_SIZE);
    void* newRecord = memory.placeRecord(NEW, VuMeterNode::RECORD_SIZE);
    ASSERT_NE(oldRecord, nullptr);
    ASSERT_NE(newRecord, nullptr);
    // The handle carries the chunk in the bits from 24 up and the offset below. 24 bytes from this
    // offset end at BLOCK_SIZE * 2 - 7, one byte past the limit of BLOCK_SIZE * 2 - 8, so it must
    // not resolve.
    ASSERT_EQ(resolveSharedMemoryHandle((1 << 24) | (FrontEndMemory::BLOCK_SIZE * 2 - 8 - 23), 24), nullptr)
        << "a record overrunning its chunk";

    auto* helper = new EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(oldRecord);
    VuMeterNode meter(nullptr, helper, 1);
    engine::AudioOutport input(64, 1);
    input.getBuffer()->setConstant(0.5f);
    meter.connectInport(0, &input);
    engine::Arguments on;
    on.addBool(true);
    helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
    engine::Context context;
    context.blockFrames = 64;
    context.inverseBlockFrames = 1.0f / 64.0f;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    context.displayTick = true;
    ASSERT_FALSE(meter.getProcessFunc().isNull());
    meter.getProcessFunc()(&context);
    // An exact comparison is possible because 0.25 has an exact float representation.
    EXPECT_EQ(peakAt(memory, OLD), 0.25f);

    sendRecord(*helper, newRecord);
    // 0x18 is 24, the record's size in the low 24 bits; the bits above it are what marks the
    // record as in use.
    EXPECT_EQ(memory.headerWord(OLD), 0x18u) << "bits 24..63 cleared, the size kept";
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::headerWordOf(VuMeterNode::RECORD_SIZE));
    meter.getProcessFunc()(&context);
    EXPECT_GT(peakAt(memory, NEW), 0.24f);
    EXPECT_EQ(peakAt(memory, OLD), 0.25f) << "nothing more in the released record";
    EXPECT_EQ(peakAt(memory, NEW + 4), 0.0f) << "channel 1 of a mono meter";

    // A repeated address must not count as a change, or the helper would release the record the
    // meter still writes to.
    sendRecord(*helper, newRecord);
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::headerWordOf(VuMeterNode::RECORD_SIZE)) << "the same record stays in use";

    // The fixture keeps its own mapping, so the header can still be read after the client is gone.
    setSharedMemoryClient(nullptr);
    EXPECT_FALSE(sharedMemoryClientExists());
    sendRecord(*helper, nullptr);
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::headerWordOf(VuMeterNode::RECORD_SIZE)) << "no write once the memory is closed";
}

/// An owner that keeps the messages its helper node hands on.
class Owner final : public engine::Processable {
public:
    // Reads the arguments without a null check, so it can stand in as owner only for messages that
    // carry a flag.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        heard.emplace_back(messageId, arguments->getBool(0));
    }
    std::vector<std::pair<std::uint32_t, bool>> heard;
};

TEST(AnalysisHelperNodesTest, TheFlagReachesTheOwnerUnderItsMessageIdOnlyWhenOneIsSet)
{
    // Declared before the helper and so destroyed after it: the helper never holds a pointer to an
    // owner that has gone.
    Owner owner;
    std::unique_ptr<EngineAnalysisHelperNode> helper(new EngineAnalysisHelperNode(nullptr));
    helper->setOwner(&owner);
    EXPECT_FALSE(helper->isPublishing());
    EXPECT_EQ(helper->getOwnerMessageId(), EngineAnalysisHelperNode::NO_OWNER_MESSAGE);
    const auto send = [&](bool flag) {
        engine::Arguments arguments;
        arguments.addBool(flag);
        helper->handleMessage(EngineAnalysisHelperNode::PUBLISHING_MESSAGE, &arguments);
    };
    // With no owner message id set, the flag is stored but not handed on; setting the id later
    // does not send it after the fact, as the expected list starts with the next send.
    send(true);
    EXPECT_TRUE(helper->isPublishing());
    EXPECT_TRUE(owner.heard.empty());
    helper->setOwnerMessageId(19);
    send(false);
    send(true);
    EXPECT_EQ(owner.heard, (std::vector<std::pair<std::uint32_t, bool>>{{19, false}, {19, true}}));
    // Null arguments show that the id is checked before the arguments are touched.
    helper->handleMessage(7, nullptr);
    EXPECT_EQ(owner.heard.size(), 2u) << "another id: ignored";
}

TEST(AnalysisHelperNodesTest, AnAnalysisNodeTakesItsDelayAndVoiceCountAndIgnoresOtherMessages)
{
    VuMeterNode meter(nullptr, new EngineSharedMemoryHelperNode(nullptr), 2);
    // No message has been sent yet, so the meter's constructor has done this wiring: it made
    // itself the owner and chose id 0, which is a real id and not the absence of one.
    EXPECT_EQ(meter.getHelperNode()->getOwner(), &meter);
    EXPECT_EQ(meter.getHelperNode()->getOwnerMessageId(), 0);
    EXPECT_EQ(meter.getNumInports(), 1u);
    EXPECT_EQ(meter.getInportKind(0), 1u);
    const auto send = [&](std::uint32_t id, std::int32_t value) {
        engine::Arguments arguments;
        arguments.addInt32(value);
        meter.handleMessage(id, &arguments);
    };
    send(AnalysisAtomNode::ABSOLUTE_DELAY_MESSAGE, 480);
    send(ComponentNode::VOICE_COUNT_MESSAGE, 3);
    // An id the meter does not handle; the value 1 must show up in neither the delay nor the voice
    // count.
    send(99, 1);
    EXPECT_EQ(meter.getAbsoluteDelay(), 480);
    EXPECT_EQ(meter.getVoiceCount(), 3u);
    EXPECT_EQ(meter.getChannels(), 2);
}

} // namespace
} // namespace kst::core::tests

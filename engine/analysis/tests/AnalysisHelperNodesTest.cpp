#include "engine/analysis/AnalysisNodes.h"

#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::core::tests {
namespace {

using base::core::SmartPtr;

/// A segment made as the front end makes it, opened as the process's shared memory while the test runs.
class FrontEndMemory {
public:
    static constexpr std::int32_t BLOCK_SIZE = 4096;
    static constexpr std::size_t CHUNK_HEADER = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
    /// The word the front end keeps before each record: size 24, and bits of its own above.
    static constexpr std::uint64_t HEADER_WORD = 0xA5A5A5A5A5000018u;

    FrontEndMemory()
        : mName(("analysis-nodes-test-" + std::to_string(::getpid())).c_str()),
          mChunk(base::core::SharedMemory::create(mName + "-1", BLOCK_SIZE * 2))
    {
        setSharedMemoryClient(SmartPtr<base::core::SharedMemoryClient>(
            new base::core::SharedMemoryClient(mName, BLOCK_SIZE, 2)));
    }
    ~FrontEndMemory() { setSharedMemoryClient(nullptr); }

    /// A record of chunk 1 at offset, its header word written; the address the engine resolves.
    void* placeRecord(std::int32_t offset)
    {
        std::memcpy(bytes(offset) - 8, &HEADER_WORD, 8);
        return resolveSharedMemoryHandle((1 << 24) | offset, VuMeterNode::RECORD_SIZE);
    }
    std::uint64_t headerWord(std::int32_t offset) const
    {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes(offset) - 8, 8);
        return word;
    }
    /// The record's bytes as the front end sees them, through its own mapping.
    unsigned char* bytes(std::int32_t offset) const
    {
        return static_cast<unsigned char*>(mChunk->getAddress()) + CHUNK_HEADER + offset;
    }

private:
    base::core::String mName;
    SmartPtr<base::core::SharedMemory> mChunk;
};

void sendRecord(EngineSharedMemoryHelperNode& helper, void* record)
{
    engine::Arguments arguments;
    arguments.addPointer(record);
    helper.handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &arguments);
}

float peakAt(const FrontEndMemory& memory, std::int32_t offset)
{
    float value = 0.0f;
    std::memcpy(&value, memory.bytes(offset), sizeof value);
    return value;
}

TEST(AnalysisHelperNodesTest, AHandleChangeMovesTheWritesAndReleasesOnlyTheOldRecordWhileTheMemoryIsOpen)
{
    FrontEndMemory memory;
    constexpr std::int32_t OLD = 1001;
    constexpr std::int32_t NEW = 2003;
    void* oldRecord = memory.placeRecord(OLD);
    void* newRecord = memory.placeRecord(NEW);
    ASSERT_NE(oldRecord, nullptr);
    ASSERT_NE(newRecord, nullptr);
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
    EXPECT_EQ(peakAt(memory, OLD), 0.25f);

    sendRecord(*helper, newRecord);
    EXPECT_EQ(memory.headerWord(OLD), 0x18u) << "bits 24..63 cleared, the size kept";
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::HEADER_WORD);
    meter.getProcessFunc()(&context);
    EXPECT_GT(peakAt(memory, NEW), 0.24f);
    EXPECT_EQ(peakAt(memory, OLD), 0.25f) << "nothing more in the released record";
    EXPECT_EQ(peakAt(memory, NEW + 4), 0.0f) << "channel 1 of a mono meter";

    sendRecord(*helper, newRecord);
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::HEADER_WORD) << "the same record stays in use";

    setSharedMemoryClient(nullptr);
    EXPECT_FALSE(sharedMemoryClientExists());
    sendRecord(*helper, nullptr);
    EXPECT_EQ(memory.headerWord(NEW), FrontEndMemory::HEADER_WORD) << "no write once the memory is closed";
}

/// An owner that keeps the messages its helper node hands on.
class Owner final : public engine::Processable {
public:
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        heard.emplace_back(messageId, arguments->getBool(0));
    }
    std::vector<std::pair<std::uint32_t, bool>> heard;
};

TEST(AnalysisHelperNodesTest, TheFlagReachesTheOwnerUnderItsMessageIdOnlyWhenOneIsSet)
{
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
    send(true);
    EXPECT_TRUE(helper->isPublishing());
    EXPECT_TRUE(owner.heard.empty());
    helper->setOwnerMessageId(19);
    send(false);
    send(true);
    EXPECT_EQ(owner.heard, (std::vector<std::pair<std::uint32_t, bool>>{{19, false}, {19, true}}));
    helper->handleMessage(7, nullptr);
    EXPECT_EQ(owner.heard.size(), 2u) << "another id: ignored";
}

TEST(AnalysisHelperNodesTest, AnAnalysisNodeTakesItsDelayAndVoiceCountAndIgnoresOtherMessages)
{
    VuMeterNode meter(nullptr, new EngineSharedMemoryHelperNode(nullptr), 2);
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
    send(99, 1);
    EXPECT_EQ(meter.getAbsoluteDelay(), 480);
    EXPECT_EQ(meter.getVoiceCount(), 3u);
    EXPECT_EQ(meter.getChannels(), 2);
}

} // namespace
} // namespace kst::core::tests

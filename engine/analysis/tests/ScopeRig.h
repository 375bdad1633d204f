// engine/analysis/tests/ScopeRig.h — a scope node run block by block outside the graph, with an outport of its own
// for every inport the test connects, its record in a real segment with canary bytes around it, and the front end
// taking frames through its own mapping: read when byte 0 is 2, then 0.
#pragma once

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/OscilloscopeNodes.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kst::core::tests {

/// A frame as the front end reads it: its point count and the points that follow a header of headerSize bytes.
struct TakenFrame {
    std::int32_t count = -1;
    std::vector<ScopePoint> points;
};

template <typename Node>
class ScopeRig {
public:
    static constexpr std::uint32_t FRAMES = 512;
    /// Frames an input's buffer holds: a test may run blocks up to this long.
    static constexpr std::uint32_t LONGEST_BLOCK = 4096;
    static constexpr std::int32_t OFFSET = 1000;
    static constexpr std::size_t CANARY = 64;
    static constexpr unsigned char CANARY_BYTE = 0xC3;

    /// A record of recordSize bytes (the header word says headerSize, recordSize when 0) at OFFSET of an 8-block
    /// chunk, shown from the start.
    template <typename... Extra>
    ScopeRig(std::size_t recordSize, std::size_t headerSize, Extra... extra)
        : mMemory(std::max<std::int32_t>(
              8, static_cast<std::int32_t>((OFFSET + recordSize + 2 * CANARY) / FrontEndMemory::BLOCK_SIZE) + 2)),
          mSize(recordSize),
          mHelper(new EngineSharedMemoryHelperNode(nullptr)),
          mNode(new Node(nullptr, mHelper, extra...))
    {
        std::memset(mMemory.bytes(OFFSET) - 8 - CANARY, CANARY_BYTE, CANARY);
        std::memset(mMemory.bytes(OFFSET) + recordSize, CANARY_BYTE, CANARY);
        std::memset(mMemory.bytes(OFFSET), 0, recordSize);
        mHelper->setSlotAddress(mMemory.placeRecord(OFFSET, recordSize));
        const std::uint64_t word = FrontEndMemory::headerWordOf(headerSize != 0 ? headerSize : recordSize);
        std::memcpy(mMemory.bytes(OFFSET) - 8, &word, 8);
        mContext.blockFrames = FRAMES;
        mContext.sampleRate = 48000.0;
        setPublishing(true);
    }
    ~ScopeRig()
    {
        const unsigned char* before = mMemory.bytes(OFFSET) - 8 - CANARY;
        const unsigned char* after = mMemory.bytes(OFFSET) + mSize;
        for (std::size_t k = 0; k < CANARY; ++k) {
            EXPECT_EQ(before[k], CANARY_BYTE) << "canary " << k << " before the record";
            EXPECT_EQ(after[k], CANARY_BYTE) << "canary " << k << " after the record";
        }
        mNode.reset();
    }

    Node& node() { return *mNode; }
    FrontEndMemory& memory() { return mMemory; }
    engine::Context& context() { return mContext; }
    bool running() const { return !mNode->getProcessFunc().isNull(); }

    void setPublishing(bool publishing)
    {
        engine::Arguments flag;
        flag.addBool(publishing);
        mHelper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
    }
    /// A new outport of the port's own code connected to inport.
    engine::Outport& connect(std::uint32_t inport)
    {
        auto outport = engine::createOutport(static_cast<std::int32_t>(mNode->getInportKind(inport)), LONGEST_BLOCK);
        engine::Outport& made = *outport;
        mOutports[inport] = std::move(outport);
        mNode->connectInport(inport, &made);
        return made;
    }
    engine::AudioBuffer& audio(std::uint32_t inport)
    {
        return *static_cast<engine::AudioOutport&>(*mOutports.at(inport)).getBuffer();
    }
    template <typename T>
    engine::EventBuffer<T>& events(std::uint32_t inport)
    {
        return *static_cast<engine::EventOutport&>(*mOutports.at(inport)).template getEvents<T>();
    }
    /// Fills the signal's block from a function of the frame counted since the rig began.
    void fill(std::uint32_t inport, const std::function<float(std::int64_t)>& signal)
    {
        engine::AudioBuffer& buffer = audio(inport);
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            buffer.getSamples()[i] = signal(mFrame + i);
        }
        buffer.setStride(1);
    }
    std::int64_t frame() const { return mFrame; }
    /// One block, when the node has a process function.
    void run()
    {
        if (running()) {
            mNode->getProcessFunc()(&mContext);
        }
        mFrame += FRAMES;
    }
    unsigned char state() const { return mMemory.read<unsigned char>(OFFSET); }
    template <typename T>
    T read(std::size_t at) const
    {
        return mMemory.read<T>(OFFSET + static_cast<std::int32_t>(at));
    }
    template <typename T>
    void write(std::size_t at, T value)
    {
        mMemory.write<T>(OFFSET + static_cast<std::int32_t>(at), value);
    }
    /// The ready frame's count (an int32 or uint32 at countAt) and its count x pairs pairs from pointsAt; the record
    /// is then free again. No frame (count -1) while none is ready.
    TakenFrame take(std::size_t countAt, std::size_t pointsAt, std::size_t pairs = 1)
    {
        TakenFrame frame;
        if (state() != 2) {
            return frame;
        }
        frame.count = read<std::int32_t>(countAt);
        const auto entries = static_cast<std::size_t>(std::max(frame.count, 0)) * pairs;
        frame.points.resize(entries);
        if (entries > 0) {
            std::memcpy(frame.points.data(), mMemory.bytes(OFFSET) + pointsAt, entries * sizeof(ScopePoint));
        }
        write<unsigned char>(0, 0);
        return frame;
    }

private:
    FrontEndMemory mMemory;
    std::size_t mSize;
    std::map<std::uint32_t, std::unique_ptr<engine::Outport>> mOutports;
    EngineSharedMemoryHelperNode* mHelper;
    std::unique_ptr<Node> mNode;
    engine::Context mContext;
    std::int64_t mFrame = 0;
};

} // namespace kst::core::tests

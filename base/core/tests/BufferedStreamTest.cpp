/*
 * Checks what buffered streams pass to and ask of the stream beneath them, by wrapping a fake
 * target or source that logs each raw call with its address and length. Output tests write through
 * a 1,024-byte buffer and compare the logged lengths and bytes, often both before and after a
 * flush. Input tests read from a source that holds 3,000 known bytes and check which requests
 * reached it. A logged address inside the caller's own memory shows that the bytes skipped the
 * buffer.
 */
#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The values wrap after 255, so the byte at an offset is that offset modulo 256; offset 1023 holds
// 255.
Bytes countingBytes(std::size_t count)
{
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// The address is kept for comparison alone: the memory behind it may be gone by the time a test
// looks at the call.
struct Call {
    const void* data;
    std::size_t length;
};

/// Records every write it receives; while failing is set, writes throw and keep nothing.
class RecordingTarget final : public OutputStream {
public:
    RecordingTarget(const TextEncoding* encoding = nullptr, EndianMode mode = EndianMode::BIG)
        : OutputStream(encoding, mode)
    {
    }
    void flush() override { ++flushes; }
    void close() override { ++closes; }

    std::vector<std::size_t> lengths() const
    {
        std::vector<std::size_t> lengths;
        for (const Call& call : calls) {
            lengths.push_back(call.length);
        }
        return lengths;
    }

    std::vector<Call> calls;
    Bytes bytes;
    int flushes = 0;
    int closes = 0;
    bool failing = false;

protected:
    void writeRaw(const void* data, std::size_t length) override
    {
        // Throws before anything is recorded, so a failed write leaves neither a call nor bytes
        // behind.
        if (failing) {
            throw IOException("target down");
        }
        calls.push_back({data, length});
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), begin, begin + length);
    }
};

/// Serves its bytes as far as each request reaches and records the requests.
class RecordingSource final : public AbstractInputStream {
public:
    explicit RecordingSource(Bytes bytes, const TextEncoding* encoding = nullptr, EndianMode mode = EndianMode::BIG)
        : AbstractInputStream(encoding, mode), mBytes(std::move(bytes))
    {
    }
    std::size_t available() override { return mBytes.size() - mPosition; }
    void close() override { ++closes; }

    std::vector<Call> calls;
    int closes = 0;

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        calls.push_back({data, length});
        // Once the bytes are used up the count is 0, which is how the end of the data is reported.
        const std::size_t count = std::min(length, mBytes.size() - mPosition);
        std::copy_n(mBytes.begin() + static_cast<std::ptrdiff_t>(mPosition), count, static_cast<std::uint8_t*>(data));
        mPosition += count;
        return count;
    }

private:
    Bytes mBytes;
    std::size_t mPosition = 0;
};

class BufferedOutputStreamTest : public ::testing::Test {
protected:
    // Must stay above the buffered stream, whose initializer uses it; members are initialized in
    // the order of their declaration.
    SmartPtr<RecordingTarget> target = makeSmart<RecordingTarget>();
    SmartPtr<BufferedOutputStream> out = makeSmart<BufferedOutputStream>(target, 1024);
};

TEST_F(BufferedOutputStreamTest, PassesOnlyFullBuffersUntilFlushed)
{
    // The lengths in passedOn must have reached the target before any flush; kept is what the
    // flush then adds as one last write.
    struct Case {
        const char* name;
        std::vector<std::size_t> writes;
        std::vector<std::size_t> passedOn;
        std::size_t kept;
    };
    // In the case of 10 and 3,000 bytes, 1,014 bytes fill the buffer, which goes out as 1,024. The
    // remaining 1,986 would not fit into the empty buffer and go out as a write of their own.
    const Case cases[] = {
        {"fits", {1024}, {}, 1024},
        {"overflows by a little", {1000, 100}, {1024}, 76},
        {"large request on an empty buffer", {2000}, {2000}, 0},
        {"large request on a partly full buffer", {10, 3000}, {1024, 1986}, 0},
        {"fills exactly, then more", {1024, 1}, {1024}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target = makeSmart<RecordingTarget>();
        out = makeSmart<BufferedOutputStream>(target, 1024);
        Bytes sent;
        for (const std::size_t length : c.writes) {
            const Bytes bytes = countingBytes(length);
            out->write(bytes.data(), bytes.size());
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(target->lengths(), c.passedOn);
        out->flush();
        std::vector<std::size_t> afterFlush = c.passedOn;
        // With nothing pending, a flush must not send an empty write, though it still flushes the
        // target once.
        if (c.kept > 0) {
            afterFlush.push_back(c.kept);
        }
        EXPECT_EQ(target->lengths(), afterFlush);
        EXPECT_EQ(target->bytes, sent);
        EXPECT_EQ(target->flushes, 1);
    }
}

TEST_F(BufferedOutputStreamTest, LargeRequestsBypassTheBuffer)
{
    const Bytes bytes = countingBytes(3000);
    out->write(bytes.data(), 2000);
    out->write(bytes.data(), 10);
    out->write(bytes.data(), 3000);
    ASSERT_EQ(target->lengths(), (std::vector<std::size_t>{2000, 1024, 1986}));
    EXPECT_EQ(target->calls[0].data, bytes.data());
    EXPECT_EQ(target->calls[2].data, bytes.data() + 1014) << "the first 1,014 bytes complete the buffer";
}

// 300 values of four bytes make 1,200 bytes: one full buffer of 1,024 and 176 left for the flush.
// The big-endian read at the end shows that no value was torn or moved.
TEST_F(BufferedOutputStreamTest, TypedValuesCrossTheBufferEdgeIntact)
{
    for (std::int32_t value = 0; value < 300; ++value) {
        out->writeInt32BE(value * 0x010203);
    }
    out->flush();
    EXPECT_EQ(target->lengths(), (std::vector<std::size_t>{1024, 176}));
    MemoryInputStream in(target->bytes.data(), target->bytes.size());
    for (std::int32_t value = 0; value < 300; ++value) {
        ASSERT_EQ(in.readInt32BE(), value * 0x010203);
    }
}

// Bytes reach the target when the buffer runs over or on flush or close; callers who skip both
// before letting go of the stream lose the rest.
TEST_F(BufferedOutputStreamTest, DestructionDropsPendingBytes)
{
    out->write(std::uint8_t{1});
    out.reset();
    EXPECT_TRUE(target->calls.empty());
    EXPECT_EQ(target->flushes, 0);
}

// The second write first tops up the buffer with 24 of its 100 bytes, then fails to pass it on.
// Those 1,024 bytes stay buffered and go out with the later flush; the other 76 were not taken, so
// they are missing from the expected bytes.
TEST_F(BufferedOutputStreamTest, FailedTargetWriteKeepsTheBuffer)
{
    const Bytes bytes = countingBytes(1100);
    out->write(bytes.data(), 1000);
    target->failing = true;
    EXPECT_THROW(out->write(bytes.data() + 1000, 100), IOException);
    target->failing = false;
    out->flush();
    EXPECT_EQ(target->bytes, Bytes(bytes.begin(), bytes.begin() + 1024));
}

TEST_F(BufferedOutputStreamTest, CloseWritesFlushesAndClosesTheTarget)
{
    out->write(std::uint8_t{9});
    out->close();
    EXPECT_EQ(target->bytes, Bytes{9});
    EXPECT_EQ(target->flushes, 1);
    EXPECT_EQ(target->closes, 1);
}

TEST(BufferedStreamTest, TakeEncodingAndByteOrderFromTheTarget)
{
    auto target = makeSmart<RecordingTarget>(&TextEncoding::UTF16_LE, EndianMode::LITTLE);
    BufferedOutputStream out(target, 16);
    // Compares addresses: the wrapper must refer to the very same encoding object as its target.
    EXPECT_EQ(&out.getEncoding(), &TextEncoding::UTF16_LE);
    EXPECT_EQ(out.getEndianMode(), EndianMode::LITTLE);

    BufferedInputStream in(makeSmart<RecordingSource>(Bytes{}, &TextEncoding::LATIN1, EndianMode::LITTLE), 16);
    EXPECT_EQ(&in.getEncoding(), &TextEncoding::LATIN1);
    EXPECT_EQ(in.getEndianMode(), EndianMode::LITTLE);
}

class BufferedInputStreamTest : public ::testing::Test {
protected:
    // The source takes its own copy, so this one stays available as the expected data.
    const Bytes bytes = countingBytes(3000);
    SmartPtr<RecordingSource> source = makeSmart<RecordingSource>(bytes);
    SmartPtr<BufferedInputStream> in = makeSmart<BufferedInputStream>(source, 1024);
};

TEST_F(BufferedInputStreamTest, SmallReadsAreServedFromOneBlock)
{
    EXPECT_EQ(in->readByte(), 0);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].length, 1024u);
    // 1,023 bytes left in the buffer plus the 1,976 that the source has not yet handed out.
    EXPECT_EQ(in->available(), 1023u + 1976u);

    EXPECT_EQ(in->readInt16BE(), 0x0102);
    EXPECT_EQ(in->read(nullptr, 0), 0u);
    EXPECT_EQ(in->readByte(), 3) << "an empty request must not drop the buffered bytes";

    std::uint8_t target[2000];
    // Four of the 1,024 buffered bytes are used, so 1,020 come back although 2,000 were asked for
    // and the source has more.
    EXPECT_EQ(in->read(target, sizeof target), 1020u) << "a request takes only what is buffered";
    EXPECT_EQ(target[1019], bytes[1023]);
    EXPECT_EQ(source->calls.size(), 1u);
}

TEST_F(BufferedInputStreamTest, LargeReadsBypassTheBuffer)
{
    std::uint8_t target[2000];
    EXPECT_EQ(in->read(target, sizeof target), 2000u);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].data, target);
    EXPECT_EQ(in->readByte(), bytes[2000]);
}

TEST_F(BufferedInputStreamTest, TypedReadsStraddleBlocksAndEndExactlyAtTheData)
{
    // Builds the expected value from the raw bytes, so that the check does not rely on the
    // stream's own decoding.
    const auto bigEndianAt = [&](std::size_t offset, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < size; ++index) {
            value = value << 8 | bytes[offset + index];
        }
        return value;
    };
    // The eight bytes from 1,020 to 1,027 lie across the end of the first 1,024-byte block.
    in->skip(1020);
    EXPECT_EQ(static_cast<std::uint64_t>(in->readInt64BE()), bigEndianAt(1020, 8));
    in->skip(2990 - 1028);
    EXPECT_EQ(static_cast<std::uint64_t>(in->readInt64BE()), bigEndianAt(2990, 8));
    // The cast to unsigned matters: these bytes are 0xB6 and 0xB7, so the value is negative and
    // would otherwise be sign-extended in the comparison.
    EXPECT_EQ(static_cast<std::uint16_t>(in->readInt16BE()), bigEndianAt(2998, 2));
    EXPECT_THROW(in->readByte(), EOSException);
    std::uint8_t byte;
    // At the end of the data a block read returns 0, whereas the typed read above throws.
    EXPECT_EQ(in->read(&byte, 1), 0u);
}

TEST_F(BufferedInputStreamTest, CloseClosesTheTarget)
{
    in->close();
    EXPECT_EQ(source->closes, 1);
}

} // namespace
} // namespace base::core

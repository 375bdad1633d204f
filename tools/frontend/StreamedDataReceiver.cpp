/*
 * Reads streamed-data frames on a thread of its own and files them by receiver id. The constructor
 * starts the thread, readFrames calls readFrame until the connection ends or a frame is bad, and
 * the outcome is then published as mError and mClosed. The public getters and waitForClosed share
 * mStreams, mError and mClosed with that thread under mMutex, and mChanged signals each change.
 */
#include "tools/frontend/StreamedDataReceiver.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <iostream>

namespace frontend {

namespace {

using base::core::IOException;

constexpr std::size_t HEADER_BYTES = 8;

std::int32_t bigEndianAt(const std::uint8_t* bytes)
{
    // Each byte is widened to unsigned before its shift, so a high first byte cannot overflow an
    // int. 00 00 01 00 gives 256, and FF FF FF FF gives -1, the count that marks the end of data.
    return static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]});
}

IOException badFrame(const std::string& what, std::int32_t receiverId)
{
    return IOException(("Bad streamed-data frame for receiver " + std::to_string(receiverId) + ": " + what).c_str());
}

} // namespace

bool StreamedDataReceiver::isRequest(const Handshake& handshake)
{
    return handshake.kind == Handshake::NAMED_SERVICE && handshake.first == base::core::String(SERVICE) &&
           handshake.second == base::core::String(SERVICE);
}

StreamedDataReceiver::StreamedDataReceiver(base::core::SmartPtr<PeerSocket> socket)
    : mSocket(std::move(socket)), mReader([this] { readFrames(); })
{
}

StreamedDataReceiver::~StreamedDataReceiver()
{
    // The flag must be set before the shutdown that ends a blocked read, so that the reader finds
    // it set and reports no error. The join keeps the members alive until the thread is done.
    mStopping = true;
    mSocket->shutDown();
    mReader.join();
}

void StreamedDataReceiver::readFrames()
{
    const base::core::SmartPtr<base::core::InputStream> input = mSocket->getInputStream();
    std::string error;
    try {
        while (readFrame(*input)) {
        }
    } catch (const base::core::ConnectionClosedException&) {
        error = "Streamed data ends inside a frame";
    } catch (const IOException& failure) {
        error = failure.getMessage().toUtf8();
    }
    if (mStopping) {
        error.clear();
    } else if (!error.empty()) {
        std::cerr << "orrery-frontend: " << error << ": the streamed-data connection is closed" << std::endl;
        mSocket->shutDown();
    }
    // Error and closed flag change under one lock, so once waitForClosed has returned true,
    // getError gives the final text.
    const std::lock_guard lock(mMutex);
    mError = error;
    mClosed = true;
    mChanged.notify_all();
}

bool StreamedDataReceiver::readFrame(base::core::InputStream& input)
{
    std::uint8_t header[HEADER_BYTES];
    try {
        // The first byte is read alone to tell two endings apart: a connection closed here ends
        // between frames and is normal, while one closed in any later read passes to readFrames as
        // an error.
        input.readFully(header, 1);
    } catch (const base::core::ConnectionClosedException&) {
        return false;
    }
    input.readFully(header + 1, HEADER_BYTES - 1);
    const std::int32_t receiverId = bigEndianAt(header);
    const std::int32_t count = bigEndianAt(header + 4);
    // The count is checked before the buffer is sized by it. Values from -1 to 1048576 pass, and 0
    // is a valid empty frame.
    if (count < END_OF_DATA || count > MAX_FRAME_BYTES) {
        throw badFrame("byte count " + std::to_string(count), receiverId);
    }
    mFrame.resize(static_cast<std::size_t>(std::max(count, 0)));
    input.readFully(mFrame.data(), mFrame.size());
    // The lock is taken only after the blocking reads, so getters never wait for the network. If
    // badFrame is thrown below, unwinding releases the lock before readFrames takes it again.
    const std::lock_guard lock(mMutex);
    ReceivedStream& stream = streamOf(receiverId);
    if (stream.ended) {
        throw badFrame("data after its end", receiverId);
    }
    if (count == END_OF_DATA) {
        stream.ended = true;
    } else {
        // An empty frame adds no bytes but still records a size of 0, so it counts as a frame in
        // describe.
        stream.bytes.insert(stream.bytes.end(), mFrame.begin(), mFrame.end());
        stream.frameSizes.push_back(count);
    }
    mChanged.notify_all();
    return true;
}

// The caller must hold mMutex. The reference is good only until the next new receiver, as
// push_back may move the elements.
ReceivedStream& StreamedDataReceiver::streamOf(std::int32_t receiverId)
{
    const auto found = std::find_if(mStreams.begin(), mStreams.end(),
                                    [receiverId](const ReceivedStream& stream) { return stream.receiverId == receiverId; });
    if (found != mStreams.end()) {
        return *found;
    }
    mStreams.push_back(ReceivedStream{receiverId, {}, {}, false});
    return mStreams.back();
}

std::vector<ReceivedStream> StreamedDataReceiver::getStreams() const
{
    const std::lock_guard lock(mMutex);
    return mStreams;
}

bool StreamedDataReceiver::waitForClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    // The predicate is needed because each frame also notifies; it also returns at once when
    // reading ended before the call.
    return mChanged.wait_for(lock, timeout, [this] { return mClosed; });
}

std::string StreamedDataReceiver::getError() const
{
    const std::lock_guard lock(mMutex);
    return mError;
}

std::vector<std::string> StreamedDataReceiver::describe() const
{
    std::vector<std::string> lines;
    // getStreams takes the lock and returns a copy, so the lines are built without holding mMutex;
    // locking it here as well would deadlock.
    for (const ReceivedStream& stream : getStreams()) {
        lines.push_back("{\"streamed_data_receiver_id\": " + std::to_string(stream.receiverId) +
                        ", \"frames\": " + std::to_string(stream.frameSizes.size()) +
                        ", \"bytes\": " + std::to_string(stream.bytes.size()) +
                        ", \"ended\": " + (stream.ended ? "true" : "false") + "}");
    }
    return lines;
}

} // namespace frontend

// tools/frontend/StreamedDataReceiver.h — the front end's end of a streamed-data connection (request 2, the name
// "streamed-data" twice), on which an offline render streams its outputs: frames of an int32 receiver id, an int32
// byte count and that many bytes, and the receiver id with -1 when a receiver's data ends; big-endian. A reader
// thread keeps each receiver's bytes, frame sizes and end for the test or script to look at.
//
// The frames come from outside: a byte count below -1 or above MAX_FRAME_BYTES, data or an end after a receiver's
// end, and a connection that breaks inside a frame are bad frames; the first one closes the connection, and its
// text is kept and written to the error stream. What came before it stays recorded.
//
// Thread-safe: yes. The reader thread runs from construction until the connection ends; destruction shuts the
// connection down and joins it.
#pragma once

#include "tools/frontend/Handshake.h"
#include "tools/frontend/PeerSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frontend {

/// What one receiver id got.
struct ReceivedStream {
    std::int32_t receiverId = 0;
    /// The bytes of its frames, in order.
    std::vector<std::uint8_t> bytes;
    /// The byte count of each of its frames, in order.
    std::vector<std::int32_t> frameSizes;
    /// Its end arrived.
    bool ended = false;
};

class StreamedDataReceiver : private base::core::NonCopyable, private base::core::NonMovable {
public:
    static constexpr const char* SERVICE = "streamed-data";
    /// Far above any block the engine renders, low enough that a bad count cannot exhaust the memory.
    static constexpr std::int32_t MAX_FRAME_BYTES = 1 << 20;
    static constexpr std::int32_t END_OF_DATA = -1;

    /// Whether the handshake asks for a streamed-data connection.
    static bool isRequest(const Handshake& handshake);

    /// Takes a socket whose handshake was answered and starts reading from it.
    explicit StreamedDataReceiver(base::core::SmartPtr<PeerSocket> socket);
    ~StreamedDataReceiver();

    /// The receivers so far, in the order of their first frame.
    std::vector<ReceivedStream> getStreams() const;
    /// true once reading ended (the engine closed the connection, or a bad frame closed it), false after timeout.
    bool waitForClosed(std::chrono::milliseconds timeout);
    /// The text of the bad frame that closed the connection; empty when none did.
    std::string getError() const;
    /// One line of JSON per receiver, for scripts: its id, frame count, byte count and whether it ended.
    std::vector<std::string> describe() const;

private:
    void readFrames();
    /// The next frame into its receiver; false when the engine closed the connection between frames. IOException
    /// for a bad frame.
    bool readFrame(base::core::InputStream& input);
    ReceivedStream& streamOf(std::int32_t receiverId);

    const base::core::SmartPtr<PeerSocket> mSocket;
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<ReceivedStream> mStreams;   // under mMutex
    std::string mError;                     // under mMutex
    bool mClosed = false;                   // under mMutex
    std::vector<std::uint8_t> mFrame;       // reader thread only
    /// Set by destruction: the reader's end is then no failure of the engine's.
    std::atomic<bool> mStopping{false};
    // Last: the thread starts once everything it uses exists.
    std::thread mReader;
};

} // namespace frontend

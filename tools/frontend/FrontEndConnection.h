// tools/frontend/FrontEndConnection.h — one engine connection that the scripted front end accepted, after its
// handshake: it serves the login (the document in the answer, the users, the request-queue semaphore), sends the
// records a test scripts, and keeps every record the engine sends, in order, for the test to take.
//
// A reader thread of its own reads the engine's records with the protocol model from the start, so the
// engine never blocks on a full socket and a close is seen at once; the first record is the login request.
// Flow control follows the engine's side of the two named semaphores: before each record it sends, the front end
// waits on the engine's response semaphore when the engine named one, and it posts its own request semaphore for
// every request it has read, or lets the test release them one by one.
//
// Thread-safe: yes. The reader thread runs from construction to destruction; the test thread (or several)
// calls the rest. Records handed out are the caller's. Writing a record marks its objects for the length of the
// write, so a record (or document) given to send or serveLogin must not be in use on another thread meanwhile.
#pragma once

#include "tools/frontend/Handshake.h"
#include "tools/frontend/PeerSocket.h"
#include "tools/frontend/RecordQueue.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ModelObject.h"

#include "base/core/NamedSemaphore.h"
#include "base/core/String.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace frontend {

struct UserEntry {
    base::core::String name;
    std::int32_t id;
};

struct LoginOptions {
    /// Non-empty: the login is refused with this reason.
    base::core::String refuseReason;
    base::core::String actualUserName = "engine";
    std::int32_t userId = 1;
    std::int32_t clientIdBitCount = 8;
    /// The answer's "users", in order.
    std::vector<UserEntry> users;
    /// Whether the front end makes its request-queue semaphore and names it in the answer.
    bool requestFlowControl = true;
    /// Non-empty: the answer carries these bytes as the document, in place of the document's own data, as a
    /// front end whose document the engine cannot read sends them.
    std::vector<std::uint8_t> documentData;
    /// The request-queue semaphore's initial count.
    unsigned requestQueueCapacity = 2;
    /// true: the semaphore is posted once for every request read; false: only by releaseRequests.
    bool postRequestCapacityOnReceive = true;
};

class FrontEndConnection : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// The prefix of the request-queue semaphore's name; random hex digits follow.
    static constexpr const char* REQUEST_SEMAPHORE_PREFIX = "orrery-test-request-capacity-";

    /// Takes a socket whose handshake was answered and starts reading from it.
    FrontEndConnection(base::core::SmartPtr<PeerSocket> socket, const Handshake& handshake);
    /// Closes, joins the reader, closes the engine's semaphore and closes and unlinks its own.
    ~FrontEndConnection();

    const Handshake& getHandshake() const noexcept { return mHandshake; }

    /// Waits for the login request, opens the engine's response-queue semaphore when it named one, and
    /// answers with "login_succeeded_response" (the document in "document_data") or, with a refuse reason,
    /// "login_refused_response". IOException when the engine closed before logging in, when its first
    /// record is no "login_request", or when a semaphore cannot be opened or made.
    void serveLogin(orrery::core::ModelObject& document, const LoginOptions& options = {});
    /// The engine's login request; null before it arrived.
    base::core::SmartPtr<orrery::core::ModelObject> getLoginRequest() const;

    /// Writes one record and flushes; when the engine named a response semaphore, waits on it first. The
    /// socket's IOException when the engine has gone.
    void send(orrery::core::ModelObject& record);
    /// The next record that the engine sent after its login request, in order; null after timeout or once
    /// the engine closed and every record was taken.
    base::core::SmartPtr<orrery::core::ModelObject> nextReceived(std::chrono::milliseconds timeout);
    /// The records received so far after the login request, taken or not.
    std::size_t receivedCount() const;
    /// Posts the request-queue semaphore count times; nothing without one.
    void releaseRequests(unsigned count);

    /// true once reading ended: the engine closed its side, the connection was closed here, or bad data.
    bool waitForClosed(std::chrono::milliseconds timeout);
    /// Empty unless reading ended on something else than a close: data that is no protocol record, a
    /// socket error.
    base::core::String getReadFailure() const;
    /// Shuts the connection down in both directions: the engine sees it break. Idempotent.
    void close();

private:
    /// The reader thread's body.
    void readRecords();
    /// The connection's first record, which must be the login request.
    base::core::SmartPtr<orrery::core::ModelObject> takeLoginRequest();
    void openResponseSemaphore(orrery::core::ModelObject& loginRequest);
    base::core::SmartPtr<orrery::core::ModelObject> makeLoginAnswer(orrery::core::ModelObject& document,
                                                                    const LoginOptions& options);
    /// Writes without waiting for the engine's capacity, as the login answer is written.
    void write(orrery::core::ModelObject& record);
    /// Writes and flushes; the caller holds mWriteMutex.
    void writeLocked(orrery::core::ModelObject& record);
    /// After a request was read: the engine may write one more.
    void grantRequestCapacity();

    const Handshake mHandshake;
    const base::core::SmartPtr<PeerSocket> mSocket;
    // Used by the reader thread only.
    const base::core::SmartPtr<orrery::core::CompactBinaryObjectInput> mInput;

    std::mutex mWriteMutex;
    orrery::core::CompactBinaryObjectOutput mOutput;                 // under mWriteMutex
    std::unique_ptr<base::core::NamedSemaphore> mResponseSemaphore;  // under mWriteMutex

    std::mutex mRequestMutex;
    std::unique_ptr<base::core::NamedSemaphore> mRequestSemaphore;  // under mRequestMutex
    bool mPostRequestCapacityOnReceive = true;           // under mRequestMutex

    RecordQueue mReceived;
    // Last: the thread starts once everything it uses exists.
    std::thread mReader;
};

} // namespace frontend

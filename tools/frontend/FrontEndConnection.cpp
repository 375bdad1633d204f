/*
 * Exchanges records with the engine over one socket. A reader thread decodes what arrives into
 * mReceived, while callers write through mOutput. The login comes first: serveLogin takes the
 * engine's request, opens the semaphore it names and answers with the document and a semaphore of
 * its own. From then on send waits on the first semaphore, and received records can post the
 * second. mWriteMutex guards the output and the response semaphore, mRequestMutex the request
 * semaphore and its posting flag.
 */
#include "tools/frontend/FrontEndConnection.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/Exception.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace frontend {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

namespace {

// Two 32-bit draws fill the 64 bits, and the padding keeps the length at 16 digits: 255 gives
// "00000000000000ff". The 17th character is the terminator.
std::string randomHex()
{
    std::random_device device;
    const std::uint64_t value = (std::uint64_t(device()) << 32) | device();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

/// Under a fresh random name: another process may hold a name already, and its semaphore is left alone.
std::unique_ptr<base::core::NamedSemaphore> createRequestSemaphore(unsigned initialCount)
{
    // A null result is taken as a name already in use, and the next round draws another.
    for (;;) {
        const String name((FrontEndConnection::REQUEST_SEMAPHORE_PREFIX + randomHex()).c_str());
        if (auto semaphore = base::core::NamedSemaphore::createExclusive(name, initialCount)) {
            return semaphore;
        }
    }
}

SmartPtr<orrery::core::CompactBinaryObjectInput> makeInput(PeerSocket& socket)
{
    orrery::protocol::ProtocolModel& model = orrery::protocol::ProtocolModel::getInstance();
    return base::core::makeSmart<orrery::core::CompactBinaryObjectInput>(
        socket.getInputStream(), SmartPtr<orrery::core::Model>(&model), orrery::core::ReadOptions::DEFAULT);
}

bool isOfClass(const ModelObject& record, const char* className)
{
    return record.getClassDefinition()->getName() == String(className);
}

// A member of another kind gives an empty string, which openResponseSemaphore treats as no name
// given.
String stringMember(ModelObject& record, const char* name)
{
    auto* definition =
        dynamic_cast<orrery::core::StringAttributeDefinition*>(record.getClassDefinition()->getMember(String(name)));
    return definition ? definition->getValue(record) : String();
}

} // namespace

// The reader thread runs as soon as mReader is constructed and uses the input and the received
// records. C++ initialises members in the order of their declaration, not of this list, so mReader
// has to be declared after everything it touches.
FrontEndConnection::FrontEndConnection(SmartPtr<PeerSocket> socket, const Handshake& handshake)
    : mHandshake(handshake),
      mSocket(std::move(socket)),
      mInput(makeInput(*mSocket)),
      mOutput(mSocket->getOutputStream()),
      mReader([this] { readRecords(); })
{
}

FrontEndConnection::~FrontEndConnection()
{
    // The shutdown ends a read in progress; without it the join could wait for as long as the
    // engine keeps the connection open.
    close();
    mReader.join();
}

void FrontEndConnection::readRecords()
{
    orrery::core::ClassDefinition& objectClass =
        *orrery::protocol::ProtocolModel::getInstance().getClass(String("core.object"));
    // The first record is the login request, which takes no request capacity and so gives none
    // back. Three records read make two calls of grantRequestCapacity.
    bool loginRead = false;
    try {
        for (;;) {
            SmartPtr<ModelObject> record = objectClass.readObject(*mInput, *orrery::core::ReadOptions::DEFAULT);
            // Granted before the record is handed out, so whoever takes it finds the capacity back already.
            if (loginRead) {
                grantRequestCapacity();
            }
            loginRead = true;
            mReceived.push(std::move(record));
        }
    } catch (const base::core::ConnectionClosedException&) {
        mReceived.close(String());
    } catch (const base::core::Exception& error) {
        // An empty text stands for an orderly close, so an exception without a message gets one
        // here. Nothing may escape this function, as an exception leaving a thread ends the
        // program.
        mReceived.close(error.getMessage().length() == 0 ? String("Reading failed") : error.getMessage());
    } catch (const std::exception& error) {
        mReceived.close(String(error.what()));
    }
}

void FrontEndConnection::serveLogin(ModelObject& document, const LoginOptions& options)
{
    const SmartPtr<ModelObject> loginRequest = takeLoginRequest();
    openResponseSemaphore(*loginRequest);
    // A refusal returns before makeLoginAnswer, so no request semaphore is created for it.
    if (options.refuseReason.length() != 0) {
        write(*RecordBuilder("login_refused_response").set("reason", options.refuseReason).build());
        return;
    }
    write(*makeLoginAnswer(document, options));
}

SmartPtr<ModelObject> FrontEndConnection::takeLoginRequest()
{
    SmartPtr<ModelObject> loginRequest = mReceived.waitForLoginRequest();
    // Null means that reading ended before any record came; the failure text then tells an orderly
    // close from an error.
    if (!loginRequest) {
        const String failure = mReceived.getFailure();
        throw IOException(failure.length() == 0 ? String("The engine closed the connection before logging in")
                                            : String("No login request: ") + failure);
    }
    if (!isOfClass(*loginRequest, "login_request")) {
        throw IOException(String("Expected a login_request, received a ") +
                          loginRequest->getClassDefinition()->getName());
    }
    return loginRequest;
}

void FrontEndConnection::openResponseSemaphore(ModelObject& loginRequest)
{
    const String name = stringMember(loginRequest, "response_queue_capacity_semaphore_name");
    if (name.length() == 0) {
        return;
    }
    // Opened outside the lock, which is held only for the handover. Without a name the member
    // stays as it was, and send does not wait while it is null.
    auto semaphore = std::make_unique<base::core::NamedSemaphore>(name);
    const std::lock_guard lock(mWriteMutex);
    mResponseSemaphore = std::move(semaphore);
}

SmartPtr<ModelObject> FrontEndConnection::makeLoginAnswer(ModelObject& document, const LoginOptions& options)
{
    RecordBuilder answer("login_succeeded_response");
    // Ready-made document data takes precedence, and the document is then not serialized.
    answer.set("document_data", options.documentData.empty() ? toCompactBinary(document) : options.documentData)
        .set("actual_user_name", options.actualUserName)
        .set("user_id", options.userId)
        .set("client_id_bit_count", options.clientIdBitCount);
    for (const UserEntry& user : options.users) {
        answer.add("users", RecordBuilder("user_info").set("user_name", user.name).set("user_id", user.id).build());
    }
    String semaphoreName;
    if (options.requestFlowControl) {
        // Created before the answer is written, so the name already exists when the engine reads
        // it. Without flow control the name goes out empty.
        std::unique_ptr<base::core::NamedSemaphore> semaphore = createRequestSemaphore(options.requestQueueCapacity);
        semaphoreName = semaphore->getName();
        // The reader thread may be in grantRequestCapacity at this moment, so the semaphore and
        // its flag change together under the lock.
        const std::lock_guard lock(mRequestMutex);
        mRequestSemaphore = std::move(semaphore);
        mPostRequestCapacityOnReceive = options.postRequestCapacityOnReceive;
    }
    answer.set("request_queue_capacity_semaphore_name", semaphoreName);
    return answer.build();
}

SmartPtr<ModelObject> FrontEndConnection::getLoginRequest() const
{
    return mReceived.getLoginRequest();
}

void FrontEndConnection::send(ModelObject& record)
{
    const std::lock_guard lock(mWriteMutex);
    // The engine posts once for every message it has applied; the login answer is not one of them.
    if (mResponseSemaphore) {
        // Waits with mWriteMutex held, so other send and write calls queue behind this one until
        // the engine posts.
        mResponseSemaphore->wait();
    }
    writeLocked(record);
}

void FrontEndConnection::write(ModelObject& record)
{
    const std::lock_guard lock(mWriteMutex);
    writeLocked(record);
}

// The caller must hold mWriteMutex, which keeps two records from mixing in the stream. Both send
// and write come here because the mutex is not recursive and send could not call write.
void FrontEndConnection::writeLocked(ModelObject& record)
{
    orrery::core::writeObject(record, mOutput, *orrery::core::WriteOptions::DEFAULT);
    mOutput.flush();
}

SmartPtr<ModelObject> FrontEndConnection::nextReceived(std::chrono::milliseconds timeout)
{
    return mReceived.next(timeout);
}

std::size_t FrontEndConnection::receivedCount() const
{
    return mReceived.getCount();
}

void FrontEndConnection::releaseRequests(unsigned count)
{
    const std::lock_guard lock(mRequestMutex);
    // Does nothing without a semaphore. When posting on receipt is off, this is how the caller
    // hands capacity back at its own pace: a count of 3 posts three times.
    for (unsigned index = 0; mRequestSemaphore && index < count; ++index) {
        mRequestSemaphore->signal();
    }
}

void FrontEndConnection::grantRequestCapacity()
{
    const std::lock_guard lock(mRequestMutex);
    // Runs on the reader thread for each record after the first, and does nothing until
    // makeLoginAnswer has set a semaphore with posting on receipt.
    if (mRequestSemaphore && mPostRequestCapacityOnReceive) {
        mRequestSemaphore->signal();
    }
}

bool FrontEndConnection::waitForClosed(std::chrono::milliseconds timeout)
{
    return mReceived.waitForClosed(timeout);
}

String FrontEndConnection::getReadFailure() const
{
    return mReceived.getFailure();
}

void FrontEndConnection::close()
{
    // Does not wait for the reader, which ends by itself and closes mReceived; the destructor
    // joins it.
    mSocket->shutDown();
}

} // namespace frontend

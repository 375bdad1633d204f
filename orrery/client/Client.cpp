/*
 * Keeps a replica of a server's document in step over one connection. The request thread logs in
 * and then writes the queued requests; the response thread reads the login answer, builds the
 * replica and posts each further message to the object manager, on whose thread it is applied.
 * Changes recorded there go back through flushChanges into the queue. mMutex guards that queue,
 * the request thread's state and the named semaphores, while mClosed ends both loops. The owner
 * calls start once, and stop before letting go.
 */
#include "orrery/client/Client.h"

#include "orrery/client/ClientActions.h"
#include "orrery/client/ClientObjectManagerListener.h"
#include "orrery/client/ClientReadOptions.h"
#include "orrery/client/ClientRegistry.h"
#include "orrery/client/ClientUser.h"
#include "orrery/client/CustomBuffer.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/LoginRefusedResponse.h"
#include "orrery/client/LoginRequest.h"
#include "orrery/client/LoginSucceededResponse.h"
#include "orrery/client/ProtocolModel.h"
#include "orrery/client/ProtocolReductionBuffer.h"
#include "orrery/client/ProtocolValue.h"
#include "orrery/client/Request.h"
#include "orrery/client/SyncInvokeOperationRequest.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectClassDefinition.h"
#include "orrery/core/ObjectManager.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/random.h>

namespace orrery::client {

using base::core::SmartPtr;
using base::core::String;

namespace {

// A collision of 122 random bits means a broken generator rather than bad luck; a few tries tell the two apart.
constexpr int SEMAPHORE_NAME_ATTEMPTS = 4;
// How long the request thread waits on the server's semaphore before it looks whether the connection closed.
constexpr double CLOSED_CHECK_SECONDS = 0.05;
// How long stop lets the request thread write what is queued; a front end that takes nothing delays no longer.
constexpr std::chrono::seconds STOP_DRAIN_PATIENCE{1};

void printError(const String& line)
{
    base::core::System::getErrorStream()->println(line);
}

// Fills all count bytes or throws. getrandom may deliver fewer bytes than asked for, so each round
// continues behind what is already filled.
void fillRandomly(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything, so the same request is
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            throw base::core::IOException(String("Could not read random bytes: ") +
                                          base::core::systemErrorText(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace

ClientRegistry& ClientRegistry::getInstance()
{
    // Never destroyed: clients and document threads may outlive the end of main.
    static ClientRegistry* const instance = new ClientRegistry();
    return *instance;
}

// The key is the address of the root, so one document has at most one client and a second enter
// for the same root replaces the first.
void ClientRegistry::enter(const orrery::core::ModelObject& root, Client& client)
{
    std::lock_guard lock(mMutex);
    mClients[&root] = &client;
    // Installed (again) with every document, in case other code swapped the directory meanwhile.
    orrery::core::setChangeRecorderDirectory(this);
}

// Searches by client because the caller has no root at hand; a client whose login failed was never
// entered, and then nothing is erased.
void ClientRegistry::remove(const Client& client)
{
    std::lock_guard lock(mMutex);
    std::erase_if(mClients, [&client](const auto& entry) { return entry.second == &client; });
}

// The lock covers only the lookup. The pointer does not keep the client alive, so the caller must
// know that it lives on.
Client* ClientRegistry::find(const orrery::core::ModelObject& root)
{
    std::lock_guard lock(mMutex);
    const auto found = mClients.find(&root);
    return found == mClients.end() ? nullptr : found->second;
}

// Changes to a document are recorded in the reduction buffer of the client entered for its root; a
// root without a client gets null.
orrery::core::ChangeRecorder* ClientRegistry::findChangeRecorder(orrery::core::ModelObject& root)
{
    std::lock_guard lock(mMutex);
    const auto found = mClients.find(&root);
    return found == mClients.end() ? nullptr : found->second->getReductionBuffer();
}

// Only creates the threads. They receive this here but do not run before start, when the object is
// complete.
Client::Client(SmartPtr<orrery::protocol::ServerConnection> connection, const String& userName,
               const String& password, SmartPtr<orrery::core::Model> model)
    : mConnection(std::move(connection)),
      mModel(std::move(model)),
      mUserName(userName),
      mPassword(password),
      mRequestThread(new base::core::GenericThread("Client Request", base::core::Thread::NORMAL,
                                                   &Client::runRequestThread, this)),
      mResponseThread(new base::core::GenericThread("Client Response", base::core::Thread::NORMAL,
                                                    &Client::runResponseThread, this)),
      mReadOptions(new ClientReadOptions(*this))
{
}

Client::~Client()
{
    // Leaves the registry first, so that lookups no longer find a client that is being taken
    // apart.
    ClientRegistry::getInstance().remove(*this);
    // The creator stops the client before letting it go; this only keeps the threads from outliving it.
    stop();
    // The buffers are not owned and may live longer than the client, so they are told to let go of
    // it.
    detachCustomBuffers();
}

void Client::start()
{
    if (mStarted) {
        BASE_ILLEGAL_STATE("A client is started only once");
    }
    mStarted = true;
    {
        std::lock_guard lock(mMutex);
        // Set before the thread starts, so that a stop right after start already sees a running
        // loop and waits for its queue. After an early close it stays false and drainRequests
        // returns at once.
        mRequestLoopRunning = !mClosed.load();
    }
    mRequestThread->start();
    mResponseThread->start();
}

void Client::closeConnection()
{
    // The owner and the response thread may both get here; the exchange lets only the first one
    // through, so closing again is harmless.
    if (mClosed.exchange(true)) {
        return;
    }
    mConnection->close();
    // mClosed was set without the lock. Taking it before notifying makes sure that a thread which
    // has just tested the flag is already waiting and gets the notification.
    std::lock_guard lock(mMutex);
    mCondition.notify_all();
    mDrained.notify_all();
    // The response thread may wait for room on the document thread, which may wait for an answer.
    mResponseCapacity.signal();
    if (mObjectManager) {
        // Wakes an invokeOperationSync that is pumping events, so that its loop looks at mClosed
        // and gives up.
        post(new NoAction());
    }
}

// The order matters: once the connection is closed nothing more can be drained, and until it is
// closed the threads may stay blocked and the join would not end.
void Client::stop()
{
    mStopped.store(true);
    drainRequests();
    closeConnection();
    joinThreads();
}

// Waits for the queued requests to be written, for at most STOP_DRAIN_PATIENCE. Without a running
// request loop there is nobody to write them, so it returns at once.
void Client::drainRequests()
{
    std::unique_lock lock(mMutex);
    if (!mRequestLoopRunning || mClosed.load()) {
        return;
    }
    // What the document thread recorded before its owner let go is news to the front end too (a render's end, say,
    // reported in the action just before the one that drops its project): it is sent before the socket shuts.
    if (mObjectManager && mObjectManager->isOnManagerThread()) {
        // flushChanges locks mMutex again on this thread, so the mutex has to be recursive. Its
        // own lock is gone before the wait below, which must be able to release the mutex.
        flushChanges(nullptr);
    }
    // An empty queue is not enough: takePendingRequests moves the whole queue into a batch before
    // it is written. Only the idle flag tells that the batch is out too.
    mDrained.wait_for(lock, STOP_DRAIN_PATIENCE, [this] {
        return !mRequestLoopRunning || mClosed.load() || (mPendingRequests.empty() && mRequestThreadIdle);
    });
}

// Can run twice, from stop and again from the destructor: mJoined keeps the threads from being
// joined again, and a terminated manager is not shut down again.
void Client::joinThreads()
{
    if (mStarted && !mJoined) {
        mJoined = true;
        mRequestThread->join();
        mResponseThread->join();
        // The event thread does not keep the order of posts from different threads: without this wait the
        // manager's shutdown could overtake the response thread's last action, which detaches the client.
        if (mFinalActionPosted && !mObjectManager->isOnManagerThread()) {
            mFinalActionEnded.wait();
        }
    }
    if (mObjectManager && !mObjectManager->isTerminated()) {
        mObjectManager->shutdown();
    }
    if (mOwnEventThread) {
        // The thread this client started ends here, so that nothing of the document outlives the client on it.
        mOwnEventThread->quit();
    }
}

bool Client::isClosed() const noexcept
{
    return mClosed.load();
}

// Sends the operation to the front end and runs the manager's events until the answer arrives, so
// other actions can run inside this call. Throws ConnectionClosedException if the connection
// closes first and RemoteOperationFailedException if the front end reports an error.
SmartPtr<base::core::Object> Client::invokeOperationSync(
    orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
    const std::vector<SmartPtr<const base::core::Object>>& arguments)
{
    const SmartPtr<orrery::protocol::SyncInvokeOperationRequest> request =
        orrery::protocol::SyncInvokeOperationRequest::create();
    orrery::protocol::InvokeOperationRequest::fill(*request, object.getObjectId(), operation, arguments.data(),
                                                   static_cast<int>(arguments.size()), this);
    // Must be set before events are processed: setSyncResult and setSyncError drop an answer that
    // nobody waits for.
    mWaitingForSyncResult = true;
    // Resets the wait state on every way out, the exceptions included, so that a late answer is
    // dropped instead of being taken for that of the next invocation.
    struct EndOfWait {
        Client& client;
        ~EndOfWait()
        {
            client.mWaitingForSyncResult = false;
            client.mSyncResultArrived = false;
            client.mSyncFailed = false;
            client.mSyncResult = nullptr;
        }
    } endOfWait{*this};
    // The invocation is passed along with the changes recorded so far, so these do not stay behind
    // in the buffer while this thread waits.
    flushChanges(request.get());
    while (!mSyncResultArrived && !mClosed.load()) {
        mObjectManager->processEvents();
    }
    // Tests the answer and not mClosed, so an answer that arrived just before the connection
    // closed still counts.
    if (!mSyncResultArrived) {
        throw base::core::ConnectionClosedException();
    }
    if (mSyncFailed) {
        throw RemoteOperationFailedException(String("The front end failed to perform the operation ") +
                                             operation.getName());
    }
    // The return value is built before endOfWait is destroyed, so the clearing of mSyncResult
    // there does not touch it.
    return std::move(mSyncResult);
}

void Client::makeClientRegistry()
{
    ClientRegistry::getInstance();
}

// Climbs the owners to the root, since only roots are registered. An object not attached to a
// registered document gives null.
Client* Client::getClientOfObject(orrery::core::ModelObject& object)
{
    orrery::core::ModelObject* root = &object;
    while (orrery::core::ModelObject* owner = root->getOwner()) {
        root = owner;
    }
    return ClientRegistry::getInstance().find(*root);
}

// Turns what was recorded since the last flush, plus extra if given, into one request for the
// request thread.
void Client::flushChanges(orrery::protocol::Request* extra)
{
    std::lock_guard lock(mMutex);
    // The custom buffers come first, so that anything they add to the reduction buffer still goes
    // into this request.
    for (CustomBuffer* buffer : mCustomBuffers) {
        buffer->flush();
    }
    SmartPtr<orrery::protocol::Request> request = mReductionBuffer->takeRequest(extra);
    if (request) {
        // Cleared under the same lock as the push. Otherwise drainRequests could find an empty
        // queue and an idle thread just after the batch was taken, and close the connection before
        // it is written.
        mRequestThreadIdle = false;
        mPendingRequests.push_back(std::move(request));
        mCondition.notify_all();
    }
}

void Client::addCustomBuffer(CustomBuffer* buffer)
{
    mCustomBuffers.push_back(buffer);
}

void Client::removeCustomBuffer(CustomBuffer* buffer)
{
    std::erase(mCustomBuffers, buffer);
}

void Client::detachCustomBuffers()
{
    for (CustomBuffer* buffer : mCustomBuffers) {
        buffer->detach();
    }
    mCustomBuffers.clear();
}

// A request is applied to the client and a bare value is the answer to a synchronous invocation; a
// message of another kind is ignored.
void Client::processResponse(orrery::core::ModelObject& message)
{
    if (auto* request = dynamic_cast<orrery::protocol::Request*>(&message)) {
        request->applyToClient(this);
    } else if (auto* value = dynamic_cast<orrery::protocol::ProtocolValue*>(&message)) {
        setSyncResult(value->getValueAsObject(this));
    }
}

void Client::setSyncResult(SmartPtr<base::core::Object> value)
{
    // Only the first answer of a wait counts; a second one must not overwrite the result before
    // the invocation has picked it up.
    if (!mWaitingForSyncResult || mSyncResultArrived) {
        dropUnexpectedAnswer("result");
        return;
    }
    mSyncResult = std::move(value);
    mSyncResultArrived = true;
    wakeSyncWait();
}

void Client::setSyncError()
{
    if (!mWaitingForSyncResult || mSyncResultArrived) {
        dropUnexpectedAnswer("error");
        return;
    }
    mSyncResult = nullptr;
    // A null result alone would not show the failure, so the flag carries it to the waiting
    // invocation.
    mSyncFailed = true;
    mSyncResultArrived = true;
    wakeSyncWait();
}

void Client::wakeSyncWait()
{
    // The answer is applied while the waiting invocation pumps the event thread, which waits for the next post
    // after running what it found; this post lets it return and see the answer.
    post(new NoAction());
}

void Client::dropUnexpectedAnswer(const char* kind)
{
    printError(String("Dropped a synchronous ") + kind + " that no invocation waits for");
}

orrery::core::ModelObject* Client::getObjectById(std::int32_t objectId)
{
    // Until the replica is built there is no manager, and every id gives null.
    return mObjectManager ? mObjectManager->getObjectById(objectId) : nullptr;
}

const SmartPtr<orrery::core::ReadOptions>& Client::getReadOptions()
{
    return mReadOptions;
}

orrery::core::Model& Client::getModel()
{
    return *mModel;
}

orrery::core::WriteOptions& Client::getWriteOptions()
{
    return *orrery::core::WriteOptions::DEFAULT;
}

// Makes a random UUID of version 4, so that names from different clients and processes do not
// meet.
String Client::createQueueCapacitySemaphoreName()
{
    unsigned char bytes[16];
    fillRandomly(bytes, sizeof bytes);
    // The upper half of this byte is the version: 0xab becomes 0x4b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits are the variant, binary 10: 0xff becomes 0xbf. With the four version bits
    // that leaves 122 of the 128 bits random.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits, four hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return String("orrery-queue-capacity-") + text;
}

void Client::loginFailed(const base::core::Exception& exception)
{
    printError(String("Login failed: ") + exception.getMessage());
}

void Client::connectionBroken(const base::core::Exception&)
{
    detach();
}

// Undoes the client's ties to the document. A second call finds nothing left to release.
void Client::detach()
{
    detachCustomBuffers();
    {
        // releaseResponseCapacity uses its semaphore under this lock. A writeBatch that is waiting
        // holds its own shared pointer to the other one, so the reset does not destroy it during
        // the wait.
        std::lock_guard lock(mMutex);
        mResponseQueueCapacitySemaphore.reset();
        mRequestQueueCapacitySemaphore.reset();
    }
    if (mListener) {
        mObjectManager->removeListener(mListener.get());
        mListener = nullptr;
    }
}

SmartPtr<orrery::core::ObjectManager> Client::createObjectManager(orrery::core::ModelObject* root,
                                                                  orrery::core::User* user)
{
    SmartPtr<orrery::core::DefaultObjectManager> manager(new orrery::core::DefaultObjectManager());
    manager->setRootObject(root);
    manager->addUser(user);
    // Remembering the thread here is what makes buildReplica start it and joinThreads end it.
    mOwnEventThread = manager->getEventDrivenThread();
    return manager;
}

bool Client::isNotWaitingForSyncResult() const noexcept
{
    return !mWaitingForSyncResult;
}

orrery::core::ObjectManager* Client::getObjectManager() const noexcept
{
    // The response thread sets the manager while other threads may already ask for it.
    std::lock_guard lock(mMutex);
    return mObjectManager.get();
}

orrery::protocol::ProtocolReductionBuffer* Client::getReductionBuffer() const noexcept
{
    return mReductionBuffer.get();
}

ClientUser* Client::getLocalUser() const noexcept
{
    return mLocalUser.get();
}

orrery::protocol::ServerConnection& Client::getConnection() const noexcept
{
    return *mConnection;
}

// --- Request thread ---

void Client::runRequestThread(void* client)
{
    auto& self = *static_cast<Client*>(client);
    try {
        self.sendRequests();
    } catch (...) {
        // The response thread meets the broken connection and reports it.
        self.mConnection->close();
    }
    std::lock_guard lock(self.mMutex);
    // From here on nobody writes requests; the notification spares a waiting drainRequests the
    // rest of its patience.
    self.mRequestLoopRunning = false;
    self.mDrained.notify_all();
}

void Client::sendRequests()
{
    // Created before the login because the login request carries its name; an empty name tells the
    // server that there is none.
    const String semaphoreName = createResponseQueueCapacitySemaphore();
    const SmartPtr<orrery::protocol::LoginRequest> login =
        orrery::protocol::LoginRequest::create(mUserName, mPassword, semaphoreName);
    orrery::core::CompactBinaryObjectOutput& output = mConnection->getObjectOutput();
    orrery::core::writeObject(*login, output, getWriteOptions());
    output.flush();
    // Signalled after a failed login too, but then mClosed is already set and the loop below does
    // not start.
    mLoginDone.wait();
    Requests batch;
    while (!mClosed.load()) {
        // The first batch is empty, so the first round writes nothing and goes straight on to wait
        // for requests.
        if (!writeBatch(batch)) {
            return;
        }
        takePendingRequests(batch);
    }
}

String Client::createResponseQueueCapacitySemaphore()
{
    if (!usesResponseQueueCapacitySemaphore()) {
        return String();
    }
    try {
        String name = createQueueCapacitySemaphoreName();
        std::unique_ptr<base::core::NamedSemaphore> semaphore = createNamedSemaphoreUnderFreshName(name);
        std::lock_guard lock(mMutex);
        mResponseQueueCapacitySemaphore = std::move(semaphore);
        return name;
    } catch (const base::core::IOException& exception) {
        printError(String("Could not create named semaphore for request queue capacity: ") + exception.getMessage());
        // A missing semaphore does not stop the login; the client goes on without this limit.
        return String();
    }
}

// Creates the semaphore with one permit per place in the response queue. A name already in use
// gives null and is replaced by a fresh one, which the caller sees through name; an IOException
// ends the attempts at once, since another name would not help.
std::unique_ptr<base::core::NamedSemaphore> Client::createNamedSemaphoreUnderFreshName(String& name)
{
    // The reason reported if all attempts meet a name in use, in which case no exception supplies
    // one.
    String reason = base::core::systemErrorText(EEXIST);
    for (int attempt = 0; attempt < SEMAPHORE_NAME_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            name = createQueueCapacitySemaphoreName();
        }
        try {
            std::unique_ptr<base::core::NamedSemaphore> semaphore = base::core::NamedSemaphore::createExclusive(
                name, static_cast<unsigned int>(getResponseQueueCapacity()));
            if (semaphore) {
                return semaphore;
            }
        } catch (const base::core::IOException& exception) {
            reason = exception.getMessage();
            break;
        }
    }
    const String text = String("Could not create named server semaphore ") + name + ": " + reason;
    printError(text);
    throw base::core::IOException(text);
}

// Writes the batch in order, taking one permit of the server's semaphore per request if there is
// one. Returns false if the connection closes during a wait; the rest of the batch is then not
// sent.
bool Client::writeBatch(Requests& batch)
{
    std::shared_ptr<base::core::NamedSemaphore> capacity;
    {
        std::lock_guard lock(mMutex);
        // The copy keeps the semaphore alive without holding the lock, so detach and flushChanges
        // are not held up by a slow server.
        capacity = mRequestQueueCapacitySemaphore;
    }
    orrery::core::CompactBinaryObjectOutput& output = mConnection->getObjectOutput();
    for (const SmartPtr<orrery::protocol::Request>& request : batch) {
        if (capacity) {
            // What was written must not wait in the buffer while this thread waits for the server.
            output.flush();
            if (!waitForRequestCapacity(*capacity)) {
                return false;
            }
        }
        orrery::core::writeObject(*request, output, getWriteOptions());
    }
    if (!batch.empty()) {
        output.flush();
        // The batch must be empty before takePendingRequests swaps it with the queue, or these
        // requests would be queued a second time.
        batch.clear();
    }
    return true;
}

bool Client::waitForRequestCapacity(base::core::NamedSemaphore& semaphore)
{
    // A server that went away never posts again; the closed flag ends the wait instead.
    while (!semaphore.wait(CLOSED_CHECK_SECONDS)) {
        if (mClosed.load()) {
            return false;
        }
    }
    return true;
}

// Moves everything queued into batch, waiting while there is nothing. After a close the batch may
// come back empty, and the caller's loop then ends.
void Client::takePendingRequests(Requests& batch)
{
    std::unique_lock lock(mMutex);
    if (mPendingRequests.empty()) {
        // Reaching this point means that the previous batch is written, which is what
        // drainRequests waits for.
        mRequestThreadIdle = true;
        mDrained.notify_all();
        if (mActionDepth == 0) {
            // The end of this empty action sends whatever collected while this thread was writing.
            post(new NoAction());
        }
        mCondition.wait(lock, [this] { return mClosed.load() || !mPendingRequests.empty(); });
    }
    batch.swap(mPendingRequests);
}

// --- Response thread ---

void Client::runResponseThread(void* client)
{
    static_cast<Client*>(client)->receiveResponses();
}

void Client::receiveResponses()
{
    SmartPtr<orrery::protocol::LoginSucceededResponse> answer;
    try {
        answer = readLoginAnswer();
    } catch (const base::core::Exception& exception) {
        // Closes before signalling, so that the request thread wakes to a set mClosed and ends
        // instead of waiting for requests.
        closeConnection();
        mLoginDone.signal();
        loginFailed(exception);
        return;
    } catch (...) {
        BASE_ILLEGAL_STATE("Unknown exception throw when reading login response");
    }
    if (!buildReplica(*answer)) {
        return;
    }
    // Only now may the request thread go on: with an empty queue it posts to the object manager,
    // which buildReplica has just set.
    mLoginDone.signal();
    post(new InitObjectManagerAction(SmartPtr<Client>(this), answer));
    // Fills the local semaphore with one permit per place. receiveMessages takes one for each
    // message and releaseResponseCapacity gives it back, so with a capacity of 10 at most 10
    // messages are posted and not yet released.
    for (std::int32_t i = 0; i < getResponseQueueCapacity(); ++i) {
        mResponseCapacity.signal();
    }
    receiveMessages();
}

SmartPtr<orrery::protocol::LoginSucceededResponse> Client::readLoginAnswer()
{
    orrery::core::ClassDefinition& loginResponse =
        *orrery::protocol::ProtocolModel::getInstance().getProtocolModule().getClass(String("login_response"));
    SmartPtr<orrery::core::ModelObject> record =
        loginResponse.readObject(mConnection->getObjectInput(), *orrery::core::ReadOptions::DEFAULT);
    SmartPtr<orrery::protocol::LoginSucceededResponse> answer(
        dynamic_cast<orrery::protocol::LoginSucceededResponse*>(record.get()));
    if (!answer) {
        const auto* refusal = dynamic_cast<const orrery::protocol::LoginRefusedResponse*>(record.get());
        // A record that is neither a success nor a refusal counts as a refusal without a reason.
        throw LoginRefusedException(refusal ? refusal->getReason() : String());
    }
    openRequestQueueCapacitySemaphore(answer->getRequestQueueCapacitySemaphoreName());
    return answer;
}

// An empty name means that the server sets no limit. If opening fails, the error is printed and
// writeBatch sends without waiting for permits.
void Client::openRequestQueueCapacitySemaphore(const String& name)
{
    if (name.length() == 0) {
        return;
    }
    try {
        auto semaphore = std::make_shared<base::core::NamedSemaphore>(name);
        std::lock_guard lock(mMutex);
        mRequestQueueCapacitySemaphore = std::move(semaphore);
    } catch (const base::core::IOException& exception) {
        const String text = String("Could not create named client semaphore ") + name + ": " + exception.getMessage();
        printError(text);
        printError(String("Could not connect to request queue capacity semaphore") + text);
    }
}

// Reads the document and sets up the manager, the reduction buffer and the registry entry. On
// failure it reports the error, closes the connection and wakes the request thread itself, so the
// caller just returns.
bool Client::buildReplica(orrery::protocol::LoginSucceededResponse& answer)
{
    try {
        const SmartPtr<orrery::core::ModelObject> root =
            orrery::core::readObjectFromData(*mModel->getCoreModule()->getObjectClass(), answer.getDocumentData(),
                                             orrery::core::ReadOptions::ALL_PROPERTIES);
        mLocalUser = new ClientUser(answer.getActualUserName(), answer.getUserId(), *this);
        SmartPtr<orrery::core::ObjectManager> manager = createObjectManager(root.get(), mLocalUser.get());
        {
            std::lock_guard lock(mMutex);
            mObjectManager = manager;
        }
        manager->finishSetup();
        if (mOwnEventThread) {
            mOwnEventThread->start();
        }
        mReductionBuffer = new orrery::protocol::ProtocolReductionBuffer(*this);
        // Comes last, because the registry hands out the reduction buffer as soon as the root can
        // be found.
        ClientRegistry::getInstance().enter(*root, *this);
        return true;
    } catch (const base::core::Exception& exception) {
        mConnection->close();
        // With a manager in place the failure is reported by an action on its thread; before that
        // there is only this thread to report it from.
        if (mObjectManager) {
            postConnectionBroken(exception);
        } else {
            loginFailed(exception);
        }
        closeConnection();
        mLoginDone.signal();
        return false;
    }
}

void Client::receiveMessages()
{
    orrery::core::ClassDefinition& anyClass =
        *orrery::protocol::ProtocolModel::getInstance().getCoreModule()->getObjectClass();
    try {
        while (!mClosed.load()) {
            SmartPtr<orrery::core::ModelObject> message =
                anyClass.readObject(mConnection->getObjectInput(), *orrery::core::ReadOptions::DEFAULT);
            messageArrived(*message);
            // Holds back further reading while the manager is behind, so that posted messages
            // cannot pile up without limit.
            mResponseCapacity.wait();
            // The permit may come from closeConnection rather than from a finished message, so the
            // flag is looked at again.
            if (mClosed.load()) {
                break;
            }
            post(new ProcessResponseAction(SmartPtr<Client>(this), std::move(message)));
        }
        postFinalAction(new ShutdownAction(SmartPtr<Client>(this)));
    } catch (const base::core::Exception& exception) {
        // A read that fails after a close is the normal end of the connection; only with the flag
        // still unset is it a loss to report.
        if (mClosed.load()) {
            postFinalAction(new ShutdownAction(SmartPtr<Client>(this)));
        } else {
            mConnection->close();
            connectionLost();
            postConnectionBroken(exception);
        }
    }
    closeConnection();
}

// Takes over the action: it is either queued or deleted here, so the caller must not touch it
// afterwards. The object manager must already exist.
void Client::post(orrery::core::ObjectManagerAction* action)
{
    // A manager that is shutting down runs nothing queued after its shutdown; the action would only keep the
    // manager and the client alive.
    if (mObjectManager->isShutdownRequested()) {
        delete action;
        return;
    }
    mObjectManager->queueAction(action);
}

void Client::postFinalAction(orrery::core::ObjectManagerAction* action)
{
    // joinThreads reads this flag only after joining the response thread, which is why it needs no
    // lock there.
    mFinalActionPosted = true;
    post(action);
}

void Client::postConnectionBroken(const base::core::Exception& exception)
{
    postFinalAction(
        new ConnectionBrokenAction(SmartPtr<Client>(this), SmartPtr<base::core::Exception>(exception.clone())));
}

void Client::finalActionEnded()
{
    mFinalActionEnded.signal();
}

// Gives back the place of one message, both to the server through the named semaphore and to this
// client's response thread. The named one may be missing, or gone after detach.
void Client::releaseResponseCapacity()
{
    {
        std::lock_guard lock(mMutex);
        if (mResponseQueueCapacitySemaphore) {
            mResponseQueueCapacitySemaphore->signal();
        }
    }
    mResponseCapacity.signal();
}

} // namespace orrery::client

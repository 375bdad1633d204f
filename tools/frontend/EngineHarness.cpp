/*
 * Runs the engine as a child process and takes the connections it opens. startEngine forks it and
 * starts one reader thread for each of its two streams; acceptMidiProvider adds another for the
 * MIDI socket. The readers append to buffers under mMutex and notify mChanged, on which the
 * waiting methods sleep until their condition holds or the time is up. The process id, the exit
 * status and the sockets are used without that mutex and so belong to the driving thread.
 */
#include "tools/frontend/EngineHarness.h"

#include "tools/frontend/MidiProviderMessages.h"

#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace frontend {

namespace {

// Waiting for a process with waitpid has no timeout of its own, so waitForExit polls at this
// interval and notices an exit about 5 ms late at worst.
constexpr std::chrono::milliseconds EXIT_POLL(5);

void closeBoth(int (&descriptors)[2])
{
    ::close(descriptors[0]);
    ::close(descriptors[1]);
}

// Follows the shell's convention: exit(3) gives 3, SIGTERM (15) gives 143 and SIGKILL (9) gives
// 137. The waitpid calls here ask for ended children only, so a child that did not exit was ended
// by a signal.
int exitStatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Takes the error as an argument instead of reading errno, because the callers close descriptors
// first and a close may overwrite errno.
[[noreturn]] void failToStart(int error)
{
    throw base::core::IOException(base::core::String("Could not start the engine: ") +
                                  base::core::systemErrorText(error));
}

} // namespace

EngineHarness::EngineHarness(int port, LineListener listener) : mFrontEnd(port), mListener(std::move(listener)) {}

EngineHarness::~EngineHarness()
{
    // The order matters. The engine's end closes its side of the pipes and the shutdown ends the
    // MIDI read, which lets the readers leave their loops; joining before that would block. The
    // joins cannot be left out, since destroying a joinable std::thread terminates the program.
    stopEngine();
    if (mMidiSocket) {
        mMidiSocket->shutDown();
    }
    for (std::thread& reader : mReaders) {
        reader.join();
    }
}

void EngineHarness::startEngine(const std::string& path, const std::vector<std::string>& arguments)
{
    int output[2];
    int errors[2];
    // Closed by a successful exec; otherwise it carries the child's errno, so that a missing program is
    // reported as such instead of as an engine that ended with status 127.
    int execution[2];
    // O_CLOEXEC on all three pipes keeps the original descriptors out of the engine. The copies
    // that dup2 makes do not inherit the flag, so the engine's standard output and error stay
    // connected.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        failToStart(errno);
    }
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int error = errno;
        closeBoth(output);
        failToStart(error);
    }
    if (::pipe2(execution, O_CLOEXEC) != 0) {
        const int error = errno;
        closeBoth(output);
        closeBoth(errors);
        failToStart(error);
    }
    // The argument array is built before the fork, because allocating in the child of a
    // multithreaded process can deadlock. argv points into the strings of words, which must
    // therefore stay unchanged until execv has run.
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    mEngine = ::fork();
    // Between fork and exec the child makes only async-signal-safe calls. It leaves through _exit,
    // so that the parent's exit handlers and buffered output are not run a second time in the
    // child.
    if (mEngine == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(execution[1], &error, sizeof error);
        ::_exit(127);
    }
    // Saved before the closes can change it. The parent has to give up its write ends, or its
    // reads from the pipes would never reach an end of file.
    const int forkError = errno;
    ::close(output[1]);
    ::close(errors[1]);
    ::close(execution[1]);
    if (mEngine < 0) {
        ::close(output[0]);
        ::close(errors[0]);
        ::close(execution[0]);
        failToStart(forkError);
    }
    int execError = 0;
    ssize_t got = 0;
    // Blocks until the child has either become the engine or failed. A successful exec closes the
    // last write end and the read gives 0; a failed one delivers a whole int, as a pipe write this
    // small is not split.
    do {
        got = ::read(execution[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(execution[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        ::waitpid(mEngine, &status, 0);
        // The child has just been reaped, so its id may be reused. With -1 here, waitForExit and
        // stopEngine see no engine and leave that id alone.
        mEngine = -1;
        ::close(output[0]);
        ::close(errors[0]);
        throw base::core::IOException(base::core::String("Could not start the engine ") + path.c_str() + ": " +
                                      base::core::systemErrorText(execError));
    }
    // Set before either reader exists, so it needs no lock and no reader can count down first.
    mOpenStreams = 2;
    mReaders.emplace_back([this, descriptor = output[0]] { readStream(descriptor, false); });
    mReaders.emplace_back([this, descriptor = errors[0]] { readStream(descriptor, true); });
}

void EngineHarness::readStream(int descriptor, bool error)
{
    // Kept across reads, so a line that arrives as "ab" and then "c\n" reaches the listener as
    // "abc". The newline is dropped, and an empty line is reported as an empty string.
    std::string line;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        {
            const std::lock_guard lock(mMutex);
            (error ? mErrors : mOutput).append(buffer, static_cast<std::size_t>(count));
        }
        mChanged.notify_all();
        for (ssize_t index = 0; index < count; ++index) {
            if (buffer[index] != '\n') {
                line += buffer[index];
            } else if (mListener) {
                // Called without mMutex held, so the listener may call getOutput or getErrors
                // without deadlocking. The buffers already contain the line at this point.
                mListener(line, error);
                line.clear();
            } else {
                line.clear();
            }
        }
    }
    // A last line without a newline is still reported.
    if (!line.empty() && mListener) {
        mListener(line, error);
    }
    ::close(descriptor);
    {
        // Counted down only after the last line has gone to the listener, so once mOpenStreams is
        // 0 no further callback comes.
        const std::lock_guard lock(mMutex);
        --mOpenStreams;
    }
    mChanged.notify_all();
}

bool EngineHarness::acceptMidiProvider(std::chrono::milliseconds timeout)
{
    std::optional<AcceptedPeer> peer = mFrontEnd.acceptPeer(timeout);
    if (!peer) {
        return false;
    }
    mMidiHandshake = peer->handshake;
    mMidiHandshakeBytes = peer->handshakeBytes;
    mMidiSocket = peer->socket;
    // Started after mMidiSocket is set, because the new thread reads that member without a lock.
    mReaders.emplace_back([this] { drainMidiProvider(); });
    return true;
}

void EngineHarness::drainMidiProvider()
{
    const base::core::SmartPtr<base::core::InputStream> input = mMidiSocket->getInputStream();
    std::uint8_t buffer[512];
    try {
        for (std::size_t count; (count = input->read(buffer, sizeof buffer)) != 0;) {
            // Taken for each block and released before the next read, so the getters are not held
            // up while the connection is quiet.
            const std::lock_guard lock(mMutex);
            mMidiBytes.insert(mMidiBytes.end(), buffer, buffer + count);
            mChanged.notify_all();
        }
    } catch (const base::core::IOException&) {
        // The engine closed or broke the connection: everything it sent has been kept.
    }
    const std::lock_guard lock(mMutex);
    mMidiClosed = true;
    mChanged.notify_all();
}

std::vector<std::uint8_t> EngineHarness::getMidiProviderBytes() const
{
    const std::lock_guard lock(mMutex);
    return mMidiBytes;
}

std::vector<std::string> EngineHarness::getMidiProviderMessages() const
{
    // Works on a copy, which keeps the decoding outside the lock and does not delay the reader.
    return describeMidiProviderMessages(getMidiProviderBytes());
}

bool EngineHarness::waitForMidiProviderMessage(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    // Each wake-up describes all the bytes kept so far afresh, so a message that came before the
    // call counts too. The text has to lie within one message's line.
    return mChanged.wait_for(lock, timeout, [&] {
        for (const std::string& line : describeMidiProviderMessages(mMidiBytes)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

bool EngineHarness::waitForMidiProviderClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mMidiClosed; });
}

// Needs an earlier acceptMidiProvider that returned true, as that call sets the socket.
void EngineHarness::sendToMidiProvider(const std::vector<std::uint8_t>& bytes)
{
    const base::core::SmartPtr<base::core::OutputStream> output = mMidiSocket->getOutputStream();
    output->write(bytes.data(), bytes.size());
    output->flush();
}

std::unique_ptr<FrontEndConnection> EngineHarness::acceptConfiguration(std::chrono::milliseconds timeout,
                                                                       const base::core::String& refuseText,
                                                                       std::vector<std::uint8_t>* handshakeBytes)
{
    std::optional<AcceptedPeer> peer = mFrontEnd.acceptPeer(timeout, refuseText);
    if (!peer) {
        return nullptr;
    }
    if (handshakeBytes != nullptr) {
        *handshakeBytes = peer->handshakeBytes;
    }
    // Kept here as well as in the returned connection, so that stopEngine can still use it when
    // the caller has let the connection go.
    mConfigurationSocket = peer->socket;
    return std::make_unique<FrontEndConnection>(peer->socket, peer->handshake);
}

std::optional<EngineHarness::ProjectConnection> EngineHarness::acceptProject(std::chrono::milliseconds timeout,
                                                                            const base::core::String& refuseText)
{
    return acceptProject(timeout, [&refuseText](const Handshake&) { return refuseText; });
}

std::optional<EngineHarness::ProjectConnection> EngineHarness::acceptProject(std::chrono::milliseconds timeout,
                                                                            const HandshakeAnswer& answer)
{
    bool refused = false;
    // The callback runs during acceptPeer and notes its decision, so refused is settled once a
    // peer is returned. An empty text means acceptance.
    std::optional<AcceptedPeer> peer = mFrontEnd.acceptPeer(timeout, [&](const Handshake& request) {
        base::core::String refusal = answer(request);
        refused = refusal.length() != 0;
        return refusal;
    });
    if (!peer) {
        return std::nullopt;
    }
    // Checked before the refusal, so a handshake of the wrong kind throws even when answer turned
    // it down. A refused project gives a value with a null connection, which tells it apart from a
    // timeout.
    if (peer->handshake.kind != Handshake::ID) {
        throw base::core::IOException("Not a project connection: the handshake names a service");
    }
    if (refused) {
        return ProjectConnection{nullptr, {}};
    }
    return openProject(*peer, timeout);
}

EngineHarness::ProjectConnection EngineHarness::openProject(const AcceptedPeer& peer,
                                                           std::chrono::milliseconds timeout)
{
    // Raised to at least 1 ms, since 0 is the value used below to lift the limit again.
    peer.socket->setReceiveTimeout(std::max(timeout, std::chrono::milliseconds(1)));
    // Has to be read before the FrontEndConnection is made: its reader thread starts at once on
    // the same stream and would take the preamble for a record.
    const ProjectPreamble preamble = readProjectPreamble(*peer.socket->getInputStream());
    peer.socket->setReceiveTimeout(std::chrono::milliseconds(0));
    return ProjectConnection{std::make_unique<FrontEndConnection>(peer.socket, peer.handshake), preamble};
}

std::unique_ptr<StreamedDataReceiver> EngineHarness::acceptStreamedData(std::chrono::milliseconds timeout,
                                                                        const base::core::String& refuseText)
{
    // Other requests get a refusal text of their own, so the engine has its answer before the
    // exception below is thrown.
    std::optional<AcceptedPeer> peer = mFrontEnd.acceptPeer(timeout, [&refuseText](const Handshake& request) {
        return StreamedDataReceiver::isRequest(request) ? refuseText
                                                        : base::core::String("Only streamed data is taken here");
    });
    if (!peer) {
        return nullptr;
    }
    if (!StreamedDataReceiver::isRequest(peer->handshake)) {
        throw base::core::IOException("Not a streamed-data connection");
    }
    if (refuseText.length() != 0) {
        return nullptr;
    }
    return std::make_unique<StreamedDataReceiver>(peer->socket);
}

std::string EngineHarness::getOutput() const
{
    const std::lock_guard lock(mMutex);
    return mOutput;
}

std::string EngineHarness::getErrors() const
{
    const std::lock_guard lock(mMutex);
    return mErrors;
}

bool EngineHarness::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    // Searches everything since the start, so text that was already there answers at once, and a
    // match may span several lines.
    return mChanged.wait_for(lock, timeout, [&] { return mOutput.find(text) != std::string::npos; });
}

bool EngineHarness::waitForErrors(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mErrors.find(text) != std::string::npos; });
}

std::optional<int> EngineHarness::waitForExit(std::chrono::milliseconds timeout)
{
    if (mEngine <= 0) {
        return std::nullopt;
    }
    // One deadline covers both the wait for the process and the wait for its streams.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child's status can be collected only once, so it is kept in mStatus and later calls skip
    // the loop. The deadline is checked after waitpid, which makes a timeout of 0 a single poll.
    while (!mStatus) {
        int status = 0;
        const pid_t ended = ::waitpid(mEngine, &status, WNOHANG);
        if (ended == mEngine) {
            mStatus = exitStatusOf(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(EXIT_POLL);
        }
    }
    // The streams end with the engine, unless a child of its own still holds them.
    std::unique_lock lock(mMutex);
    // The result is not looked at: when the deadline passes with a stream still open, the status
    // is answered all the same.
    mChanged.wait_until(lock, deadline, [this] { return mOpenStreams == 0; });
    return mStatus;
}

std::optional<int> EngineHarness::stopEngine(std::chrono::milliseconds patience)
{
    // Also protects the kill calls below. A process id of -1 would signal every process it may
    // reach, and an id already reaped may belong to another process.
    if (mEngine <= 0 || mStatus) {
        return mStatus;
    }
    // With the default patience of 10 s for each gentle step, SIGKILL comes after about 20 s, or
    // after 10 s when no configuration connection was accepted.
    if (mConfigurationSocket) {
        mConfigurationSocket->shutDown();
        if (const std::optional<int> status = waitForExit(patience)) {
            return status;
        }
    }
    ::kill(mEngine, SIGTERM);
    if (const std::optional<int> status = waitForExit(patience)) {
        return status;
    }
    ::kill(mEngine, SIGKILL);
    // May block without a limit, since SIGKILL cannot be caught or ignored. Storing the status
    // first makes the final waitForExit wait for the streams alone.
    int status = 0;
    while (::waitpid(mEngine, &status, 0) < 0 && errno == EINTR) {
    }
    mStatus = exitStatusOf(status);
    return waitForExit(patience);
}

} // namespace frontend

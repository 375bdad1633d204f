// tools/frontend/EngineHarness.h — plays the front end for the real engine executable: it listens, starts the engine
// as its child with the arguments of any command-line form, and takes the engine's connections in the order the
// engine opens them. The first one is the MIDI provider's: its handshake is answered and whatever the engine sends
// on it afterwards is read and kept. The second is the engine configuration's, handed out as a FrontEndConnection
// that serves the login and records the engine's requests; closing it ends the engine. Project connections
// (request 3) follow, each with its preamble read before the caller serves its login, and the streamed-data
// connections of offline renders (request 2, "streamed-data") whenever a render opens one. The harness captures the
// engine's output and error streams and its exit status; the engine ends with its parent, so the harness's
// process stays alive as long as the engine is to run. An engine still running when the harness goes is stopped
// gently first (stopEngine): a JACK client killed inside a metadata update leaves JACK's metadata database locked,
// and every later client hangs opening.
//
// Thread-safe: no; one thread drives the harness, except that one other thread may accept project connections.
// Readers of its own collect the engine's streams and the MIDI provider's bytes.
#pragma once

#include "tools/frontend/FrontEndConnection.h"
#include "tools/frontend/ScriptedFrontEnd.h"
#include "tools/frontend/StreamedDataReceiver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace frontend {

class EngineHarness : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// Called with each line of the engine's output (error false) or error stream (true), on a reader thread.
    using LineListener = std::function<void(const std::string& line, bool error)>;

    /// Listens at port (0: an ephemeral one) on the loopback addresses.
    explicit EngineHarness(int port = 0, LineListener listener = {});
    /// Time an engine is given to end after each gentle request of stopEngine.
    static constexpr std::chrono::milliseconds STOP_PATIENCE{10000};

    /// Stops an engine still running (stopEngine) and waits for it, so that no test leaves one behind.
    ~EngineHarness();

    int getPort() const noexcept { return mFrontEnd.getPort(); }
    ScriptedFrontEnd& getFrontEnd() noexcept { return mFrontEnd; }

    /// Starts the engine at path with exactly these arguments (after its name). IOException when it cannot be
    /// started.
    void startEngine(const std::string& path, const std::vector<std::string>& arguments);
    pid_t getEnginePid() const noexcept { return mEngine; }

    /// Takes the MIDI provider's connection, answers it and drains it from then on; false when none came within
    /// timeout.
    bool acceptMidiProvider(std::chrono::milliseconds timeout);
    /// The MIDI provider's handshake; meaningful after acceptMidiProvider.
    const Handshake& getMidiProviderHandshake() const noexcept { return mMidiHandshake; }
    const std::vector<std::uint8_t>& getMidiProviderHandshakeBytes() const noexcept { return mMidiHandshakeBytes; }
    /// What the engine sent on the MIDI provider's connection after its handshake, so far.
    std::vector<std::uint8_t> getMidiProviderBytes() const;
    /// The same, one line of JSON per message (describeMidiProviderMessages).
    std::vector<std::string> getMidiProviderMessages() const;
    /// true once a message's line holds text, false after timeout.
    bool waitForMidiProviderMessage(const std::string& text, std::chrono::milliseconds timeout);
    /// true once the engine has closed the MIDI provider's connection, false after timeout.
    bool waitForMidiProviderClosed(std::chrono::milliseconds timeout);
    /// Sends the bytes (messages of the provider's protocol) on the MIDI provider's connection. IOException when
    /// the connection is gone.
    void sendToMidiProvider(const std::vector<std::uint8_t>& bytes);

    /// The engine configuration's connection (its handshake answered, refused with refuseText when given), or
    /// null after timeout. handshakeBytes, when given, receives the handshake as the engine wrote it.
    std::unique_ptr<FrontEndConnection> acceptConfiguration(std::chrono::milliseconds timeout,
                                                            const base::core::String& refuseText = {},
                                                            std::vector<std::uint8_t>* handshakeBytes = nullptr);

    /// A project connection (request 3) with its preamble read; the login is the caller's to serve (or refuse,
    /// or delay). IOException when the handshake asks for something else or the preamble is malformed.
    struct ProjectConnection {
        std::unique_ptr<FrontEndConnection> connection;
        ProjectPreamble preamble;
    };
    /// Nothing after timeout; when the handshake is refused with refuseText, no preamble follows and the
    /// connection is null.
    std::optional<ProjectConnection> acceptProject(std::chrono::milliseconds timeout,
                                                   const base::core::String& refuseText = {});
    /// The same, the handshake answered as answer decides from the project's id. May run on a thread of its own
    /// beside the other calls, as the program's project server does.
    std::optional<ProjectConnection> acceptProject(std::chrono::milliseconds timeout, const HandshakeAnswer& answer);
    /// The project connection of a peer whose request-3 handshake was accepted, its preamble read within timeout.
    /// IOException when the preamble is malformed or late.
    static ProjectConnection openProject(const AcceptedPeer& peer, std::chrono::milliseconds timeout);

    /// A streamed-data connection (StreamedDataReceiver.h), recording from its accepted handshake on. Null after
    /// timeout, and when refused with refuseText. A handshake that asks for something else is refused and throws
    /// IOException.
    std::unique_ptr<StreamedDataReceiver> acceptStreamedData(std::chrono::milliseconds timeout,
                                                             const base::core::String& refuseText = {});

    /// The engine's output and error streams so far.
    std::string getOutput() const;
    std::string getErrors() const;
    /// true once the output, or the error stream, holds text; false after timeout.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForErrors(const std::string& text, std::chrono::milliseconds timeout);

    /// The engine's exit status once it ended (128 + the signal's number after a signal), nothing after timeout.
    /// The engine's streams have been read to their ends when a status is answered.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    /// Ends an engine still running, gently first: its own stop (the configuration connection the harness
    /// accepted is shut down), then SIGTERM, each given patience, and SIGKILL only when both failed. Answers the
    /// exit status as waitForExit does (the streams given patience as well); nothing when no engine was started.
    std::optional<int> stopEngine(std::chrono::milliseconds patience = STOP_PATIENCE);

private:
    void readStream(int descriptor, bool error);
    void drainMidiProvider();

    ScriptedFrontEnd mFrontEnd;
    const LineListener mListener;
    pid_t mEngine = -1;
    std::optional<int> mStatus;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::string mOutput;                        // under mMutex
    std::string mErrors;                        // under mMutex
    std::vector<std::uint8_t> mMidiBytes;       // under mMutex
    bool mMidiClosed = false;                   // under mMutex
    int mOpenStreams = 0;                       // under mMutex

    Handshake mMidiHandshake{};
    std::vector<std::uint8_t> mMidiHandshakeBytes;
    base::core::SmartPtr<PeerSocket> mMidiSocket;
    /// The engine configuration's socket, shared with its connection: shutting it down is the engine's own stop.
    base::core::SmartPtr<PeerSocket> mConfigurationSocket;
    std::vector<std::thread> mReaders;
};

} // namespace frontend

// The engine executable against the scripted front end over real TCP: the connections it opens and their
// handshakes byte for byte, its log, its login, and how it ends.
#include "engine/process/EngineConfiguration.h"
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/tests/RecordValues.h"

#include "orrery/core/ClassDefinition.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Bounds each single wait on the engine, not a whole test, so a test with several waits can take
// several times as long before it fails.
constexpr auto PATIENCE = 20s;

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

// Four fixed bytes and then the kind, which settles what follows: two texts after kind 2, a
// four-byte number after kind 3.
Bytes handshakeTag(std::uint8_t kind)
{
    return {0x69, 0x62, 0xE3, 0x44, kind};
}

// Writes the byte count as 32 bits, highest byte first, then the text without a terminator. For
// "engine_configuration", 20 characters, the count is 00 00 00 14.
void appendText(Bytes& bytes, const std::string& text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    bytes.insert(bytes.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                               std::uint8_t(length)});
    bytes.insert(bytes.end(), text.begin(), text.end());
}

Bytes namedHandshake(const std::string& first, const std::string& second)
{
    Bytes bytes = handshakeTag(2);
    appendText(bytes, first);
    appendText(bytes, second);
    return bytes;
}

/// true when something accepts connections on the loopback port.
bool portAnswers(int port)
{
    // Should no socket be had, the descriptor is -1 and connect fails on it, which counts as no
    // answer.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool answered = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return answered;
}

/// A port on which nothing listens, as far as the system knows now.
int unusedPort()
{
    // The number is read before the probe is destroyed on return, so its listener is gone by the
    // time the caller uses the port.
    const frontend::ScriptedFrontEnd probe;
    return probe.getPort();
}

class EngineProcessEndToEndTest : public ::testing::Test {
protected:
    // Prepares the document that connect() serves at login: the properties are initialized first,
    // then the settings object is attached, which is made and initialized separately.
    EngineProcessEndToEndTest()
    {
        mDocument = dynamic_cast<EngineConfiguration*>(
            mModel->getClass(EngineConfigurationClass::ID)->newInstance());
        mDocument->initializeProperties();
        const SmartPtr<orrery::core::ModelObject> tuning(mModel->getClass(ZelsolaSettingsClass::ID)->newInstance());
        tuning->initializeProperties();
        mDocument->setZelsolaSettings(tuning.get());
        holdPreferences(*mModel, *mDocument);
    }

    /// Takes both connections of an engine started on the harness and serves the login.
    std::unique_ptr<frontend::FrontEndConnection> connect(frontend::EngineHarness& harness,
                                                          const frontend::LoginOptions& options = {},
                                                          Bytes* configurationHandshake = nullptr)
    {
        // The engine opens its MIDI connection first and the configuration connection second, so
        // they are accepted in that order. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value; a missing configuration connection comes back as null for
        // the caller to assert on.
        EXPECT_TRUE(harness.acceptMidiProvider(PATIENCE)) << harness.getErrors();
        auto configuration = harness.acceptConfiguration(PATIENCE, {}, configurationHandshake);
        if (configuration) {
            configuration->serveLogin(*mDocument, options);
        }
        return configuration;
    }

    // Declared before the document because members are initialized in this order and destroyed in
    // reverse: the constructor makes the document from the model, and the model outlives it.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mDocument;
};

TEST_F(EngineProcessEndToEndTest, EachFormOfTheCommandLineConnectsLogsInAndEndsWithTheConfigurationConnection)
{
    struct Case {
        std::vector<std::string> arguments;
        Bytes midiHandshake;
    };
    const Bytes byName = namedHandshake("ControlSurfaceService", "ControlSurfaceService");
    Bytes byId = handshakeTag(3);
    // The argument "7" as the handshake carries it, 32 bits with the highest byte first.
    byId.insert(byId.end(), {0, 0, 0, 7});
    // The arguments after the port. Only the second argument shapes the MIDI handshake: 7 is sent
    // as an id, while -1 gives the same handshake by name as leaving it out, and a further word
    // changes nothing.
    const Case cases[] = {
        {{}, byName},
        {{"7"}, byId},
        {{"-1"}, byName},
        {{"7", "dpi-aware"}, byId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        frontend::EngineHarness harness;
        const std::string port = std::to_string(harness.getPort());
        std::vector<std::string> arguments{port};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        harness.startEngine(enginePath(), arguments);

        Bytes configurationHandshake;
        const auto configuration = connect(harness, {}, &configurationHandshake);
        ASSERT_TRUE(configuration) << harness.getErrors();
        EXPECT_EQ(harness.getMidiProviderHandshakeBytes(), c.midiHandshake);
        // The configuration handshake is by name in every case, even when the MIDI one carries an
        // id.
        EXPECT_EQ(configurationHandshake,
                  namedHandshake("orrery/kestrel_engine_configuration.engine_configuration", "engine_configuration"));
        const SmartPtr<orrery::core::ModelObject> login = configuration->getLoginRequest();
        EXPECT_EQ(frontend::tests::textOf(*login, "user_name"), "");
        EXPECT_EQ(frontend::tests::textOf(*login, "password"), "");

        // Closing this connection is what ends the engine, so it must come before the wait for the
        // exit.
        configuration->close();
        EXPECT_EQ(harness.waitForExit(PATIENCE), 0) << harness.getErrors();
        // Matched against the whole output, so an extra or missing line fails too. The handler's
        // address and the instruction set vary with the run and the machine, hence the patterns.
        // The output is compared after the exit, when the engine can add nothing more.
        const std::regex log("Quench assertion handler: 0x[0-9a-f]{16}\n"
                             "Detected instruction set: (Insufficient|SSE2 \\(Insufficient\\)|SSE3|SSSE3|SSE4\\.1|"
                             "SSE4\\.2|AVX|Unknown \\(Insufficient\\))\n"
                             "Registering modules\\.\\.\\.\n"
                             "Connecting to server :" +
                             port + "\n");
        EXPECT_TRUE(std::regex_match(harness.getOutput(), log)) << harness.getOutput();
        EXPECT_EQ(harness.getErrors(), "");
    }
}

// Compiled Quench code reaches its assertion handler through the executable's dynamic symbol table.
TEST_F(EngineProcessEndToEndTest, TheExecutableExportsTheQuenchAssertionHandlerByName)
{
    // The option -D lists the dynamic symbols, and --defined-only leaves out those the executable
    // merely imports. The quotes keep a path with spaces in one piece.
    const std::string command = "nm -D --defined-only '" + enginePath() + "'";
    FILE* symbols = ::popen(command.c_str(), "r");
    ASSERT_NE(symbols, nullptr);
    std::string table;
    char chunk[4096];
    // Reads to the end before pclose, so that nm can write its whole table and its exit status
    // tells whether it succeeded.
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, symbols)) > 0;) {
        table.append(chunk, read);
    }
    ASSERT_EQ(::pclose(symbols), 0) << command;
    // T marks a global symbol in the code section. The line breaks on both sides pin the entire
    // line, so a longer or mangled name that contains this one does not match.
    EXPECT_TRUE(std::regex_search(table, std::regex("\\n[0-9a-f]{16} T __quench_assertion_failed\\n")));
}

/// The shared-memory files that the process maps, named semaphores aside.
std::set<std::string> mappedSegments(pid_t process)
{
    // The kernel lists one mapping per line with the path last. A file mapped in several pieces
    // appears on several lines, which the set folds into one. If the process is gone, nothing can
    // be read and the set stays empty.
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    std::set<std::string> segments;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find("/dev/shm/");
        // 13 is the length of "/dev/shm/sem.", the prefix under which the C library keeps named
        // semaphores.
        if (at != std::string::npos && line.compare(at, 13, "/dev/shm/sem.") != 0) {
            segments.insert(line.substr(at));
        }
    }
    return segments;
}

// Two engines of one user at once: each maps a plug-in audio segment of its own, the first keeps its own while
// the second starts, and each removes its own on the way out, which ends in the run loop's immediate exit.
/// Whether the segment file seen as seen is gone: an engine of another test running beside this one may create
/// a segment of the same name as soon as this one's is removed, so the file is told apart by its inode (shared
/// memory numbers its files from a counter, not reusing a freed number soon) rather than by its name.
bool isGone(const std::string& path, const struct stat& seen)
{
    struct stat now {};
    // The inode is looked at only when stat succeeds; any failure of stat counts as gone.
    return ::stat(path.c_str(), &now) != 0 || now.st_ino != seen.st_ino;
}

TEST_F(EngineProcessEndToEndTest, TwoEnginesAtOnceKeepTheirOwnPluginAudioSegmentsAndRemoveThemAtExit)
{
    frontend::EngineHarness first;
    first.startEngine(enginePath(), {std::to_string(first.getPort())});
    const auto firstConfiguration = connect(first);
    ASSERT_TRUE(firstConfiguration) << first.getErrors();
    const std::set<std::string> firstSegments = mappedSegments(first.getEnginePid());
    // Exactly one is required before the set's first element is taken, which an empty set does not
    // have.
    ASSERT_EQ(firstSegments.size(), 1u) << ::testing::PrintToString(firstSegments);
    const std::string firstSegment = *firstSegments.begin();
    // The first segment's inode, taken before the second engine starts, is the reference for the
    // later checks on this file.
    struct stat before {};
    ASSERT_EQ(::stat(firstSegment.c_str(), &before), 0);

    frontend::EngineHarness second;
    second.startEngine(enginePath(), {std::to_string(second.getPort())});
    const auto secondConfiguration = connect(second);
    ASSERT_TRUE(secondConfiguration) << second.getErrors();
    const std::set<std::string> secondSegments = mappedSegments(second.getEnginePid());
    ASSERT_EQ(secondSegments.size(), 1u) << ::testing::PrintToString(secondSegments);
    const std::string secondSegment = *secondSegments.begin();
    EXPECT_NE(secondSegment, firstSegment);
    struct stat secondBefore {};
    ASSERT_EQ(::stat(secondSegment.c_str(), &secondBefore), 0);
    struct stat after {};
    ASSERT_EQ(::stat(firstSegment.c_str(), &after), 0) << "the second engine removed the first one's segment";
    // The same name alone would not show that the second engine had removed the file and created
    // it anew; the same inode does.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // The second engine ends while the first still runs, which shows that an engine on its way out
    // removes its own segment and leaves the other's.
    secondConfiguration->close();
    EXPECT_EQ(second.waitForExit(PATIENCE), 0) << second.getErrors();
    EXPECT_TRUE(isGone(secondSegment, secondBefore));
    EXPECT_FALSE(isGone(firstSegment, before));
    firstConfiguration->close();
    EXPECT_EQ(first.waitForExit(PATIENCE), 0) << first.getErrors();
    EXPECT_TRUE(isGone(firstSegment, before));
}

TEST_F(EngineProcessEndToEndTest, ARefusedLoginEndsTheEngineWithStatusOne)
{
    frontend::EngineHarness harness;
    harness.startEngine(enginePath(), {std::to_string(harness.getPort())});
    frontend::LoginOptions refused;
    refused.refuseReason = "no engine wanted";
    // The returned connection is destroyed at the end of this statement, after the refusal was
    // served. The error expected below is the refusal's reason, not the message for a connection
    // closed without an answer.
    ASSERT_TRUE(connect(harness, refused));
    EXPECT_EQ(harness.waitForExit(PATIENCE), 1);
    EXPECT_EQ(harness.getErrors(), "Failed to log into engine configuration: no engine wanted\n");
}

TEST_F(EngineProcessEndToEndTest, AFrontEndThatClosesBeforeTheLoginAnswerIsNamedAsTheReason)
{
    frontend::EngineHarness harness;
    harness.startEngine(enginePath(), {std::to_string(harness.getPort())});
    ASSERT_TRUE(harness.acceptMidiProvider(PATIENCE)) << harness.getErrors();
    // Accepted directly instead of through connect(), which would answer the login.
    auto configuration = harness.acceptConfiguration(PATIENCE);
    ASSERT_TRUE(configuration) << harness.getErrors();
    configuration->close();
    EXPECT_EQ(harness.waitForExit(PATIENCE), 1);
    EXPECT_EQ(harness.getErrors(),
              "Failed to log into engine configuration: the front end closed the connection before answering\n");
}

TEST_F(EngineProcessEndToEndTest, StartUpFailuresAreReportedWithStatusOne)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    };
    const std::string closedPort = std::to_string(unusedPort());
    // The --render case names a closed port yet reports the bad number, so the arguments are
    // parsed before any connection is tried. 70000 is a valid number but too large for a port, and
    // gets a message of its own.
    const Case cases[] = {
        {{closedPort}, "Exception throw: Could not connect: Connection refused\n"},
        {{closedPort, "7"}, "Exception throw: Could not connect: Connection refused\n"},
        {{closedPort, "--render", "12", "48000", "256", "/host32"}, "Exception throw: Invalid number: --render\n"},
        {{"port"}, "Exception throw: Invalid number: port\n"},
        {{"70000"}, "Exception throw: Invalid port: 70000 (not within 1 to 65535)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        // Serves here to start the engine and collect its errors; its own port is not among the
        // arguments.
        frontend::EngineHarness harness;
        harness.startEngine(enginePath(), c.arguments);
        EXPECT_EQ(harness.waitForExit(PATIENCE), 1);
        EXPECT_EQ(harness.getErrors(), c.errors);
    }
}

// The only test on the fixed ports, so that no other test's listener answers there.
TEST_F(EngineProcessEndToEndTest, OnlyWithoutArgumentsDoesTheEngineFallBackToThePortAfterTheDefault)
{
    // Port 1234 must refuse for the engine to move on to 1235, and 1235 must be free for the
    // harness to listen on.
    if (portAnswers(1234) || portAnswers(1235)) {
        GTEST_SKIP() << "the default ports are in use on this machine";
    }
    std::unique_ptr<frontend::EngineHarness> harness;
    try {
        // Another process can still take the port after the check above, so a failure to listen
        // skips the test as well.
        harness = std::make_unique<frontend::EngineHarness>(1235);
    } catch (const base::core::IOException&) {
        GTEST_SKIP() << "port 1235 is taken";
    }
    {
        frontend::EngineHarness refused;
        refused.startEngine(enginePath(), {std::to_string(unusedPort())});
        EXPECT_EQ(refused.waitForExit(PATIENCE), 1);
        // Looked at after the engine has exited, so a connection to 1235 would already be waiting
        // and no patience is needed.
        EXPECT_FALSE(harness->getFrontEnd().acceptPeer(0ms)) << "an explicit port was followed by the fallback";
    }
    harness->startEngine(enginePath(), {});
    const auto configuration = connect(*harness);
    ASSERT_TRUE(configuration) << harness->getErrors();
    // The engine is still running, so its output may arrive late and is waited for.
    EXPECT_TRUE(harness->waitForOutput("Connecting to server :1235\n", PATIENCE)) << harness->getOutput();
    configuration->close();
    EXPECT_EQ(harness->waitForExit(PATIENCE), 0) << harness->getErrors();
}

TEST_F(EngineProcessEndToEndTest, TheEngineEndsWithItsParent)
{
    // Used without a harness, because the engine must be the child of a process that the test can
    // kill.
    frontend::ScriptedFrontEnd frontEnd;
    const std::string engine = enginePath();
    const std::string port = std::to_string(frontEnd.getPort());
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The middle process starts the engine as its own child and then only sleeps until it is
        // killed.
        if (::fork() == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(engine.c_str()), const_cast<char*>(port.c_str()), nullptr};
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::pause();
        ::_exit(0);
    }
    // Kept until the test ends, so that losing the MIDI connection is not what ends the engine.
    std::optional<frontend::AcceptedPeer> midi = frontEnd.acceptPeer(PATIENCE);
    ASSERT_TRUE(midi);
    const auto configuration = frontEnd.accept(PATIENCE);
    ASSERT_TRUE(configuration);
    configuration->serveLogin(*mDocument);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The engine is not the test's own child, so its exit cannot be waited for; the closing of its
    // connection, which this side keeps open, stands for it.
    EXPECT_TRUE(configuration->waitForClosed(PATIENCE)) << "the engine outlived its parent";
}

} // namespace
} // namespace kst::engine_configuration::testing

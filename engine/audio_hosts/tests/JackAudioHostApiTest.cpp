// The JACK host API's loading and its client: the library missing or incomplete, no server, and JACK's status
// bits as the texts the front end sees.
#include "engine/audio_io/JackDynamicLibrary.h"
#include "engine/audio_hosts/tests/JackFixture.h"
#include "engine/audio_io/tests/JackLibraryFailures.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace kst::preferences::testing {
namespace {

// Rows that combine bits pin which one wins. JackFailure yields to each specific error it is
// paired with, so JackFailure | JackInvalidOption | JackServerFailed reads "Invalid option used",
// yet it beats JackNameNotUnique. The last two rows, no bit at all and a value outside the named
// bits, must fall back to the unknown text.
TEST(JackAudioHostApiStatusTest, EachStatusBitMapsToItsTextInPrecedence)
{
    const struct {
        unsigned status;
        std::string_view text;
    } cases[] = {
        {JackFailure | JackServerFailed, "Unable to connect to the JACK server"},
        {JackFailure | JackInvalidOption | JackServerFailed, "Invalid option used"},
        {JackFailure | JackServerError, "Communication error with the JACK server"},
        {JackLoadFailure | JackInitFailure, "Unable to load internal client"},
        {JackInitFailure | JackFailure, "Unable to initialize client"},
        {JackVersionError | JackFailure, "Client's protocol version does not match"},
        {JackFailure | JackNameNotUnique, "Overall operation failed"},
        {JackNameNotUnique | JackServerStarted, "Client name is not unique"},
        {JackBackendError | JackClientZombie, "Jack Backend Error"},
        {JackClientZombie | JackShmFailure, "Jack Client Zombie"},
        {JackServerStarted | JackShmFailure, "Jack Server Started"},
        {JackShmFailure, "Jack SHM failure"},
        {0, "Unknown Jack status"},
        {0x4000, "Unknown Jack status"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(JackAudioHostApi::statusText(static_cast<unsigned>(row.status)), row.text);
    }
}

// Gives each test a fresh configuration model with one JACK host API object in it, and starts no
// server.
class JackAudioHostApiTest : public ::testing::Test {
protected:
    JackAudioHostApi& api() const { return dynamic_cast<JackAudioHostApi&>(*mApi); }

    /// The message of the exception that loading throws; empty when the host API loads.
    std::string loadFailure()
    {
        // Only IOException is caught: another exception type escapes and fails the test, so a
        // matching text also proves the type.
        try {
            api().loadApi();
        } catch (const base::core::IOException& exception) {
            return exception.getMessage().toUtf8();
        }
        return "";
    }

    // Must stay declared before mApi, whose initializer creates its object in this model.
    const SmartPtr<orrery::core::Model> mModel = engine_configuration::testing::newConfigurationModel();
    const SmartPtr<orrery::core::ModelObject> mApi =
        engine_configuration::testing::newObject(*mModel, JackAudioHostApiClass::ID);
};

TEST_F(JackAudioHostApiTest, ALibraryThatDoesNotLoadLeavesTheInstalledFlagAndTheLoadedFlagAlone)
{
    for (const auto& row : testing::JACK_LIBRARY_FAILURES) {
        SCOPED_TRACE(row.file);
        // Each row brings its own library object, while the host API is shared by all rows, so its
        // flags must stay false from one failure to the next.
        JackDynamicLibrary library(row.file.c_str());
        api().useLibrary(library);
        EXPECT_EQ(loadFailure(), row.failure);
        EXPECT_FALSE(api().isLoaded());
        EXPECT_FALSE(library.isLoaded());
        EXPECT_FALSE(api().getIsJackInstalled());
        // The same failure takes two routes: loadApi throws it, connectToJack stores it as the
        // error message.
        api().connectToJack();
        EXPECT_EQ(api().getErrorMessage(), String(row.failure.c_str()));
        EXPECT_FALSE(api().isLoaded()) << "connect_to_jack never loads";
    }
}

TEST_F(JackAudioHostApiTest, NoServerIsReportedWithJackInstalledAndNotConnected)
{
    // A unique name keeps a server already running on the machine from answering. The library
    // itself loads, which is why JACK counts as installed below although connecting fails.
    useJackServer(uniqueJackServerName());
    EXPECT_EQ(loadFailure(), "Unable to connect to the JACK server");
    EXPECT_TRUE(api().getIsJackInstalled());
    EXPECT_FALSE(api().getIsConnectedToJack());
    EXPECT_FALSE(api().isLoaded());
    EXPECT_EQ(api().getClient(), nullptr);

    api().connectToJack();
    EXPECT_EQ(api().getErrorMessage(), "Unable to connect to the JACK server");
    // Creating the device succeeds even with nothing loaded; the exception is expected from
    // creation or start within this one expression.
    EXPECT_THROW(api().createIoDevice()->startProcessing(), base::core::IOException) << "no device selected";
    // Unloading after a failed load, with no client open, must leave the host API not loaded.
    api().unloadApi();
    EXPECT_FALSE(api().isLoaded());
}

// Follows one host API through load, client reuse, unload and reconnect; each step checks the
// state the previous one left, so their order matters.
TEST_F(JackServerTest, LoadingOpensOneClientAndUnloadingClosesIt)
{
    // Asked before the client opens: the tool's client coming and going is a notification to every open client,
    // and libjack's close cancels the thread that handles one, which can leave a lock held that the close then
    // waits for, for ever.
    EXPECT_NE(commandOutput("jack_lsp -A 2>/dev/null; jack_lsp 2>/dev/null").find("system:playback_1"), std::string::npos);
    api().loadApi();
    EXPECT_TRUE(api().isLoaded());
    EXPECT_TRUE(api().getIsJackInstalled());
    EXPECT_TRUE(api().getIsConnectedToJack());
    jack_client_t* const client = api().getClient();
    ASSERT_NE(client, nullptr);
    // Asking again must return the same handle, not open a second client.
    EXPECT_EQ(api().openClient(), client) << "the open client is reused";

    api().unloadApi();
    EXPECT_FALSE(api().isLoaded());
    EXPECT_FALSE(api().getIsConnectedToJack());
    EXPECT_EQ(api().getClient(), nullptr);
    // The unload dropped the client, so this has to open a connection anew. The empty message
    // shows that it succeeded, and the flags show that being connected and being loaded are
    // separate states.
    api().connectToJack();
    EXPECT_EQ(api().getErrorMessage(), "");
    EXPECT_TRUE(api().getIsConnectedToJack());
    EXPECT_FALSE(api().isLoaded()) << "connect_to_jack does not load";
}

} // namespace
} // namespace kst::preferences::testing

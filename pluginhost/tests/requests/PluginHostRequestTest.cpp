// The requests' bodies, texts and constant flags, and what the proxy's builders put into them.
#include "base/core/Exception.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/tests/MessageBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

// Writes the fields alone, without a type or request id. Equal bytes then serve as the test that
// two requests hold the same values.
Bytes bodyOf(const PluginHostRequest& request, base::core::EndianMode order)
{
    Bytes bytes;
    base::core::VectorOutputStream output(bytes, nullptr, order);
    request.writeFields(output);
    return bytes;
}

// One row for each request type. The row's position in the table is the type number it must
// report, so rows cannot be reordered freely.
struct RequestCase {
    // Builds a new request on each call. The caller has to take it into a SmartPtr.
    std::function<PluginHostRequest*()> make;
    const char* text;
    bool expectsReply;
    bool destroysInstance;
    /// The instance it is for, -1 for host-wide requests.
    std::int32_t instanceId;
};

// Four different kinds of item, so that the menu request's round trip covers the fields of each.
SmartPtr<ContextMenuInfo> menu()
{
    return new ContextMenuInfo({new ActionContextMenuItemInfo("Reset", true, 4), new SeparatorContextMenuItemInfo(),
                                new ToggleContextMenuItemInfo("Fine", false, 5, true),
                                new TitleContextMenuItemInfo("Cutoff")});
}

// The parent window needs more than 32 bits (0x1234567890 is 78187493520) and x is negative, so a
// narrowed or unsigned field would change the text or the bytes.
OpenGUIRequest::Fields guiFields()
{
    return {.parentWindow = 0x1234567890, .title = "Editor", .hasPosition = true, .x = -20, .y = 30,
            .hasSize = true, .width = 640, .height = 480, .scaleFactor = 2.0, .displayX = 1, .displayY = 2,
            .displayWidth = 1920, .displayHeight = 1080};
}

// Ordered by type number from 0 for CreatePluginInstanceRequest to 23 for
// InvokeDebugActionPluginRequest. A new type belongs at the end, and the count checked in the test
// below must grow with it.
const std::vector<RequestCase>& requestCases()
{
    static const std::vector<RequestCase> cases = {
        {[] { return new CreatePluginInstanceRequest(3, 1, "/p/a.vst3", "class", "/state", nullptr); },
         "CreatePluginInstance(3, /p/a.vst3, /state, class)", true, false, 3},
        {[] { return new DestroyPluginInstanceRequest(3); }, "DestroyPluginInstance(3)", false, true, 3},
        {[] { return new OpenGUIRequest(3, guiFields()); },
         "OpenGUI(3, 78187493520, Editor, true, -20, 30, true, 640, 480, 2.0, 1, 2, 1920, 1080)", false, false, 3},
        {[] { return new CloseGUIRequest(3); }, "CloseGUI(3)", false, false, 3},
        {[] { return new ShowGUIRequest(3); }, "ShowGUI(3)", false, false, 3},
        {[] { return new HideGUIRequest(3); }, "HideGUI(3)", false, false, 3},
        {[] { return new LoadPresetRequest(3, "/a/b.preset"); }, "LoadPreset(3, /a/b.preset)", true, false, 3},
        {[] { return new SavePresetRequest(3, "/a/c.preset"); }, "SavePreset(3, /a/c.preset)", true, false, 3},
        {[] { return new SetCurrentProgramRequest(3, 7); }, "SetCurrentProgram(3, 7)", false, false, 3},
        {[] { return new ComputeParameterTextFromNormalizedValueRequest(3, 2, 0.25); },
         "ComputeParameterTextFromNormalizedValue(3, 2, 0.25)", true, false, 3},
        {[] { return new ComputeParameterNormalizedValueFromTextRequest(3, 2, "12 dB"); },
         "ComputeParameterNormalizedValueFromText(3, 2, 12 dB)", true, false, 3},
        {[] { return new SetAudioInputBusActiveStateRequest(3, 1, true); }, "SetAudioInputBusActiveState(3, 1, true)",
         false, false, 3},
        {[] { return new ActivateAppGUIRequest(); }, "ActivateAppGUI(", false, false, -1},
        {[] { return new DeactivateAppGUIRequest(); }, "DeactivateAppGUI(", false, false, -1},
        {[] { return new SetIsComputerKeyboardNoteInputEnabledRequest(true); },
         "SetIsComputerKeyboardNoteInputEnabledRequest(true)", false, false, -1},
        {[] { return new ShutdownRequest(); }, "Shutdown(", false, false, -1},
        {[] { return new PingRequest(); }, "Ping", true, false, -1},
        {[] { return new SetWindowTitleRequest(3, "Bass"); }, "SetWindowTitle(3, Bass)", false, false, 3},
        {[] { return new UpdateTrackInfoRequest(3, "Drums", 0xff00ff, 4, "uuid-1"); },
         "UpdateTrackInfo(3, Drums, 16711935, 4, uuid-1)", false, false, 3},
        {[] { return new ReadyToRestartProcessingRequest(3); }, "ReadyToRestartProcessing(3)", true, false, 3},
        {[] { return new UnloadPluginRequest(3); }, "UnloadPlugin(3)", true, true, 3},
        {[] { return new UpdateHardwareChannelMappingRequest(3, 2, 5); }, "UpdateHardwareChannelMapping(2, 5)", false,
         false, 3},
        {[] { return new CreatedContextMenuRequest(3, menu()); }, "CreatedContextMenuRequest", false, false, 3},
        {[] { return new InvokeDebugActionPluginRequest(3, "simulate-audio-hang"); },
         "InvokeDebugAction(3, simulate-audio-hang)", false, false, 3},
    };
    return cases;
}

// Checks each row's flags and text, then writes the body, reads it into an empty request of the
// same type and compares both bytes and text, in both byte orders.
TEST(PluginHostRequestTest, EveryTypeReadsBackWhatItWroteWithItsTextAndFlags)
{
    ASSERT_EQ(requestCases().size(), 24u);
    for (std::size_t type = 0; type < requestCases().size(); ++type) {
        const RequestCase& entry = requestCases()[type];
        const SmartPtr<PluginHostRequest> request = entry.make();
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(request->getType(), static_cast<std::int32_t>(type));
        EXPECT_EQ(request->toString().toUtf8(), entry.text);
        EXPECT_EQ(request->expectsReply(), entry.expectsReply);
        EXPECT_EQ(request->destroysInstance(), entry.destroysInstance);
        EXPECT_TRUE(request->reservedFlag());
        // Instance 3 is the one used throughout the table. Host-wide rows hold -1 and must match
        // neither 3 nor 4.
        EXPECT_EQ(request->isForPluginInstance(3), entry.instanceId == 3);
        EXPECT_FALSE(request->isForPluginInstance(4));
        // All requests for an instance flush its state changes except type 0, the creation, and
        // type 19, ReadyToRestartProcessingRequest. These are table positions, so inserting a row
        // would shift them.
        EXPECT_EQ(request->flushesStateChangesAfterExecute(), entry.instanceId == 3 && type != 0 && type != 19);
        // A request that has been built but not sent has no id yet, which is shown as -1.
        EXPECT_EQ(request->getRequestId(), -1);
        for (const base::core::EndianMode order : BOTH_ORDERS) {
            const Bytes body = bodyOf(*request, order);
            const SmartPtr<PluginHostRequest> read = readAll(body, order, [&](base::core::InputStream& input) {
                // The factory gives an empty request of the wanted type, which readFields then
                // fills. This is how a receiver that knows only the type number rebuilds it.
                SmartPtr<PluginHostRequest> fresh = createPluginHostRequest(static_cast<std::int32_t>(type));
                fresh->readFields(input);
                return fresh;
            });
            EXPECT_EQ(bodyOf(*read, order), body);
            EXPECT_EQ(read->toString().toUtf8(), entry.text);
        }
    }
    // Types run from 0 to 23, so 24 is the first number past the end. Unknown types give a null
    // pointer and not an exception.
    EXPECT_FALSE(createPluginHostRequest(24));
    EXPECT_FALSE(createPluginHostRequest(-1));
}

TEST(PluginHostRequestTest, BodiesAreTheFieldsInWireOrder)
{
    const SmartPtr<PluginHostRequest> create = new CreatePluginInstanceRequest(2, 1, "ab", "", "s", nullptr);
    // Four bytes of instance id, one byte of API type, then three strings, each with a four-byte
    // length: "ab", an empty one that is only its length, and "s". The null last argument leaves
    // no trace in the body.
    const Bytes expected = {0, 0, 0, 2, 1, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 1, 's'};
    EXPECT_EQ(bodyOf(*create, base::core::EndianMode::BIG), expected);

    const SmartPtr<PluginHostRequest> bus = new SetAudioInputBusActiveStateRequest(2, 1, true);
    // Two four-byte integers, low byte first, and one byte for the bool, nine bytes in all.
    EXPECT_EQ(bodyOf(*bus, base::core::EndianMode::LITTLE), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// Position and size are optional on the wire. The reader must learn from the flags which integers
// are absent and keep its defaults for them.
TEST(PluginHostRequestTest, AnOpenGuiRequestWritesOnlyTheCoordinatesItKnows)
{
    OpenGUIRequest::Fields fields = guiFields();
    // Only the flags are cleared. The fields still hold -20, 30, 640 and 480, so writing them
    // regardless of the flags would be noticed.
    fields.hasPosition = false;
    fields.hasSize = false;
    const SmartPtr<OpenGUIRequest> request = new OpenGUIRequest(3, fields);
    const Bytes known = bodyOf(OpenGUIRequest(3, guiFields()), base::core::EndianMode::BIG);
    for (const base::core::EndianMode order : BOTH_ORDERS) {
        const Bytes body = bodyOf(*request, order);
        EXPECT_EQ(body.size(), known.size() - 16) << "two int32 fewer for each of position and size";
        const SmartPtr<OpenGUIRequest> read = readAll(body, order, [](base::core::InputStream& input) {
            SmartPtr<OpenGUIRequest> fresh = new OpenGUIRequest();
            fresh->readFields(input);
            return fresh;
        });
        // The reader's defaults are 0 for the position and -1 for the size. None of the values
        // left in the sender's fields may come through.
        EXPECT_EQ(read->getFields().x, 0);
        EXPECT_EQ(read->getFields().y, 0);
        EXPECT_EQ(read->getFields().width, -1);
        EXPECT_EQ(read->getFields().height, -1);
        // The last field still reads correctly, so leaving out the four integers did not shift
        // what follows them.
        EXPECT_EQ(read->getFields().displayHeight, 1080);
    }
}

TEST(PluginHostRequestTest, ShortAndMalformedBodiesEndInTheStreamsExceptions)
{
    // A bool byte that is neither 0 nor 1, a body cut short, and a menu whose count claims far more items than
    // follow, which must not size anything before the items are there.
    const Bytes shortBody = {0, 0, 0};
    // Instance id 3 followed by an item count of 2147483647 and no items at all.
    Bytes hugeMenu = {0, 0, 0, 3, 0x7f, 0xff, 0xff, 0xff};
    for (const auto& [type, body] : std::vector<std::pair<std::int32_t, Bytes>>{
             {SetIsComputerKeyboardNoteInputEnabledRequest::TYPE, Bytes{2}},
             {OpenGUIRequest::TYPE, shortBody},
             {CreatedContextMenuRequest::TYPE, hugeMenu},
             {CreatePluginInstanceRequest::TYPE, Bytes{0, 0, 0, 1, 0, 0x7f, 0xff, 0xff, 0xff}}}) {
        const SmartPtr<PluginHostRequest> request = createPluginHostRequest(type);
        base::core::MemoryInputStream input(body.data(), body.size());
        // Each body must end in an IOException. A crash, a huge allocation or a request filled
        // with partial values would not do.
        EXPECT_THROW(request->readFields(input), base::core::IOException) << type;
    }
}

/// Records what a proxy's builders send, without a host.
class RecordingProxy final : public PluginHostProxy {
public:
    RecordingProxy() : PluginHostProxy(nullptr) {}

    // Holds a counted reference to each request, so a test can inspect it after the builder that
    // made it has returned.
    std::vector<SmartPtr<PluginHostRequest>> sent;
    std::vector<std::int32_t> detached;
    // When set, sending throws as it does for a host that has died, and the request is not
    // recorded.
    bool failSending = false;

    std::int32_t getProcessId() override { return 0; }
    bool isInEngineProcess() override { return false; }
    void detachPluginInstance(std::int32_t instanceId) override { detached.push_back(instanceId); }
    SmartPtr<PluginAudioContext> createAudioContext(std::int32_t, const PluginIOState&) override { return nullptr; }
    void sendRequest(PluginHostRequest& request, const SmartPtr<PluginHostAsyncReplyHandler>&) override
    {
        if (failSending) {
            throw base::core::IOException("Plugin host died: gone");
        }
        sent.push_back(&request);
    }
};

// The limits hold for width and height alike, and one side outside them makes the whole size
// unknown.
TEST(PluginHostProxyBuilderTest, EditorSizesOutsideTenTo16000AreSentAsUnknown)
{
    const SmartPtr<RecordingProxy> proxy = new RecordingProxy();
    // The values sit right at the limits: 9 and 16001 are just outside, 10 and 16000 just inside.
    // For 9 x 100 both sides must arrive as -1, although 100 alone would be fine.
    const struct {
        std::int32_t width, height;
        bool kept;
    } sizes[] = {{9, 100, false}, {16001, 100, false}, {100, 9, false}, {10, 16000, true}, {16000, 10, true}};
    for (const auto& size : sizes) {
        proxy->openGui(1, 7, "T", true, 5, 6, 1.0, true, size.width, size.height, 0, 0, 100, 100);
        const auto& fields = static_cast<const OpenGUIRequest&>(*proxy->sent.back()).getFields();
        EXPECT_EQ(fields.hasSize, size.kept) << size.width << " x " << size.height;
        EXPECT_EQ(fields.width, size.kept ? size.width : -1);
        EXPECT_EQ(fields.height, size.kept ? size.height : -1);
        EXPECT_EQ(fields.x, 5) << "the position passes as it is";
    }
}

// The proxy numbers instances itself, with no answer from a host needed, so the ids can be checked
// against a proxy that only records.
TEST(PluginHostProxyBuilderTest, InstanceIdsStartAtOneAndDestroyDetachesFirst)
{
    const SmartPtr<RecordingProxy> proxy = new RecordingProxy();
    EXPECT_EQ(proxy->createPluginInstance(0, "a", {}, {}, nullptr, nullptr), 1);
    EXPECT_EQ(proxy->createPluginInstance(0, "a", {}, {}, nullptr, nullptr), 2);
    EXPECT_EQ(static_cast<const CreatePluginInstanceRequest&>(*proxy->sent[1]).getInstanceId(), 2);

    proxy->destroyPluginInstance(2);
    // Destroying does two things: it detaches the instance on the engine's side and sends the host
    // its request.
    EXPECT_EQ(proxy->detached, std::vector<std::int32_t>{2});
    EXPECT_EQ(proxy->sent.back()->toString().toUtf8(), "DestroyPluginInstance(2)");

    proxy->failSending = true;
    EXPECT_NO_THROW(proxy->shutdown()) << "a host that is gone needs no shutdown";
    // Only the shutdown swallows the failure. Other requests pass the exception on, so that the
    // caller learns the host is gone.
    EXPECT_THROW(proxy->ping(nullptr), base::core::IOException);
}

} // namespace
} // namespace pluginhost::test

/*
 * Tests how the MIDI APIs keep their lists of known ports, name endpoints, turn status codes into
 * text and hand over errors. Port updates are compared as plain identity tuples, split into what
 * an update removed and what it added. For CoreMIDI a change in the simulated service first has to
 * be delivered through the run loop, and only then does an update pick it up. The dummy API needs
 * no run loop, as its ports are names added and removed directly.
 */
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"

#include "base/core/Exception.h"
#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/run_loop/CFRunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine::MidiSystem::PortList;
using platform::SimulatedMidiService;

/// name, OS name, index, input: what identity means for one port.
using Identity = std::tuple<std::string, std::string, std::int32_t, bool>;

// Copies the ports into values that compare with ==, in list order, so the expectations also fix
// the order of the ports.
std::vector<Identity> identities(const PortList& ports)
{
    std::vector<Identity> result;
    for (const auto& port : ports) {
        result.emplace_back(port->getName().toUtf8(), port->getOsName().toUtf8(), port->getIndex(), port->isInput());
    }
    return result;
}

struct Update {
    std::vector<Identity> removed;
    std::vector<Identity> added;
};

// The two lists are filled by updatePorts. An update also changes the API's known ports, so a
// second call without a change in between returns two empty lists.
Update update(engine::MidiSystem::MidiApi& api)
{
    PortList removed;
    PortList added;
    api.updatePorts(removed, added);
    return {identities(removed), identities(added)};
}

class CoreMidiApiTest : public ::testing::Test {
protected:
    void SetUp() override { mApi.initialize(); }
    // The simulated service is shared through static functions, so its endpoints and scheduled
    // failures would otherwise carry over into the next test.
    void TearDown() override { SimulatedMidiService::reset(); }

    /// Delivers the notifications queued so far.
    static void deliver()
    {
        // With a timeout of zero and a return after each handled source, one run delivers one
        // notification without waiting. The loop ends at the first run that handles nothing.
        while (platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true) ==
               platform::kCFRunLoopRunHandledSource) {
        }
    }

    Update deliverAndUpdate()
    {
        deliver();
        return update(mApi);
    }

    engine::MidiSystem::CoreMidiApi mApi;
};

TEST_F(CoreMidiApiTest, EqualNamesAreNumberedAndANewcomerTakesTheLowestFreeNumber)
{
    // Numbers are counted separately for inputs and outputs: the second source becomes "Keys #2",
    // while the destination of the same name is again number 1.
    const auto first = SimulatedMidiService::addSource("Keys");
    SimulatedMidiService::addSource("Keys");
    SimulatedMidiService::addDestination("Keys");
    Update merged = deliverAndUpdate();
    EXPECT_TRUE(merged.removed.empty());
    EXPECT_EQ(merged.added, (std::vector<Identity>{{"Keys", "Keys", 1, true},
                                                   {"Keys #2", "Keys", 2, true},
                                                   {"Keys", "Keys", 1, false}}));

    SimulatedMidiService::remove(first);
    deliver();
    // Delivering a removal only marks the port. It stays in the known list until the next update
    // takes it out.
    const std::vector<bool> marked = {mApi.getKnownInputPorts()[0]->isRemoved(),
                                      mApi.getKnownInputPorts()[1]->isRemoved(),
                                      mApi.getKnownOutputPorts()[0]->isRemoved()};
    EXPECT_EQ(marked, (std::vector<bool>{true, false, false})) << "the removal names a source";
    // The newcomer gets number 1, which the removed source gave up, and "Keys #2" keeps its
    // number. The same identity is therefore both removed and added in one update, and the new
    // port stands last in the list.
    SimulatedMidiService::addSource("Keys");
    merged = deliverAndUpdate();
    EXPECT_EQ(merged.removed, (std::vector<Identity>{{"Keys", "Keys", 1, true}}));
    EXPECT_EQ(merged.added, (std::vector<Identity>{{"Keys", "Keys", 1, true}}));
    EXPECT_EQ(identities(mApi.getKnownInputPorts()),
              (std::vector<Identity>{{"Keys #2", "Keys", 2, true}, {"Keys", "Keys", 1, true}}));

    merged = deliverAndUpdate();
    EXPECT_TRUE(merged.removed.empty() && merged.added.empty()) << "no notification, no scan";
}

TEST_F(CoreMidiApiTest, EndpointNamesFallBackFromDisplayNameToNameToUnknown)
{
    const auto source = SimulatedMidiService::addSource("Keys");
    struct Case {
        int failures;
        std::string name;
    };
    // The count says how many property reads fail in a row. With 1 the display name fails and the
    // plain name still gives "Keys"; with 2 both fail and the text is built from the endpoint's
    // number.
    const Case cases[] = {{0, "Keys"}, {1, "Keys"}, {2, "Unknown " + std::to_string(source)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        SimulatedMidiService::failNextCalls(SimulatedMidiService::Call::OBJECT_GET_STRING_PROPERTY,
                                            platform::kMIDIUnknownProperty, c.failures);
        EXPECT_EQ(engine::MidiSystem::getEndpointName(source).toUtf8(), c.name);
    }
    // These two bytes are not valid UTF-8, so the name cannot be used and the fallback applies
    // although no read was made to fail.
    SimulatedMidiService::rename(source, "\xFF\xFE");
    EXPECT_EQ(engine::MidiSystem::getEndpointName(source).toUtf8(), "Unknown " + std::to_string(source));
}

TEST_F(CoreMidiApiTest, AFailedClientIsFatal)
{
    SimulatedMidiService::failNextCalls(SimulatedMidiService::Call::CLIENT_CREATE, platform::kMIDIServerStartErr);
    // A second API object is needed because the fixture's own client was already created in SetUp,
    // before the failure was scheduled.
    engine::MidiSystem::CoreMidiApi api;
    try {
        api.initialize();
        FAIL() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Fatal error: could not create CoreMIDI client: server start error");
    }
}

TEST(DummyMidiApiTest, PortsAreNamesComparedByName)
{
    engine::MidiSystem::DummyMidiApi api;
    EXPECT_TRUE(update(api).added.empty()) << "nothing changed yet";
    api.addPortName(true, "Keys");
    api.addPortName(true, "Keys");
    api.addPortName(false, "Keys");
    Update merged = update(api);
    // Equal names in one direction count as a single port here, with no "#2" as in CoreMIDI. The
    // output of the same name is still a port of its own.
    EXPECT_EQ(merged.added, (std::vector<Identity>{{"Keys", "Keys", 1, true}, {"Keys", "Keys", 1, false}}));

    // A port marked removed goes even though the scan lists its equal, which is then identified anew.
    api.getKnownInputPorts()[0]->markRemoved();
    api.addPortName(true, "Pads");
    merged = update(api);
    EXPECT_EQ(merged.removed, (std::vector<Identity>{{"Keys", "Keys", 1, true}}));
    EXPECT_EQ(merged.added, (std::vector<Identity>{{"Keys", "Keys", 1, true}, {"Pads", "Pads", 1, true}}));

    // Only the output name is taken away, so the input called "Keys" must not show up among the
    // removed ports.
    api.removePortName(false, "Keys");
    merged = update(api);
    EXPECT_EQ(merged.removed, (std::vector<Identity>{{"Keys", "Keys", 1, false}}));
    EXPECT_TRUE(merged.added.empty());
}

TEST(MidiApiTest, StatusTexts)
{
    // Codes with a known meaning get words. Others, such as -10829 and -10845 just outside the
    // named ones or 0, fall back to the number itself.
    const std::pair<platform::OSStatus, const char*> cases[] = {
        {-10830, "invalid client"},    {-10833, "no connection"},      {-10837, "no current setup"},
        {-10841, "wrong thread"},      {-10844, "not permitted"},      {-10829, "error code -10829"},
        {-10845, "error code -10845"}, {0, "error code 0"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(engine::MidiSystem::getCoreMidiErrorText(status).toUtf8(), text);
    }
}

TEST(MidiApiTest, ErrorsAreTakenOnceInOrder)
{
    engine::MidiSystem::DummyMidiApi api;
    api.reportError("Keys", true, "first");
    api.reportError("Synth", false, "second");
    // Taking the errors moves them out in the order they were reported, which is why the second
    // call at the end finds none.
    const auto errors = api.takeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]->getPortName().toUtf8() + errors[0]->getMessage().toUtf8(), "Keysfirst");
    EXPECT_TRUE(errors[0]->isInput());
    EXPECT_FALSE(errors[1]->isInput());
    EXPECT_TRUE(api.takeErrors().empty());
}

} // namespace

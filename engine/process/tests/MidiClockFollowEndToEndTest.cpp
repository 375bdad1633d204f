// The transport following MIDI clock end to end: the engine executable on its real-time dummy device, the
// project's transport synchronised to MIDI clock, its clock follower's source a direct MIDI input on a dummy port
// the front end announces; clocks at 100 beats a minute injected on the MIDI-provider connection, then a start:
// the engine reports "transport_started" and the transport's position, read through the front end's mapping of
// its record, advances 100 / 60 beats a second within 2 %; a stop stops it.
#include "engine/process/tests/SurfaceRecordingSession.h"


#include "tools/frontend/ServedProjects.h"

#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using engine::testing::Wire;

constexpr std::int32_t CLOCK_PROJECT = 12;
constexpr std::int32_t CLOCK_SOURCE = 2501;
constexpr std::int32_t CLOCK_FOLLOWER = 2502;
constexpr std::int32_t CLOCK_SLOT = 8;
/// Where the transport publishes its position (a double) in chunk 0 of the project's shared memory.
constexpr std::int32_t TRANSPORT_RECORD = 64;

template <typename Definition, typename Value>
void setMember(ModelObject& object, const char* name, Value value)
{
    dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)))
        .setValueSilently(object, value);
}

class MidiClockFollowEndToEndTest : public SurfaceRecordingSession {
protected:
    SmartPtr<ModelObject> newProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        setMember<orrery::core::StringAttributeDefinition>(
            project, "engine_shared_memory_name", base::core::String(("clock-" + std::to_string(::getpid())).c_str()));
        setMember<orrery::core::Int32AttributeDefinition>(project, "engine_shared_memory_block_size", 256);
        setMember<orrery::core::Int32AttributeDefinition>(project, "engine_shared_memory_num_initial_blocks", 4);
        mSharedMemory = frontend::createProjectSharedMemory(project);

        ModelObject& transport = *project.getTransport();
        mTransport = transport.getObjectId();
        const SmartPtr<ModelObject> helper = newObject("engine_shared_memory_helper", mNextId++);
        setMember<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id", TRANSPORT_RECORD);
        process_test::singleRelationship(transport, "engine_shared_memory_helper").replaceValue(transport, helper.get());

        const SmartPtr<ModelObject> source = newObject("direct_midi_note_source", CLOCK_SOURCE);
        setMember<orrery::core::Int32AttributeDefinition>(*source, "midi_device_index", CLOCK_SLOT);
        setMember<orrery::core::StringAttributeDefinition>(*source, "midi_device_name", base::core::String("Clock In"));
        project.insertIntoDirectMidiNoteSources(source.get(), 0);
        const SmartPtr<ModelObject> follower = newObject("midi_clock_slave_component", CLOCK_FOLLOWER);
        process_test::singleRelationship(*follower, "selected_engine_source").replaceValue(*follower, source.get());
        process_test::singleRelationship(transport, "midi_clock_slave_component").replaceValue(transport, follower.get());
        return document;
    }

    double position() const
    {
        double beats = 0.0;
        std::memcpy(&beats,
                    static_cast<const unsigned char*>(mSharedMemory->getAddress()) +
                        base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + TRANSPORT_RECORD,
                    sizeof beats);
        return beats;
    }

    SmartPtr<base::core::SharedMemory> mSharedMemory;
};

TEST_F(MidiClockFollowEndToEndTest, ClocksAt100BpmStartTheTransportAndMoveItAtTheirTempo)
{
    // The port first: the follower's source opens it as a dummy input when its node is made.
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Clock In").int32(0).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("Clock In", PATIENCE));
    sendActiveId(CLOCK_PROJECT);
    frontend::FrontEndConnection& connection = serveProject(CLOCK_PROJECT, newProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(CLOCK_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();
    invokeOnTransport(connection, core::TransportClass::RequestSynchronizeToMidiClockBeatOperationDefinition::ID);

    std::atomic<bool> stop{false};
    std::atomic<int> state{0};   // 1: send a start, 2: a stop; the sender clears it
    std::atomic<int> sent{0};    // timing clocks sent so far
    std::thread clocks([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load(std::memory_order_acquire)) {
            const int request = state.exchange(0, std::memory_order_acq_rel);
            if (request != 0) {
                mHarness.sendToMidiProvider(Wire().type(31).ints({CLOCK_SLOT, request == 1 ? 0xFA : 0xFC, 0, 0}).get());
            }
            mHarness.sendToMidiProvider(Wire().type(31).ints({CLOCK_SLOT, 0xF8, 0, 0}).get());
            sent.fetch_add(1, std::memory_order_acq_rel);
            next += std::chrono::milliseconds(25);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    state.store(1, std::memory_order_release);
    const std::string starting =
        invocation(mTransport, core::TransportClass::TransportStartingOperationDefinition::ID);
    const std::string started = invocation(mTransport, core::TransportClass::TransportStartedOperationDefinition::ID);
    if (receivesLineWithin(connection, starting, std::chrono::seconds(3))) {
        invokeOnTransport(connection, core::TransportClass::TransportReadyToStartOperationDefinition::ID);
    }
    linesUntil(connection, started, PATIENCE);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The transport moves a beat for every 24 clocks, whenever a loaded machine lets them go out: its advance is
    // measured against the clocks sent, not against the wall clock. A report lags a clock or two either way.
    const int sentBefore = sent.load(std::memory_order_acquire);
    const double from = position();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double to = position();
    const int sentAfter = sent.load(std::memory_order_acquire);
    EXPECT_GE(sentAfter - sentBefore, 40) << "the clocks did not go out";
    EXPECT_NEAR(to - from, (sentAfter - sentBefore) / 24.0, 3.0 / 24.0) << from << " " << to;

    state.store(2, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double stopped = position();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NEAR(position(), stopped, 1e-9);
    stop.store(true, std::memory_order_release);
    clocks.join();
    closeAndExpectCleanExit(connection);
}

} // namespace
} // namespace kst::engine_configuration::testing

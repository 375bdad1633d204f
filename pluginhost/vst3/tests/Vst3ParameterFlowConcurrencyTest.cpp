// MIDI controllers converted on an audio thread, block after block, while the main thread idles and hands the
// mirrored values to the edit controller: the controller ends with each parameter's last value. Run under TSan.
#include "pluginhost/PluginRecords.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

constexpr int BLOCKS = 100000;
constexpr int PARAMETERS = 4;

std::uint8_t valueOf(int block, int parameter)
{
    return static_cast<std::uint8_t>((block + parameter * 31) % 128);
}

using Vst3ParameterFlowConcurrencyTest = Vst3Fixture;

TEST_F(Vst3ParameterFlowConcurrencyTest, theControllerEndsWithEachParametersLastValue)
{
    SmartPtr<Vst3PluginInstance> made =
        withList("param count=5\nparam 1=1001 0 0 0 A\nparam 2=1002 0 0 0 B\nparam 3=1003 0 0 0 C\n"
                 "param 4=1004 0 0 0 D\nmidi=0 0 1 1001,0 0 2 1002,0 0 3 1003,0 0 4 1004");
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Vst3EventList* events = new Vst3EventList(8);
        for (int block = 0; block < BLOCKS; ++block) {
            for (int parameter = 0; parameter < PARAMETERS; ++parameter) {
                PluginMidiEvent record{};
                record.kind = PluginMidiEvent::MIDI_MESSAGE;
                record.sampleOffset = static_cast<std::int16_t>(parameter);
                record.data[0] = 0xB0;
                record.data[1] = static_cast<std::uint8_t>(parameter + 1);
                record.data[2] = valueOf(block, parameter);
                made->convertInputEvent(record, *events);
            }
            made->commitMirroredValues();
            made->getInputParameterChanges().clear();
            events->clear();
        }
        events->release();
        done.store(true);
    });
    while (!done.load()) {
        made->idle();
    }
    audio.join();
    // What the audio thread kept while the last batch waited is published now that no one else writes.
    made->idle();
    made->commitMirroredValues();
    made->idle();
    Steinberg::Vst::IEditController* controller = made->getController();
    for (int parameter = 0; parameter < PARAMETERS; ++parameter) {
        const double last = static_cast<float>(valueOf(BLOCKS - 1, parameter) / 127.0);
        EXPECT_EQ(controller->getParamNormalized(static_cast<Steinberg::Vst::ParamID>(1001 + parameter)), last)
            << parameter;
    }
}

} // namespace
} // namespace pluginhost::test

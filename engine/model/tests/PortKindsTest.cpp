// The kind that each port class answers for the processor description: constants for the event and value ports,
// the channel count for the signal ports, the payload size and value flag for a program's event ports, and no
// port where a code would be out of its field; an atom's description lists its ports' kinds in order.
#include "engine/model/core/Atom.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/QuenchEventPort.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/node/ProcessorDescription.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::ChannelCount;

// Creates port objects from the schema by class name, sets the attributes that matter and compares
// the kind code each one answers with a table. The first two tests ask a port directly; the last
// fills an atom with ports and reads the codes back from its processor description, which shows
// that the lists keep the ports' order. NONE is the code expected where a class or a value has no
// port kind.
constexpr std::int32_t NONE = 30;

SmartPtr<core::Port> newPort(const std::string& qualifiedName)
{
    // An object that is no Port makes the cast null and the returned pointer empty. The result is
    // a second SmartPtr made from the raw pointer, so the reference count has to live in the
    // object for it to outlast the local one.
    SmartPtr<orrery::core::ModelObject> object(
        schemaModel().getClass(base::core::String(qualifiedName.c_str()))->newInstance());
    object->initializeProperties();
    return SmartPtr<core::Port>(dynamic_cast<core::Port*>(object.get()));
}

SmartPtr<core::Port> newPortWithChannels(const char* className, const orrery::core::EnumValue* count)
{
    SmartPtr<core::Port> port = newPort(std::string("kestrel_core.") + className);
    // Finds the attribute definition through the port's own class, so one helper serves
    // audio_port, double_audio_port and continuous_parameter_port.
    core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
        .setValueFromClient(*port, count);
    return port;
}

TEST(PortKindsTest, EachPortClassAnswersItsKindAndSignalPortsTheirChannelCounts)
{
    const struct {
        const char* className;
        std::int32_t kind;
    } fixed[] = {
        {"trigger_port", 8}, {"decimal_port", 9}, {"midi_port", 11}, {"note_port", 12},
        {"note_trigger_port", 14}, {"wavetable_port", 24}, {"integer_port", 25}, {"indexed_port", 25},
        {"boolean_port", 26}, {"biquad_port", 27}, {"sound_port", 28}, {"boolean_per_display_port", NONE},
        {"integer_per_display_port", NONE}, {"float_array_port", NONE},
    };
    for (const auto& row : fixed) {
        const SmartPtr<core::Port> port = newPort(std::string("kestrel_core.") + row.className);
        ASSERT_TRUE(port) << row.className;
        EXPECT_EQ(port->getPortKindCode(), row.kind) << row.className;
    }

    // Audio and parameter ports by their channel count; a double-precision port is one 64-bit channel whatever
    // its count says.
    const struct {
        const orrery::core::EnumValue* count;
        // Several counts share a code: PARENT answers like STEREO, and SCALAR like MONO.
        // SURROUND_5_1 has no kind although the larger OCTA does, so a larger count does not imply
        // a larger code.
        std::int32_t signalKind;
    } counts[] = {
        {&ChannelCount::PARENT, 1}, {&ChannelCount::SCALAR, 0}, {&ChannelCount::MONO, 0},
        {&ChannelCount::STEREO, 1}, {&ChannelCount::QUAD, 2}, {&ChannelCount::SURROUND_5_1, NONE},
        {&ChannelCount::OCTA, 3},
    };
    for (const auto& row : counts) {
        const std::string name = row.count->getName().toUtf8();
        EXPECT_EQ(newPortWithChannels("audio_port", row.count)->getPortKindCode(), row.signalKind) << name;
        EXPECT_EQ(newPortWithChannels("continuous_parameter_port", row.count)->getPortKindCode(), row.signalKind)
            << name;
        EXPECT_EQ(newPortWithChannels("double_audio_port", row.count)->getPortKindCode(), 4) << name;
    }
    // Raw ordinals that match no listed count: one below zero, then 7, which follows the seven
    // counts when they are numbered from 0, and one far beyond.
    for (const std::int32_t ordinal : {-1, 7, 1000}) {
        EXPECT_EQ(core::SignalPort::kindOfChannelCount(ordinal), NONE) << ordinal;
    }
}

TEST(PortKindsTest, AProgramsEventPortAnswersItsPayloadSizeAndValueFlagWithinTheirFields)
{
    const struct {
        std::int32_t size;
        bool valuePort;
        // In range, the code is the size in the low fifteen bits plus 0x8000, with 0x10000 added
        // for a value port: 12 gives 0x800C, or 0x1800C with the flag, and 0x7FFF with the flag
        // gives 0x1FFFF. Size 0 is valid and gives 0x8000.
        std::int32_t kind;
    } rows[] = {
        {12, true, 0x1800C}, {12, false, 0x800C}, {0, false, 0x8000}, {0x7FFF, true, 0x1FFFF},
        // Beyond the size field the code would read as another size or as a value port.
        {0x8000, false, NONE}, {0x10000, false, NONE}, {-1, true, NONE},
    };
    for (const auto& row : rows) {
        SmartPtr<core::Port> port = newPort("kestrel_core.quench_event_port");
        auto& quench = dynamic_cast<core::QuenchEventPort&>(*port);
        quench.setEventDataSize(row.size);
        quench.setIsValuePort(row.valuePort);
        EXPECT_EQ(quench.getPortKindCode(), row.kind) << row.size << (row.valuePort ? " value" : "");
    }
}

TEST(PortKindsTest, AnEnvelopesDescriptionListsItsPortsKindsInOrder)
{
    SmartPtr<orrery::core::ModelObject> object(
        schemaModel().getClass(base::core::String("kestrel_common_atoms.ahdsr_atom"))->newInstance());
    object->initializeProperties();
    auto& atom = dynamic_cast<core::Atom&>(*object);
    atom.insertIntoInPorts(newPort("kestrel_core.note_trigger_port").get(), 0);
    // Appends at the current count, which runs from 1 to 8, so the note trigger port stays first.
    for (int input = 0; input < 8; ++input) {
        atom.insertIntoInPorts(newPortWithChannels("audio_port", &ChannelCount::MONO).get(), atom.getInPortsCount());
    }
    atom.insertIntoOutPorts(newPortWithChannels("audio_port", &ChannelCount::MONO).get(), 0);
    atom.insertIntoOutPorts(newPort("kestrel_core.boolean_port").get(), 1);

    const std::unique_ptr<core::ProcessorDescription> description(atom.makeProcessorDescription());
    const auto kinds = [](const core::PortKinds& list) {
        return std::vector<std::int32_t>(list.data(), list.data() + list.size());
    };
    // The 14 is the note trigger port and the eight zeros are the mono inputs; below, 0 is the
    // mono output and 26 the boolean one.
    EXPECT_THAT(kinds(description->inportKinds), ::testing::ElementsAre(14, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_THAT(kinds(description->outportKinds), ::testing::ElementsAre(0, 26));
}

} // namespace
} // namespace kst::model_test

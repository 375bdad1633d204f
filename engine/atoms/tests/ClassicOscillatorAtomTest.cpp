// The classic oscillator's record: the processor it names, built from a document atom's ports as its node builds
// it, and two documents loaded alike that render alike.
#include "engine/atoms/SurgeClassicOscillatorAtom.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/ClassicOscillatorRig.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SignalPort.h"
#include "engine/node/AtomNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kst::common_atoms::tests {
namespace {

using base::core::SmartPtr;

using test::newObject;

SmartPtr<core::Port> newPort(const char* className, const orrery::core::EnumValue* channels = nullptr)
{
    SmartPtr<core::Port> port(dynamic_cast<core::Port*>(newObject(className).get()));
    if (channels != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, channels);
    }
    return port;
}

/// The atom as a document holds it: seven mono signals, the voice count, the reset trigger, a stereo output.
SmartPtr<SurgeClassicOscillatorAtom> newOscillatorAtom()
{
    SmartPtr<SurgeClassicOscillatorAtom> atom(dynamic_cast<SurgeClassicOscillatorAtom*>(
        newObject("kestrel_common_atoms.surge_classic_oscillator_atom").get()));
    for (int k = 0; k < 7; ++k) {
        atom->insertIntoInPorts(newPort("kestrel_core.audio_port", &core::ChannelCount::MONO).get(),
                                atom->getInPortsCount());
    }
    atom->insertIntoInPorts(newPort("kestrel_core.integer_port").get(), atom->getInPortsCount());
    atom->insertIntoInPorts(newPort("kestrel_core.trigger_port").get(), atom->getInPortsCount());
    atom->insertIntoOutPorts(newPort("kestrel_core.audio_port", &core::ChannelCount::STEREO).get(), 0);
    return atom;
}

/// Loads the document's atom as a fresh engine process would (the shared generator at its start-up seed), builds
/// its processor as the node does and renders blocks of it.
std::vector<float> loadAndRender(std::uint32_t blocks)
{
    engine::tests::ProcessorHarness harness({48000.0, 128, 0});
    platform::srand(1);
    const SmartPtr<SurgeClassicOscillatorAtom> atom = newOscillatorAtom();
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    EXPECT_EQ(processors->size(), 1u);
    engine::Processor& processor = *processors->front();
    processor.connectInport(SurgeClassicOscillatorAtomProcessor::PITCH_INPORT, &harness.addConstantSource({57.0f}));
    processor.refreshProcessFunc();
    const engine::tests::Recording& output = harness.record(*processor.getOutport(0), 2);
    harness.run(processor, std::uint64_t{128} * blocks);
    return output.samples;
}

TEST(ClassicOscillatorAtomTest, TheRecordNamesItsProcessorWhichTheDocumentsPortsShape)
{
    const SmartPtr<SurgeClassicOscillatorAtom> atom = newOscillatorAtom();
    const auto& creator = engine::ProcessorCreatorSingleton<SurgeClassicOscillatorAtomProcessor>::instance();
    EXPECT_EQ(atom->getProcessorCreator(), &creator);
    EXPECT_STREQ(creator.getTypeName(), "N3kst12common_atoms35SurgeClassicOscillatorAtomProcessorE");
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const engine::ProcessorPortLayout layout = description->portLayout();
    EXPECT_EQ(layout.inportCodes, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 25, 8}));
    EXPECT_EQ(layout.outportCodes, (std::vector<std::int32_t>{1}));
}

TEST(ClassicOscillatorAtomTest, TwoEnginesLoadingTheSameDocumentRenderIdenticalBlocks)
{
    const std::vector<float> first = loadAndRender(16);
    EXPECT_EQ(loadAndRender(16), first);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.1f);
}

// A device that leaves the voice count and the resets unconnected (the module connects them to nothing) still
// hears the oscillator: its node once chose no process function while those inports had no source.
TEST(ClassicOscillatorAtomTest, ItsNodeRunsWithTheVoiceCountAndTheResetsUnconnected)
{
    engine::tests::ProcessorHarness harness({48000.0, 128, 0});
    const SmartPtr<SurgeClassicOscillatorAtom> atom = newOscillatorAtom();
    core::AtomNode node(atom.get());
    node.refresh();
    node.connectInport(SurgeClassicOscillatorAtomProcessor::PITCH_INPORT, &harness.addConstantSource({57.0f}));
    for (const std::uint32_t inport : {SurgeClassicOscillatorAtomProcessor::VOICE_COUNT_INPORT,
                                       SurgeClassicOscillatorAtomProcessor::RESET_INPORT}) {
        node.connectInport(inport, nullptr);
    }
    node.refreshProcessFunc();
    ASSERT_FALSE(node.getProcessFunc().isNull());
    const engine::tests::Recording& output = harness.record(*node.getOutport(0), 2);
    harness.run(std::uint64_t{128} * 8, [&](const engine::Context& context) { node.getProcessFunc()(&context); });
    EXPECT_GT(*std::max_element(output.samples.begin(), output.samples.end()), 0.1f);
    EXPECT_EQ(node.getProcessors().front()->getNumInports(), SurgeClassicOscillatorAtomProcessor::INPORT_COUNT);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms::tests

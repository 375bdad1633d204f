// The atoms that only hold ports, one table over the six concrete classes: their descriptors and hand-written
// classes, the type names of their processors, one processor per allocated voice when effectively polyphonic, and
// processors that offer their layout's ports, process nothing (an audio outport stays the constant zero, an event
// outport empty), are ready as the base's rule says, and leak nothing when building their ports throws.
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/PortHolderAtomProcessors.h"
#include "engine/model/core/PortHolderAtoms.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;

// Builds a table with one row per atom class and runs the same steps over the whole table in each
// test. A row carries hand-written names beside what the compiler and the creator singleton
// report, and the first test compares the two sides. Processors come either from an atom, by way
// of its description, or straight from the row's creator with a layout of port codes. The last two
// tests declare their engine before any processor, so it is destroyed after them.
constexpr std::int32_t STEREO_AUDIO = 1;
constexpr std::int32_t NOTES = 12;
constexpr std::int32_t NO_PORT = 24;

// Rows for different atom and processor types fit one vector because the types survive only as
// strings, a creator base pointer and a captureless function.
struct Holder {
    const char* className;
    std::string demangled;
    std::string typeName;
    const char* typeidName;
    const engine::ProcessorCreatorSingletonBase* creator;
    bool (*isRecord)(const orrery::core::ModelObject&);
};

template <typename Atom, typename P>
Holder holder(const char* className, const char* processorName, const char* typeName)
{
    return {className,
            std::string("kst::core::") + processorName,
            typeName,
            typeid(P).name(),
            &engine::ProcessorCreatorSingleton<P>::instance(),
            [](const orrery::core::ModelObject& object) { return dynamic_cast<const Atom*>(&object) != nullptr; }};
}

const std::vector<Holder>& holders()
{
    // Built on the first call and kept, so the returned reference stays valid for every loop. The
    // mangled names follow the Itanium scheme: N and E enclose a nested name and each part follows
    // its length, so AudioSourceAtomProcessor, with 24 letters, comes after 3kst and 4core as
    // 24AudioSourceAtomProcessor. A renamed class needs a new count too.
    static const std::vector<Holder> rows{
        holder<core::AudioSourceAtom, core::AudioSourceAtomProcessor>(
            "audio_source_atom", "AudioSourceAtomProcessor", "N3kst4core24AudioSourceAtomProcessorE"),
        holder<core::NoteSourceAtom, core::NoteSourceAtomProcessor>(
            "note_source_atom", "NoteSourceAtomProcessor", "N3kst4core23NoteSourceAtomProcessorE"),
        holder<core::AudioDestinationAtom, core::AudioDestinationAtomProcessor>(
            "audio_destination_atom", "AudioDestinationAtomProcessor", "N3kst4core29AudioDestinationAtomProcessorE"),
        holder<core::NoteDestinationAtom, core::NoteDestinationAtomProcessor>(
            "note_destination_atom", "NoteDestinationAtomProcessor", "N3kst4core28NoteDestinationAtomProcessorE"),
        holder<core::DeviceInputProxyAtom, core::DeviceInputProxyAtomProcessor>(
            "device_input_proxy_atom", "DeviceInputProxyAtomProcessor", "N3kst4core29DeviceInputProxyAtomProcessorE"),
        holder<core::DeviceOutputProxyAtom, core::DeviceOutputProxyAtomProcessor>(
            "device_output_proxy_atom", "DeviceOutputProxyAtomProcessor",
            "N3kst4core30DeviceOutputProxyAtomProcessorE"),
    };
    return rows;
}

/// The type name as c++filt writes it.
std::string demangled(const std::string& typeName)
{
    // The -t option makes c++filt decode bare type names; these lack the _Z prefix of a symbol and
    // would otherwise come back unchanged.
    const std::string command = "c++filt -t " + typeName;
    // pclose runs when the pointer leaves scope, and unique_ptr skips it for a null pipe. If popen
    // fails, the read loop never runs and the text stays empty, so the caller's comparison fails
    // without a crash.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string text;
    std::array<char, 256> chunk{};
    while (pipe != nullptr && fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
        text += chunk.data();
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

TEST(PortHolderAtomsTest, AbstractBasesRefuseInstancesAndEachClassNamesItsProcessor)
{
    for (const char* abstractName : {"source_or_destination_atom", "source_atom", "destination_atom"}) {
        EXPECT_TRUE(schemaModel().getClass(base::core::String("kestrel_core.") + abstractName)->isAbstract())
            << abstractName;
    }
    for (const Holder& row : holders()) {
        SCOPED_TRACE(row.className);
        const orrery::core::ClassDefinition* type = schemaModel().getClass(base::core::String("kestrel_core.") +
                                                                           row.className);
        ASSERT_FALSE(type->isAbstract());
        const auto atom = newBareCoreObject<core::Atom>(schemaModel(), row.className, 1);
        ASSERT_TRUE(row.isRecord(*atom));
        EXPECT_EQ(atom->getProcessorCreator(), row.creator);
        EXPECT_EQ(row.creator->getTypeName(), row.typeName);
        EXPECT_EQ(row.typeidName, row.typeName);
        EXPECT_EQ(demangled(row.typeName), row.demangled);
    }
}

TEST(PortHolderAtomsTest, EachVoiceOfAnEffectivelyPolyphonicAtomInADeviceGetsAProcessor)
{
    const auto contents = newBareCoreObject<core::DeviceContents>(schemaModel(), "device_contents", 2);
    contents->setAllocatedVoices(8);
    const struct {
        const char* name;
        bool inDevice;
        bool polyphonic;
        // The count is the eight allocated voices only when both flags are true; with either one
        // false it is 1.
        std::size_t processors;
    } cases[] = {
        {"polyphonic in a device", true, true, 8},
        {"monophonic in a device", true, false, 1},
        {"polyphonic outside a device", false, true, 1},
    };
    for (const Holder& row : holders()) {
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(row.className) + ", " + test.name);
            const auto atom = newBareCoreObject<core::Atom>(schemaModel(), row.className, 3);
            const auto settings = newBareCoreObject<core::ComponentSettings>(schemaModel(), "component_settings", 4);
            settings->setIsEffectivelyPolyphonic(test.polyphonic);
            atom->setSettings(settings.get());
            if (test.inDevice) {
                contents->insertIntoChildComponents(atom.get(), 0);
            }
            const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
            const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
            EXPECT_EQ(processors->size(), test.processors);
            for (engine::Processor* processor : *processors) {
                // Dereferencing inside typeid yields the dynamic type, so this checks the class
                // really built and not the Processor base.
                EXPECT_STREQ(typeid(*processor).name(), row.typeName.c_str());
            }
            // Empties the shared contents for the next case; otherwise the inserted atoms, which
            // all carry id 3, would pile up in it.
            contents->removeAllChildComponents();
        }
    }
}

TEST(PortHolderAtomsTest, ProcessorsOfferTheirPortsProcessNothingAndFollowTheReadinessRule)
{
    const engine::tests::TestEngine engine(64, 48000.0);
    engine::Context context;
    context.blockFrames = 64;
    engine::ProcessorPortLayout layout;
    // Notes come first among the inports but second among the outports, so index port on one side
    // has the same kind as index 1 - port on the other.
    layout.inportCodes = {NOTES, STEREO_AUDIO};
    layout.outportCodes = {STEREO_AUDIO, NOTES};
    for (const Holder& row : holders()) {
        SCOPED_TRACE(row.className);
        const std::unique_ptr<engine::Processor> processor(row.creator->create(layout));
        ASSERT_EQ(processor->getNumInports(), 2u);
        ASSERT_EQ(processor->getNumOutports(), 2u);
        EXPECT_FALSE(processor->areInportsReady()) << "the note inport must be connected";

        // Its outports feed another holder's inports as a source's feed a destination's.
        const std::unique_ptr<engine::Processor> reader(row.creator->create(layout));
        // Inport 0 takes outport 1, both notes, and inport 1 takes outport 0, both stereo audio.
        // The reader is declared after the processor, so it is destroyed first, while the outports
        // it is connected to still exist.
        for (std::uint32_t port = 0; port < 2; ++port) {
            reader->connectInport(port, processor->getOutport(1 - port));
        }
        EXPECT_TRUE(reader->areInportsReady()) << "connecting made it ready";
        const engine::ProcessableAndProcessFunc chosen = processor->chooseProcessFunc(nullptr);
        ASSERT_FALSE(chosen.isNull());
        for (int block = 0; block < 3; ++block) {
            chosen(&context);
            // Read at the far end of the connection, where a consumer sees it. The static_cast has
            // no runtime check and relies on the layout placing audio at inport 1 and notes at
            // inport 0.
            const auto* audio = static_cast<const engine::AudioInport*>(reader->getInport(1))->getBuffer();
            ASSERT_NE(audio, nullptr);
            EXPECT_TRUE(audio->isConstant());
            // A constant buffer could still hold another value, so samples are checked besides the
            // flag.
            EXPECT_EQ(audio->getSamples()[0], 0.0f);
            EXPECT_EQ(audio->getSamples()[1], 0.0f);
            const auto* notes = static_cast<const engine::EventInport*>(reader->getInport(0))->getBuffer();
            ASSERT_NE(notes, nullptr);
            EXPECT_EQ(notes->getCount(), 0u);
        }
        EXPECT_EQ(processor->chooseProcessFunc(nullptr), chosen) << "one function whatever the state";

        // With no inports there is nothing left to connect, so it is ready at once, unlike the
        // unconnected processor above.
        const std::unique_ptr<engine::Processor> empty(row.creator->create(engine::ProcessorPortLayout{}));
        EXPECT_TRUE(empty->areInportsReady());
        EXPECT_EQ(empty->getNumInports() + empty->getNumOutports(), 0u);
    }
}

TEST(PortHolderAtomsTest, APortBuildThatThrowsLeavesNothingBehind)
{
    const engine::tests::TestEngine engine(64, 48000.0);
    engine::ProcessorPortLayout layout;
    layout.outportCodes = {STEREO_AUDIO, NOTES};
    // The refused code stands second, after a valid one, so a build that goes through the list in
    // order already has a port made when it throws.
    layout.inportCodes = {STEREO_AUDIO, NO_PORT};
    for (const Holder& row : holders()) {
        SCOPED_TRACE(row.className);
        EXPECT_THROW(row.creator->create(layout), base::core::Exception);
        // The memory of createAt stays the caller's.
        alignas(64) std::array<unsigned char, sizeof(core::AudioSourceAtomProcessor)> memory{};
        EXPECT_THROW(row.creator->createAt(memory.data(), layout), base::core::Exception);
        const engine::ProcessorPortLayout good{0, {STEREO_AUDIO}, {NOTES}};
        // Takes the same memory that the failed build was given, which shows that the caller can
        // use it again.
        engine::Processor* placed = row.creator->createAt(memory.data(), good);
        EXPECT_EQ(static_cast<void*>(placed), memory.data());
        EXPECT_EQ(placed->getNumOutports(), 1u);
        // The object sits in a local array, so only its destructor is run and nothing is deleted.
        // This must happen before the array goes at the end of the iteration.
        placed->~Processor();
    }
}

} // namespace
} // namespace kst::model_test

// The messages an atom sends its node: the voice count, then a description and processors for atoms that run
// them, then the extra settings; nothing for a voice count that did not change.
#include "engine/model/core/Atom.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/model/tests/engine_objects/NoteKindPort.h"
#include "engine/model/tests/engine_objects/ProcessorAtom.h"

#include "engine/node/AtomNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using node_test::RecordingNodeManager;

// Has no ports and keeps only the oversampling shift from its layout, so a test can read back
// which oversampling a processor was built with.
class SilentProcessor final : public engine::FixedPortsProcessor<SilentProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    explicit SilentProcessor(const engine::ProcessorPortLayout& layout) : mShift(layout.oversamplingShift) {}
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    std::uint8_t getShift() const noexcept { return mShift; }

private:
    std::uint8_t mShift;
};

// A processor that keeps the voice it was built for.
class VoiceProcessor final : public engine::FixedPortsProcessor<VoiceProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    VoiceProcessor(const engine::ProcessorPortLayout&, const engine::VoiceDescription& voice) : mVoice(voice) {}
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    // Voice count first, index second, so {3, 1} is the second of three voices.
    std::pair<std::int32_t, std::int32_t> getVoice() const noexcept { return {mVoice.voiceCount, mVoice.voiceIndex}; }

private:
    engine::VoiceDescription mVoice;
};

// Gives each test an atom whose node already exists and a manager with no records, so a test sees
// just the messages it causes itself.
class AtomSettingsTest : public ::testing::Test {
protected:
    AtomSettingsTest()
    {
        // The "engine_object_test" classes must be registered before make() looks one up by name.
        EngineObjectTestModule::registerIn(mModel);
        mAtom = make<ProcessorAtom>("engine_object_test.processor_atom");
        // The creator has to be set before the node is made, because the node takes its first
        // processors from the atom during creation.
        mAtom->creator = &engine::ProcessorCreatorSingleton<SilentProcessor>::instance();
        mAtom->createNode<core::AbstractAtomNode>();
        // Drops anything recorded during creation, so that records[0] is the first message of the
        // test itself.
        mManager.records.clear();
    }

    // The named class must produce a T, otherwise the cast gives a null pointer. The local
    // reference keeps the object alive until the returned one holds it.
    template <class T>
    SmartPtr<T> make(const char* className)
    {
        SmartPtr<orrery::core::ModelObject> object(mModel.getClass(base::core::String(className))->newInstance());
        object->initializeProperties();
        return SmartPtr<T>(dynamic_cast<T*>(object.get()));
    }

    // The message ids in the order they were recorded. A record addressed to any node but the
    // fixture atom's fails the test, though the remaining ids are still collected.
    std::vector<std::uint32_t> sentIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const RecordingNodeManager::Record& record : mManager.records) {
            EXPECT_EQ(record.node, mAtom->getNode());
            ids.push_back(record.messageId);
        }
        return ids;
    }

    // Declaration order matters from here on: the scope needs the address of the manager, and both
    // must exist before the constructor body makes the node. Destruction runs in reverse, so the
    // reference to the atom goes while manager and scope are still there.
    orrery::core::Model& mModel = schemaModel();
    const node_test::NodeEditsEnabled mEdits;
    RecordingNodeManager mManager;
    const core::NodeManager::CurrentScope mAction{&mManager};
    SmartPtr<ProcessorAtom> mAtom;
};

// Reads the node directly, without any call to sendSettingsToNode(), so what it holds can only
// come from its creation.
TEST_F(AtomSettingsTest, theNodeTakesItsFirstDescriptionAndProcessorsFromTheAtomWhenMade)
{
    const auto* node = dynamic_cast<core::AbstractAtomNode*>(mAtom->getNode());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->getDescription(), nullptr);
    EXPECT_EQ(node->getDescription()->atom, mAtom.get());
    EXPECT_EQ(node->getProcessors().size(), 1u);
    EXPECT_EQ(node->getProcessors()[0]->getOwner(), node);
}

// The kinds alternate and the two lists differ in length (five in, two out), so a wrong order or
// swapped directions would show.
TEST_F(AtomSettingsTest, theDescriptionListsTheKindThatEachPortsClassGivesInPortOrder)
{
    const std::int32_t NOTES = NoteKindPort::NOTE_EVENTS_KIND;
    const std::int32_t GENERIC = core::Port::GENERIC_SIGNAL_KIND;
    const std::vector<std::int32_t> inKinds{NOTES, GENERIC, NOTES, GENERIC, NOTES};
    const std::vector<std::int32_t> outKinds{GENERIC, NOTES};
    // The kind only selects which port class is made and is never set on the port, so the
    // description has to get it from the class. Inserting at the current count appends, which
    // keeps the ports in list order.
    const auto addPorts = [this](const std::vector<std::int32_t>& kinds, bool in) {
        for (const std::int32_t kind : kinds) {
            const auto port = make<core::Port>(kind == GENERIC ? "kestrel_core.float_array_port"
                                                               : "engine_object_test.note_kind_port");
            if (in) {
                mAtom->insertIntoInPorts(port.get(), mAtom->getInPortsCount());
            } else {
                mAtom->insertIntoOutPorts(port.get(), mAtom->getOutPortsCount());
            }
        }
    };
    addPorts(inKinds, true);
    addPorts(outKinds, false);

    // The caller owns the returned description; the two references below point into it.
    const std::unique_ptr<core::ProcessorDescription> description(mAtom->makeProcessorDescription());
    const core::PortKinds& in = description->inportKinds;
    const core::PortKinds& out = description->outportKinds;
    EXPECT_EQ(std::vector<std::int32_t>(in.data(), in.data() + in.size()), inKinds);
    EXPECT_EQ(std::vector<std::int32_t>(out.data(), out.data() + out.size()), outKinds);
}

TEST_F(AtomSettingsTest, eachProcessorIsToldTheVoiceCountAndItsVoice)
{
    const auto contents = make<core::DeviceContents>("kestrel_core.device_contents");
    contents->setAllocatedVoices(3);
    const auto settings = make<core::ComponentSettings>("kestrel_core.component_settings");
    settings->setIsEffectivelyPolyphonic(true);
    // An atom without a node: its processors are made here, not sent.
    const auto atom = make<ProcessorAtom>("engine_object_test.processor_atom");
    atom->setSettings(settings.get());
    contents->insertIntoChildComponents(atom.get(), 0);
    atom->creator = &engine::ProcessorCreatorSingleton<VoiceProcessor>::instance();

    using Voices = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // With perVoice there is one processor per voice, giving {3, 0}, {3, 1}, {3, 2}. Without it a
    // single processor has index 0 but is still told that there are three voices.
    for (const bool perVoice : {true, false}) {
        atom->perVoice = perVoice;
        const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
        Voices voices;
        for (engine::Processor* processor : *processors) {
            // The static cast holds because the creator set above builds nothing but
            // VoiceProcessor.
            voices.push_back(static_cast<VoiceProcessor*>(processor)->getVoice());
        }
        EXPECT_EQ(voices, perVoice ? (Voices{{3, 0}, {3, 1}, {3, 2}}) : (Voices{{3, 0}})) << perVoice;
    }
    // Parts the atom from its contents while local references still hold both, so neither is being
    // destroyed at that moment.
    contents->removeAllChildComponents();
}

TEST_F(AtomSettingsTest, anAtomWithoutProcessorsSendsOnlyItsVoiceCountThenItsExtraSettings)
{
    mAtom->processors = false;
    mAtom->sendSettingsToNode();
    EXPECT_EQ(sentIds(), std::vector<std::uint32_t>{core::Component::VOICE_COUNT_MESSAGE});
    // The atom is in no device contents here, and its voice count is 1.
    EXPECT_EQ(mManager.records[0].arguments->getInt32(0), 1);
    // The test atom counts its extra settings instead of recording a message, which is why the id
    // list above has one entry. A count of 1 also shows that making the node did not send them.
    EXPECT_EQ(mAtom->extraSettingsSent, 1);
}

TEST_F(AtomSettingsTest, changingTheOversamplingResendsTheVoiceCountADescriptionAndProcessors)
{
    auto& oversampling = dynamic_cast<orrery::core::EnumAttributeDefinition&>(
        *mAtom->getClassDefinition()->getMember(base::core::String("oversampling")));
    // Setting the attribute is the only trigger: the test never calls sendSettingsToNode() itself.
    oversampling.setValueFromClient(*mAtom, &core::Oversampling::OS4X);
    // An ASSERT, since records[1] is read next. The parentheses around the vector keep the macro
    // from splitting its arguments at the comma in the braces.
    ASSERT_EQ(sentIds(), (std::vector<std::uint32_t>{core::Component::VOICE_COUNT_MESSAGE,
                                                     core::AbstractAtomNode::PROCESSORS_MESSAGE}));
    auto* payload = dynamic_cast<core::ProcessorsArguments*>(mManager.records[1].arguments.get());
    ASSERT_NE(payload, nullptr);
    // The take calls hand over ownership, so the description and the processors are freed here.
    // Declared in this order, the processors go before the description.
    const std::unique_ptr<core::ProcessorDescription> description(payload->takeDescription());
    const std::unique_ptr<core::ProcessorList> processors(payload->takeProcessors());
    EXPECT_EQ(description->oversampling, core::Oversampling::OS4X.getValue());
    EXPECT_EQ(description->atom, mAtom.get());
    ASSERT_EQ(processors->size(), 1u);
    // The new value must reach the processor through its port layout as well as the description,
    // so both are checked.
    EXPECT_EQ(static_cast<SilentProcessor*>(processors->front())->getShift(), core::Oversampling::OS4X.getValue());
    EXPECT_EQ(mAtom->extraSettingsSent, 1);
}

TEST_F(AtomSettingsTest, anUnchangedVoiceCountSendsNothing)
{
    // This first call does send the count, which makes the call below a repeat with the same
    // value. Clearing the records in between leaves only what the repeat would add.
    mAtom->sendSettingsToNode();
    mManager.records.clear();
    mAtom->sendVoiceCountToNode();
    EXPECT_TRUE(mManager.records.empty());
}

} // namespace
} // namespace kst::model_test

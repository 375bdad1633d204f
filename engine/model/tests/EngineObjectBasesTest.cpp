// What the engine-object, component and atom bases do with values from the front end: which reach the object's
// node, and which are only stored.
#include "engine/model/core/Atom.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/GroupModule.h"
#include "engine/model/core/NativeDevice.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/CountingAtom.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"

#include "engine/node/ComponentNode.h"
#include "engine/node/ComponentSettingsNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using node_test::RecordingNodeManager;

// Adds no behaviour to ComponentNode, so what the voice tests observe on a component's node comes
// from the base class itself.
class PlainComponentNode : public core::ComponentNode {
public:
    explicit PlainComponentNode(core::EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

// A node factory in the form installNodeFactory takes. ComponentVoiceTest installs it for
// "kestrel_core.component", and from then on createNode on a component yields a node that can be
// cast to ComponentNode.
core::EngineObjectNode* newComponentNode(core::EngineObject& object)
{
    return new PlainComponentNode(&object);
}

class EngineObjectBasesTest : public ::testing::Test {
protected:
    // Runs anew for each test, since gtest builds one fixture per test. The module must be
    // registered before a test asks for an "engine_object_test" class, and the factory must be in
    // place before the first createNode.
    EngineObjectBasesTest()
    {
        EngineObjectTestModule::registerIn(mModel);
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    }
    // The factory is installed through a free function and not held by the fixture, so it would
    // outlive the test. Installing null takes it back.
    ~EngineObjectBasesTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    // Creates an object the way the model does, from its class definition and not with a C++
    // constructor. qualifiedName must be registered in mModel. If the instance is not a T, the
    // cast gives null and so does the returned pointer.
    template <typename T>
    SmartPtr<T> make(const char* qualifiedName)
    {
        orrery::core::ClassDefinition* type = mModel.getClass(String(qualifiedName));
        EXPECT_TRUE(type) << qualifiedName;
        // This reference keeps the new object alive until the returned pointer has taken its own.
        SmartPtr<orrery::core::ModelObject> object(type->newInstance());
        object->initializeProperties();
        return SmartPtr<T>(dynamic_cast<T*>(object.get()));
    }

    // Finds a member's definition through the object's own class, so that a test can set values as
    // the front end does, with setValueFromClient. The cast is to a reference: a member of another
    // kind throws std::bad_cast and fails the test instead of going on with a null.
    template <typename Definition>
    static Definition& member(orrery::core::ModelObject& object, const char* name)
    {
        return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(String(name)));
    }

    orrery::core::Model& mModel = schemaModel();
    const node_test::NodeEditsEnabled mEdits;
    // Declared before mAction, which keeps its address: the manager is built first and destroyed
    // last, so it is still there for objects that go while the action is current.
    RecordingNodeManager mManager;
    // The whole test is one action, so that every object with a node hands it to the manager when it goes.
    const core::NodeManager::CurrentScope mAction{&mManager};
};

TEST_F(EngineObjectBasesTest, SettingsReachTheComponentNodeEvenWhenUnchanged)
{
    // The component starts without a node, which lets one test cover both halves: a value set
    // before the node exists and values set after it.
    const auto component = make<core::Component>("kestrel_core.per_user_engine_settings");
    const auto settings = make<core::EngineObject>("kestrel_core.component_settings");
    auto& definition = member<orrery::core::OneToOneRelationshipDefinition>(*component, "settings");
    ChangeCounter counter;
    component->addModelChangeListener(&counter);
    {
        const core::NodeManager::CurrentScope action(&mManager);
        // Without a node the value is only stored; the node reads it when it is made.
        definition.setValueFromClient(*component, settings.get());
        // The model has changed here, but no record was made. The two records counted at the end
        // therefore come from the two calls made after createNode.
        EXPECT_TRUE(mManager.records.empty());
        EXPECT_EQ(settings->getNode(), nullptr);

        component->createNode<core::EngineObjectNode>();
        // The same object a second time leaves the model as it was, yet a message is still
        // expected. The null after it changes the model and also sends one.
        definition.setValueFromClient(*component, settings.get());
        definition.setValueFromClient(*component, nullptr);
    }
    // The listener is a local declared after the component and so is destroyed before it. It has
    // to be unregistered while it still exists.
    component->removeModelChangeListener(&counter);

    EXPECT_EQ(counter.replaced, 2);   // the first value and the null; the same object again is no replacement
    EXPECT_EQ(component->getSettings(), nullptr);
    EXPECT_EQ(settings->getOwnerReference(), nullptr);
    ASSERT_EQ(mManager.records.size(), 2u);
    // The expected argument of each message: the node of the settings object, then null for the
    // cleared value. The settings' node is read after the settings were detached, which does not
    // take the node away.
    const core::EngineObjectNode* sent[] = {settings->getNode(), nullptr};
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const RecordingNodeManager::Record& record = mManager.records[index];
        EXPECT_EQ(record.kind, RecordingNodeManager::Kind::MESSAGE);
        EXPECT_EQ(record.node, component->getNode());
        EXPECT_EQ(record.messageId, core::Component::SETTINGS_NODE_MESSAGE);
        ASSERT_EQ(record.arguments->getCount(), 1);
        EXPECT_EQ(record.arguments->getEngineObject(0), sent[index]);
    }
    // Without this check the first comparison could pass with null on both sides, if the settings
    // had never been given a node.
    EXPECT_NE(sent[0], nullptr);
}

TEST_F(EngineObjectBasesTest, ChannelCountAndOversamplingResendAnAtomsSettingsOnlyWithANode)
{
    struct Case {
        const char* name;
        const char* member;
        const orrery::core::EnumValue* value;
        bool withNode;
        // How many times the atom is expected to send its settings for the one assignment. It
        // depends on whether there is a node, not on whether the value differs: setting OS1X on a
        // new atom still counts 1, while OS4X without a node counts 0.
        int resends;
    };
    const Case cases[] = {
        {"oversampling changed", "oversampling", &core::Oversampling::OS4X, true, 1},
        {"oversampling unchanged", "oversampling", &core::Oversampling::OS1X, true, 1},
        {"oversampling without a node", "oversampling", &core::Oversampling::OS4X, false, 0},
        {"channel count changed", "channel_count", &core::ChannelCount::STEREO, true, 1},
        {"channel count without a node", "channel_count", &core::ChannelCount::STEREO, false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new atom for each row, so the count starts at zero and the attribute at its default.
        const auto atom = make<CountingAtom>("engine_object_test.counting_atom");
        auto& definition = member<orrery::core::EnumAttributeDefinition>(*atom, test.member);
        const core::NodeManager::CurrentScope action(&mManager);
        if (test.withNode) {
            atom->createNode<core::EngineObjectNode>();
        }
        definition.setValueFromClient(*atom, test.value);
        // The value must be stored in each case, also where there is no node to tell about it.
        EXPECT_EQ(definition.getValue(*atom), test.value);
        EXPECT_EQ(atom->getSettingsSent(), test.resends);
    }
}

TEST_F(EngineObjectBasesTest, AChannelCountOfAComponentThatIsNoAtomIsOnlyStored)
{
    // Held by the type that declares the channel count, because this class is a component with
    // that attribute but not an Atom, and so has no atom settings to send again.
    const auto analysis = make<core::ComponentWithChannelCount>("kestrel_core.oscilloscope_atom");
    auto& definition = member<orrery::core::EnumAttributeDefinition>(*analysis, "channel_count");
    const core::NodeManager::CurrentScope action(&mManager);
    // With a node present, the empty record list at the end shows that the attribute itself sends
    // nothing, and not merely that there was nowhere to send it.
    analysis->createNode<core::EngineObjectNode>();
    EXPECT_EQ(definition.getValue(*analysis), &core::ChannelCount::PARENT);   // the default of a new object
    definition.setValueFromClient(*analysis, &core::ChannelCount::MONO);
    EXPECT_EQ(analysis->getChannelCount(), &core::ChannelCount::MONO);
    EXPECT_TRUE(mManager.records.empty());
}

TEST_F(EngineObjectBasesTest, AnObjectHandsItsNodeToTheManagerForDeletion)
{
    auto settings = make<core::EngineObject>("kestrel_core.component_settings");
    const core::NodeManager::CurrentScope action(&mManager);
    // The address is kept because the object is gone by the time the record is checked. It is only
    // compared afterwards, never followed.
    core::EngineObjectNode* node = settings->createNode<core::EngineObjectNode>();
    EXPECT_EQ(settings->createNode<core::EngineObjectNode>(), node);   // made once
    // Drops the last reference. The object's destruction, under the current action, is what
    // produces the single record expected below.
    settings = nullptr;
    ASSERT_EQ(mManager.records.size(), 1u);
    EXPECT_EQ(mManager.records[0].kind, RecordingNodeManager::Kind::DELETE_NODE);
    EXPECT_EQ(mManager.records[0].node, node);
}

TEST_F(EngineObjectBasesTest, AValueWithAMessageReachesTheNodeAsItsRowSaysAndOnlyWithinItsRange)
{
    const struct {
        const char* member;
        std::uint32_t messageId;
        // Assigned in this order once the node exists. The next two lists are the values that must
        // throw and the arguments the node must receive.
        std::vector<std::int32_t> values;
        std::vector<std::int32_t> refused;
        std::vector<std::int32_t> sent;
        // The value assigned before there is a node, and also the one that must be read back at
        // the end.
        std::int32_t stored;
    } cases[] = {
        {"note_channel", 7, {-1, -1, 15}, {16, 200, -2}, {-1, 15}, 15},   // the repeated -1 is no change
        {"fft_order", 8, {12, 12, 5}, {16, 3}, {12, 12, 5}, 10},          // every value goes, none is stored
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.member);
        // The atom of the previous row went at the end of its turn and handed its node to the
        // manager. That deletion record would otherwise be counted with this row's messages.
        mManager.records.clear();
        const auto atom = make<CountingAtom>("engine_object_test.counting_atom");
        auto& attribute = member<orrery::core::Int32AttributeDefinition>(*atom, row.member);
        const core::NodeManager::CurrentScope action(&mManager);
        attribute.setValueFromClient(*atom, row.stored);   // no node yet: nothing to send
        atom->createNode<core::EngineObjectNode>();
        // For note_channel the stored value runs 15, -1, -1, 15: the second -1 changes nothing and
        // is not sent, which leaves -1 and 15. For fft_order the 12, 12 and 5 are sent as they
        // come, repeats included.
        for (const std::int32_t value : row.values) {
            attribute.setValueFromClient(*atom, value);
        }
        for (const std::int32_t refused : row.refused) {
            SCOPED_TRACE(refused);
            // The bounds lie between accepted and refused values: note_channel takes -1 and 15 but
            // not -2 or 16. A refused value must throw before it is stored or sent, which the
            // stored value and the record count below confirm.
            EXPECT_THROW(attribute.setValueFromClient(*atom, refused), orrery::core::ValueOutOfRangeException);
        }
        EXPECT_EQ(attribute.getValue(*atom), row.stored);

        ASSERT_EQ(mManager.records.size(), row.sent.size());
        for (std::size_t index = 0; index < row.sent.size(); ++index) {
            const RecordingNodeManager::Record& record = mManager.records[index];
            EXPECT_EQ(record.node, atom->getNode());
            EXPECT_EQ(record.messageId, row.messageId);
            ASSERT_EQ(record.arguments->getCount(), 1);
            EXPECT_EQ(record.arguments->getInt32(0), row.sent[index]);
        }
    }
}

TEST_F(EngineObjectBasesTest, ListEditsAndReadsThroughTheDefinitionRunTheRecordsOverrides)
{
    const auto atom = make<CountingAtom>("engine_object_test.counting_atom");
    const auto port = make<orrery::core::ModelObject>("kestrel_core.double_audio_port");
    auto& inPorts = member<orrery::core::OneToManyRelationshipDefinition>(*atom, "in_ports");
    ChangeCounter counter;
    atom->addModelChangeListener(&counter);
    atom->removeAllInPorts();   // empty: nothing to announce
    inPorts.insertItem(*atom, port.get(), 0);
    EXPECT_EQ(atom->getPortInserts(), 1);
    // Taken after the insertion, so that reads made by the insertion itself do not enter the
    // count.
    const int readsBefore = atom->getPortReads();
    EXPECT_EQ(inPorts.getItemCount(*atom), 1u);
    EXPECT_EQ(inPorts.getItem(*atom, 0), port.get());
    EXPECT_EQ(inPorts.indexOf(*atom, port.get()), 0u);
    // One read for each of getItemCount, getItem and indexOf: the definition goes through the
    // atom's overridden methods and does not reach past them into the list.
    EXPECT_EQ(atom->getPortReads(), readsBefore + 3);
    EXPECT_EQ(atom->getInPortsItem(0), port.get());
    EXPECT_EQ(atom->indexOfInPorts(atom.get()), 1u);   // absent: the count
    EXPECT_NE(port->getOwnerReference(), nullptr);
    // Emptied through the definition this time. The listener must have heard of exactly one
    // emptying, so the call on the empty list at the start announced nothing.
    inPorts.removeAllItems(*atom);
    atom->removeModelChangeListener(&counter);
    EXPECT_EQ(counter.emptied, 1);
    EXPECT_EQ(atom->getInPortsCount(), 0u);
    // Insertion gave the port an owner, and emptying the list must take it away again, although
    // the test still holds the port.
    EXPECT_EQ(port->getOwnerReference(), nullptr);
}

TEST_F(EngineObjectBasesTest, TheReaderTellsAnObjectOnceItsMembersAreSet)
{
    // The atom is given a value other than the default, so that a callback that came before the
    // members were set would see a different oversampling and fail the test.
    const auto written = make<CountingAtom>("engine_object_test.counting_atom");
    member<orrery::core::EnumAttributeDefinition>(*written, "oversampling")
        .setValueFromClient(*written, &core::Oversampling::OS8X);
    const SmartPtr<orrery::io::SerializationFormat> compact(
        new orrery::core::CompactBinarySerializationFormat(sharedSchemaModel(), orrery::core::ReadOptions::DEFAULT));
    // The output stream fills this vector and the input stream reads straight from its memory, so
    // it has to outlive both and stay unchanged while it is read.
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::ObjectOutput> output =
        compact->createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(*written, *output, *orrery::core::WriteOptions::DEFAULT);
    // The size of the vector is taken right after this, so bytes still held back by the output
    // would be missing from the input.
    output->flush();
    const SmartPtr<orrery::io::ObjectInput> input =
        compact->createObjectInput(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()));
    // Read through the definition of the general object class, not that of CountingAtom: the
    // concrete class has to come from the written data, which the cast below confirms.
    const SmartPtr<orrery::core::ModelObject> read =
        mModel.getCoreModule()->getObjectClass()->readObject(*input, *orrery::core::ReadOptions::DEFAULT);

    auto* atom = dynamic_cast<CountingAtom*>(read.get());
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->getReads(), 1);
    // The atom noted this value inside its callback, so it shows what was set at that moment and
    // not just what is set now.
    EXPECT_EQ(atom->getOversamplingWhenRead(), &core::Oversampling::OS8X);
    EXPECT_EQ(atom->getChannelCount(), &core::ChannelCount::PARENT);
    // The callback belongs to reading alone: creating, changing and writing an object must not set
    // it off.
    EXPECT_EQ(written->getReads(), 0);
}

/// Components with component nodes, and a native device whose contents allocate 8 voices.
class ComponentVoiceTest : public EngineObjectBasesTest {
protected:
    // The device and its contents are members and exist before this body runs. The contents are
    // placed in the device first, because a component finds its voices through the device it
    // stands in.
    ComponentVoiceTest()
    {
        core::installNodeFactory("kestrel_core.component", &newComponentNode);
        mDevice->setDeviceContents(mContents.get());
        mContents->setAllocatedVoices(8);
    }
    ~ComponentVoiceTest() override { core::installNodeFactory("kestrel_core.component", nullptr); }

    /// A component with settings that say whether it is effectively polyphonic.
    SmartPtr<core::Component> makeComponent(bool polyphonic)
    {
        // Made without a node, so attaching the settings sends nothing. The component then holds
        // the only lasting reference to them, which the test of replaced settings relies on.
        auto component = make<core::Component>("kestrel_core.group_module");
        const auto settings = make<core::ComponentSettings>("kestrel_core.component_settings");
        settings->setIsEffectivelyPolyphonic(polyphonic);
        component->setSettings(settings.get());
        return component;
    }
    /// The voice counts sent to node, in order.
    std::vector<std::int32_t> voiceCountsSentTo(const core::EngineObjectNode* node) const
    {
        std::vector<std::int32_t> counts;
        for (const RecordingNodeManager::Record& record : mManager.records) {
            // Both conditions are needed: the manager records messages for other nodes too, and a
            // component's node also receives its settings node by message.
            if (record.node == node && record.messageId == core::Component::VOICE_COUNT_MESSAGE) {
                counts.push_back(record.arguments->getInt32(0));
            }
        }
        return counts;
    }

    // Both objects are destroyed before the members of the base fixture, and so while its action
    // is still current and can take any nodes they have.
    const SmartPtr<core::NativeDevice> mDevice = make<core::NativeDevice>("kestrel_core.native_device");
    const SmartPtr<core::DeviceContents> mContents = make<core::DeviceContents>("kestrel_core.device_contents");
};

TEST_F(ComponentVoiceTest, AnEffectivelyPolyphonicComponentGetsTheVoicesOfItsDeviceAndOthersOne)
{
    // A module that stands in no native device, to show that an owner alone does not bring more
    // than one voice.
    const auto plugInModule = make<core::GenericModule>("kestrel_core.plugin_root_generic_module");
    const struct {
        const char* name;
        bool polyphonic;
        core::GenericModule* module;   // null: no owner
        std::int32_t voices;
    } rows[] = {
        {"polyphonic in the contents", true, mContents.get(), 8},
        {"not polyphonic in the contents", false, mContents.get(), 1},
        {"polyphonic outside any device", true, nullptr, 1},
        {"polyphonic in a plug-in's module", true, plugInModule.get(), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        mManager.records.clear();
        const auto component = makeComponent(row.polyphonic);
        if (row.module != nullptr) {
            // Makes the module the component's owner, from where the search for a device starts.
            // The row without a module leaves the component on its own, and it must still get one
            // voice.
            row.module->insertIntoChildComponents(component.get(), 0);
        }
        EXPECT_EQ(component->computeVoiceCount(), row.voices);
        auto* node = component->createNode<core::ComponentNode>();
        // The recording manager stores messages without delivering them, so the node can only have
        // this count from the refresh at its creation.
        EXPECT_EQ(node->getVoiceCount(), static_cast<std::uint32_t>(row.voices)) << "refreshed when made";
        component->sendVoiceCountToNode();
        component->sendVoiceCountToNode();
        // Two calls with the same count give two messages, such as 8 and 8: sending does not
        // compare with what went before.
        EXPECT_EQ(voiceCountsSentTo(node), std::vector<std::int32_t>(2, row.voices)) << "sent every time";
        if (row.module != nullptr) {
            // The modules outlive the row, so the component is taken out again. The next row then
            // starts with an empty module.
            row.module->removeAllChildComponents();
        }
    }

    // The contents themselves stand inside the native device, which answers for them.
    const auto settings = make<core::ComponentSettings>("kestrel_core.component_settings");
    settings->setIsEffectivelyPolyphonic(true);
    mContents->setSettings(settings.get());
    EXPECT_EQ(mContents->computeVoiceCount(), 8);
}

TEST_F(ComponentVoiceTest, EffectivePolyphonyFromTheFrontEndResendsTheVoiceCountAndReachesTheSettingsNode)
{
    const auto component = makeComponent(false);
    // Has to come before the edits: outside the device the count would be 1 for either value, and
    // the switch to polyphonic would not show.
    mContents->insertIntoChildComponents(component.get(), 0);
    auto* node = component->createNode<core::ComponentNode>();
    node->initialize();
    auto* settings = dynamic_cast<core::ComponentSettings*>(component->getSettings());
    ASSERT_EQ(node->getSettingsNode(), settings->getNode()) << "taken when the node was built";
    auto& definition = member<orrery::core::BoolAttributeDefinition>(*settings, "is_effectively_polyphonic");
    // Leaves out whatever creating and initializing the node recorded, so the lists below hold the
    // results of the three assignments alone.
    mManager.records.clear();
    // The repeated true is deliberate. It changes nothing in the model but must still send 8 to
    // the component's node and true to the settings' node.
    for (const bool value : {true, true, false}) {
        definition.setValueFromClient(*settings, value);
    }
    EXPECT_EQ(voiceCountsSentTo(node), (std::vector<std::int32_t>{8, 8, 1}));
    std::vector<bool> sent;
    for (const RecordingNodeManager::Record& record : mManager.records) {
        if (record.node == settings->getNode()) {
            EXPECT_EQ(record.messageId, core::ComponentSettingsNode::POLYPHONY_MESSAGE);
            sent.push_back(record.arguments->getBool(0));
        }
    }
    EXPECT_EQ(sent, (std::vector<bool>{true, true, false}));
    mContents->removeAllChildComponents();
}

TEST_F(ComponentVoiceTest, ReplacedSettingsHandTheirNodeToTheManagerBeforeTheNewNodeReachesTheComponent)
{
    const auto component = makeComponent(false);
    auto* node = component->createNode<core::ComponentNode>();
    node->initialize();
    // Only its address is used later. The object it belongs to goes when the settings are
    // replaced.
    core::EngineObjectNode* oldSettingsNode = node->getSettingsNode();
    mManager.records.clear();
    const auto replacement = make<core::ComponentSettings>("kestrel_core.component_settings");
    // The component held the last reference to the old settings, so replacing them destroys them
    // at once. Their node's deletion is therefore recorded ahead of the message that brings the
    // new node.
    member<orrery::core::OneToOneRelationshipDefinition>(*component, "settings")
        .setValueFromClient(*component, replacement.get());

    ASSERT_EQ(mManager.records.size(), 2u);
    EXPECT_EQ(mManager.records[0].kind, RecordingNodeManager::Kind::DELETE_NODE);
    EXPECT_EQ(mManager.records[0].node, oldSettingsNode);
    EXPECT_EQ(mManager.records[1].messageId, core::Component::SETTINGS_NODE_MESSAGE);
    // The manager only recorded the message, so the test hands it to the node itself, as applying
    // it would, before looking at the result.
    node->handleMessage(mManager.records[1].messageId, mManager.records[1].arguments.get());
    EXPECT_EQ(node->getSettingsNode(), replacement->getNode());
}

} // namespace
} // namespace kst::model_test

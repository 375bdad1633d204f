// The records of the audio delay, the switching and the constant atoms: each class's creator names its processor
// type as the table lists it and is one object for every atom of the class; a client edit of "invert" or of any
// "constant_value" reaches the node as message 0 with the value's tag, also when it stores nothing, and an edit
// of "max_delay_time" sends nothing; processors are made with the atom's settings of the moment, values that are
// no time included.
#include "engine/atoms/AudioDelayProcessor.h"
#include "engine/atoms/AudioGateAtoms.h"
#include "engine/atoms/ConstantAtomProcessors.h"
#include "engine/atoms/ConstantAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

// Makes a new atom on each call and lets it go on return, so the creator must outlive the atom
// that named it. Equal pointers from two calls therefore show that the creator belongs to the
// class and not to one object.
const engine::ProcessorCreatorSingletonBase* creatorOf(const char* className)
{
    auto atom = test::newObject<core::Atom>((std::string("kestrel_common_atoms.") + className).c_str());
    return atom->getProcessorCreator();
}

TEST(AudioAndConstantAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The type names are in the Itanium C++ ABI's form for nested names, where each part follows
    // its length: 19 stands before AudioDelayProcessor. Renaming a processor or moving it to
    // another namespace changes its string here.
    const struct {
        const char* atom;
        const char* typeName;
    } table[] = {
        {"audio_delay_atom", "N3kst12common_atoms19AudioDelayProcessorE"},
        {"audio_switcher_atom", "N6engine28FadingAudioSwitcherProcessorE"},
        {"multiplexer_atom", "N3kst12common_atoms24MultiplexerAtomProcessorE"},
        {"mute_atom", "N3kst12common_atoms17MuteAtomProcessorE"},
        {"bool_and_atom", "N6engine16BoolAndProcessorE"},
        {"bool_or_atom", "N6engine15BoolOrProcessorE"},
        {"constant_add_atom", "N3kst12common_atoms20ConstantAddProcessorE"},
        {"constant_multiply_atom", "N3kst12common_atoms25ConstantMultiplyProcessorE"},
        {"constant_value_atom", "N3kst12common_atoms22ConstantValueProcessorE"},
        {"constant_boolean_value_atom", "N3kst12common_atoms33ConstantBooleanValueAtomProcessorE"},
        {"constant_integer_value_atom", "N3kst12common_atoms33ConstantIntegerValueAtomProcessorE"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.atom);
        const engine::ProcessorCreatorSingletonBase* creator = creatorOf(row.atom);
        ASSERT_NE(creator, nullptr);
        EXPECT_STREQ(creator->getTypeName(), row.typeName);
        // Compares the pointers, not the names: a second atom of the class must answer the very
        // same creator object.
        EXPECT_EQ(creatorOf(row.atom), creator);
    }
}

/// The messages the node of atom received, with one argument each: their tags.
struct SentMessages {
    // The two lists run in parallel: tags[n] belongs to the message ids[n].
    std::vector<std::uint32_t> ids;
    std::vector<engine::Arguments::Tag> tags;
};

// Picks from the manager's records the messages for one node, in the order they were sent. Ids
// from 0x10000000 up are left out, so they do not count towards the expected numbers.
SentMessages messagesTo(const RecordingNodeManager& manager, core::EngineObjectNode* node)
{
    SentMessages sent;
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId < 0x10000000) {
            sent.ids.push_back(record.messageId);
            // A message without exactly one argument still gets an entry, a default Tag, so that
            // both lists keep the same length.
            sent.tags.push_back(record.arguments != nullptr && record.arguments->getCount() == 1
                                    ? record.arguments->getTag(0)
                                    : engine::Arguments::Tag{});
        }
    }
    return sent;
}

TEST(AudioAndConstantAtomRecordsTest, EditsOfInvertAndOfEachConstantReachTheNodeEvenUnchangedAndMaxDelayNever)
{
    // The edits guard, the current manager and the engine are set up before the atoms and last
    // until the end of the test, so the nodes and the edits below all meet the same manager.
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto mute = test::newObject<MuteAtom>("kestrel_common_atoms.mute_atom");
    // The node has to exist before the edits, since they are sent to it as messages. The same
    // order is kept for every atom below.
    auto* muteNode = mute->createNode<core::EngineObjectNode>();
    mute->setInvert(true);
    // Stores what is already there; the table below expects a second message for it. The double
    // constant is stored twice for the same reason.
    mute->setInvert(true);
    EXPECT_TRUE(mute->getInvert());

    auto value = test::newObject<ConstantValueAtom>("kestrel_common_atoms.constant_value_atom");
    auto* valueNode = value->createNode<core::EngineObjectNode>();
    value->setConstantValue(0.5);
    value->setConstantValue(0.5);
    auto boolean = test::newObject<ConstantBooleanValueAtom>("kestrel_common_atoms.constant_boolean_value_atom");
    auto* booleanNode = boolean->createNode<core::EngineObjectNode>();
    boolean->setConstantValue(false);
    auto integer = test::newObject<ConstantIntegerValueAtom>("kestrel_common_atoms.constant_integer_value_atom");
    auto* integerNode = integer->createNode<core::EngineObjectNode>();
    integer->setConstantValue(-4);

    auto delay = test::newObject<AudioDelayAtom>("kestrel_common_atoms.audio_delay_atom");
    auto* delayNode = delay->createNode<core::EngineObjectNode>();
    delay->setMaxDelayTime(2.0);

    using Tag = engine::Arguments::Tag;
    // One row for each atom that sends: how many edits it was given and the tag its value travels
    // with. The tag follows the property's type, so a double constant is sent as DOUBLE although
    // its processor keeps a float.
    const struct {
        const char* name;
        core::EngineObjectNode* node;
        std::size_t count;
        Tag tag;
    } expected[] = {
        {"invert", muteNode, 2, engine::Arguments::BOOL},
        {"constant value", valueNode, 2, engine::Arguments::DOUBLE},
        {"constant boolean", booleanNode, 1, engine::Arguments::BOOL},
        {"constant integer", integerNode, 1, engine::Arguments::INT32},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.name);
        const SentMessages sent = messagesTo(manager, row.node);
        // Builds a list of count zeros, so this checks the number of messages and their id in one
        // go: two edits must give {0, 0}.
        EXPECT_EQ(sent.ids, std::vector<std::uint32_t>(row.count, 0u));
        EXPECT_EQ(sent.tags, std::vector<Tag>(row.count, row.tag));
    }
    // The delay atom was edited after its node was made, so an empty list means the edit was not
    // sent, not that there was no node to receive it.
    EXPECT_TRUE(messagesTo(manager, delayNode).ids.empty());
}

/// The atom's processors as its node would get them now; deleted with it.
class Made {
public:
    // Reads the atom's settings at this moment; a later edit of the atom does not show in a Made
    // that already exists, so the tests build a new one after each change.
    explicit Made(core::Atom& atom)
        : mDescription(atom.makeProcessorDescription()), mProcessors(atom.createProcessors(*mDescription))
    {
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    // The atom's single processor as type P. A processor of another type makes the reference cast
    // throw std::bad_cast, which fails the test. The reference is good for as long as the Made
    // lives; a temporary lasts to the end of its full expression, which covers the one-line checks
    // below.
    template <class P>
    P& only() const
    {
        EXPECT_EQ(mProcessors->size(), 1u);
        return dynamic_cast<P&>(*mProcessors->front());
    }

private:
    // Must stay declared before mProcessors: members are initialised in this order, and
    // createProcessors() is given the description. On destruction the processors go first, while
    // the description still exists.
    std::unique_ptr<core::ProcessorDescription> mDescription;
    std::unique_ptr<core::ProcessorList> mProcessors;
};

TEST(AudioAndConstantAtomRecordsTest, ProcessorsAreMadeWithTheAtomsSettingsOfTheMoment)
{
    const engine::tests::TestEngine engine(256, 48000.0);
    auto delay = test::newObject<AudioDelayAtom>("kestrel_common_atoms.audio_delay_atom");
    // Without ports the ring is sized for no channels, so every time gives the shortest ring; values that are
    // no time are stored as sent and still make processors.
    const double times[] = {1.0, std::numeric_limits<double>::quiet_NaN(), -5.0, 1e12};
    for (const double seconds : times) {
        SCOPED_TRACE(seconds);
        delay->setMaxDelayTime(seconds);
        // A NaN is not equal to itself, so it needs its own test; the other times must come back
        // exactly as stored.
        EXPECT_TRUE(std::isnan(seconds) ? std::isnan(delay->getMaxDelayTime()) : delay->getMaxDelayTime() == seconds);
        // The length is 32 for each of the four times, 1e12 seconds and the NaN included, so no
        // setting leads to a huge or an empty ring here.
        EXPECT_EQ(Made(*delay).only<AudioDelayProcessor>().getLineLength(), 32u);
    }

    auto add = test::newObject<ConstantAddAtom>("kestrel_common_atoms.constant_add_atom");
    add->setConstantValue(0.1);
    // The atom stores a double and the processor a float, so the value to compare with is 0.1f;
    // the double 0.1 would not be equal. -7.25 below is exact in both types.
    EXPECT_EQ(Made(*add).only<ConstantAddProcessor>().getConstant(), 0.1f);
    auto value = test::newObject<ConstantValueAtom>("kestrel_common_atoms.constant_value_atom");
    value->setConstantValue(-7.25);
    EXPECT_EQ(Made(*value).only<ConstantValueProcessor>().getConstant(), -7.25f);
    auto integer = test::newObject<ConstantIntegerValueAtom>("kestrel_common_atoms.constant_integer_value_atom");
    integer->setConstantValue(42);
    // Kept in a variable because two checks look at the same processor. It has not processed a
    // block yet, and its value is still pending.
    const Made integerMade(*integer);
    EXPECT_EQ(integerMade.only<ConstantIntegerValueAtomProcessor>().getValue(), 42);
    EXPECT_TRUE(integerMade.only<ConstantIntegerValueAtomProcessor>().isPending());
    auto boolean = test::newObject<ConstantBooleanValueAtom>("kestrel_common_atoms.constant_boolean_value_atom");
    boolean->setConstantValue(true);
    EXPECT_TRUE(Made(*boolean).only<ConstantBooleanValueAtomProcessor>().getValue());
}

} // namespace
} // namespace kst::common_atoms

// The wiring of a device contents node's components from their connection records, relinked in the module's
// block with the engine's converter stages: which formats connect directly, through which chain of converter
// stages or not at all; constants of unconnected inports; converters shared, kept and destroyed across relinks;
// voices; proxies; the sum processor's name; list 3 letting go of its nodes and refusing growth past its room;
// and a chain of real processors from the module's input to its output, sample for sample.
#include "engine/devices/SumProcessor.h"
#include "engine/devices/tests/WiringTestRig.h"

#include "engine/processors/ConverterProcessors.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/OutportConverter.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <typeinfo>

namespace kst::devices_test {
namespace {

using core::RootGenericModuleNode;

// Feeds the integer constant case below, where a value that is not a number has to become 0.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Used in two roles: the value that a far too negative integer constant is clamped to, and the
// time stamp expected on the single event of a constant.
constexpr std::int32_t INT32_LOWEST = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT32_HIGHEST = std::numeric_limits<std::int32_t>::max();

/// What c++filt -t prints for a type.
std::string demangled(const std::type_info& type)
{
    // With a null buffer the demangler allocates the text with malloc, hence std::free and not
    // delete. On failure status is not 0 and the mangled name is returned; freeing the null
    // pointer is then harmless.
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 ? name : type.name();
    std::free(name);
    return result;
}

// Finds a node's entry by address in a linear search. The result refers into the module's own
// list, so it holds only while that entry stays where it is. A node that is not in the list
// throws, which fails the test at once.
const RootGenericModuleNode::ComponentEntry& entryOf(const RootGenericModuleNode& module,
                                                     const core::EngineObjectNode& node)
{
    for (const auto& entry : module.getComponentsToExecute()) {
        if (entry.node == &node) {
            return entry;
        }
    }
    throw std::logic_error("not in list 3");
}

/// The stages of each converter record of node's entry: "type@shift", or "type shift difference" for events.
std::vector<std::string> converterChains(const RootGenericModuleNode& module, const core::EngineObjectNode& node)
{
    // Stages are appended in the order the converter numbers them, and several records run
    // together into one flat list. Callers that need to tell records apart look at the entry's
    // converters directly.
    std::vector<std::string> chain;
    for (const auto& record : entryOf(module, node).converters) {
        if (const auto* audio = dynamic_cast<const engine::AudioOutportConverter*>(record.converter.get())) {
            for (std::uint32_t stage = 0; stage < audio->getStageCount(); ++stage) {
                chain.push_back(demangled(typeid(*audio->getStage(stage))) + "@"
                                + std::to_string(audio->getStageShift(stage)));
            }
        } else if (const auto* events = dynamic_cast<const engine::EventOutportConverter*>(record.converter.get())) {
            // The getter's type is too general to give the shift, so it is cast down. typeid on
            // the dereferenced pointer still reports the object's actual class.
            const auto* resampler = static_cast<const engine::EventResamplerProcessor*>(events->getResampler());
            chain.push_back(demangled(typeid(*resampler)) + " " + std::to_string(resampler->getShift()));
        }
    }
    return chain;
}

// The message only asks for a rebuild, and the next block carries it out. Tests that look at
// connections therefore need both steps, and a test that measures the block alone sends the
// message itself.
void relink(ContentsRig& rig)
{
    deliver(rig.contents, RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
    rig.block();
}

// Each case builds a fresh module with one source and one consumer, relinks it, and reduces the
// outcome to a list of strings: the word for a direct link, the word for a refusal, or the
// converter's stages in order.
TEST(WiringTest, EachPairOfFormatsConnectsDirectlyThroughItsConverterChainOrNot)
{
    // Neither word can be mistaken for a stage, since stage texts contain an @ or a space followed
    // by a shift.
    const std::vector<std::string> direct{"direct"};
    const std::vector<std::string> refused{"refused"};
    // From shift 2 to 0 the rate halves twice, at 2 and then 1, before the channels are converted
    // at 0; from 0 to 2 the channels are converted first at 0. Either way the channel conversion
    // runs at the lower rate. For events a single stage covers the whole distance, consumer shift
    // minus source shift: 0 to 1 gives 1, and 2 to 0 gives -2.
    const struct {
        std::int32_t from;
        std::int32_t to;
        std::int32_t sourceShift;
        std::int32_t consumerShift;
        bool highQuality;
        std::vector<std::string> chain;
    } cases[] = {
        {1, 1, 0, 0, false, direct},
        {1, 1, 1, 1, false, direct},
        {0, 1, 0, 0, false, {"engine::ChannelConverterProcessor@0"}},
        {1, 0, 2, 0, false,
         {"engine::DownsamplingProcessor@2", "engine::DownsamplingProcessor@1", "engine::ChannelConverterProcessor@0"}},
        {1, 0, 0, 2, false,
         {"engine::ChannelConverterProcessor@0", "engine::UpsamplingProcessor@1", "engine::UpsamplingProcessor@2"}},
        {1, 1, 1, 0, true, {"engine::PolyphaseDownsamplingProcessor@1"}},
        {1, 1, 0, 1, true, {"engine::PolyphaseUpsamplingProcessor@1"}},
        {12, 12, 0, 0, false, direct},
        {14, 9, 0, 0, false, direct},
        {25, 13, 0, 0, false, direct},
        {26, 0x8004, 0, 0, false, direct},
        {0x8004, 20, 0, 0, false, direct},
        {12, 12, 0, 1, false, {"engine::EventResamplerProcessor 1"}},
        {26, 26, 2, 0, false, {"engine::EventResamplerProcessor -2"}},
        {0, 12, 0, 0, false, refused},
        {12, 1, 0, 0, false, refused},
        {1, 26, 1, 0, false, refused},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.from) + " at " + std::to_string(test.sourceShift) + " to "
                     + std::to_string(test.to) + " at " + std::to_string(test.consumerShift)
                     + (test.highQuality ? ", high quality" : ""));
        ContentsRig rig(1);
        PortNode source({.outports = {test.from}, .shift = test.sourceShift});
        PortNode consumer({.inports = {test.to}, .shift = test.consumerShift});
        rig.add(source);
        rig.add(consumer);
        wire(consumer, {{&source, 0, test.highQuality}});
        relink(rig);
        std::vector<std::string> chain = converterChains(rig.contents, source);
        // A direct link is recognised by identity: the consumer holds the source's own outport,
        // not one that belongs to a converter.
        if (consumer.connected(0) == source.outport(0)) {
            // A refusal takes both signs, no outport at the consumer and no converter left at the
            // source. The module also has to count exactly one unwired connection.
            chain = direct;
        } else if (consumer.connected(0) == nullptr && chain.empty()) {
            chain = refused;
            EXPECT_EQ(rig.contents.getUnwiredCount(), 1u);
        } else {
            ASSERT_EQ(entryOf(rig.contents, source).converters.size(), 1u);
            // The consumer has to read the converter's own outport, which carries the end of the
            // chain. Matching stages alone would not show that the chain is connected to anything.
            EXPECT_EQ(consumer.connected(0), entryOf(rig.contents, source).converters[0].converter->getOutport(0));
        }
        EXPECT_EQ(chain, test.chain);
        rig.block();   // the engine runs on
    }
}

// Three records fail for three reasons: the source is not in the module's list, outport 3 does not
// exist on a node with one outport, and -1 is below the range. Each adds one to the unwired count.
TEST(WiringTest, ConnectionsThatCannotBeMadeLeaveTheInportUnconnectedWithOneLine)
{
    ContentsRig rig(1);
    PortNode inside({.outports = {0}});
    PortNode outside({.outports = {0}});   // not executed by the module
    PortNode consumer({.inports = {1, 0, 0}});
    rig.add(inside);
    rig.add(consumer);
    wire(consumer, {{&outside, 0}, {&inside, 3}, {&inside, -1}});
    relink(rig);
    EXPECT_EQ(rig.contents.getUnwiredCount(), 3u);
    for (std::uint32_t inport = 0; inport < 3; ++inport) {
        EXPECT_EQ(consumer.connected(inport), nullptr) << inport;
    }
    // The refused records that name this node must not leave a converter behind in its entry.
    EXPECT_TRUE(entryOf(rig.contents, inside).converters.empty());
}

// The wire has no source node, only a value, and the inport's type decides what that value turns
// into: a constant audio buffer, a buffer with one event, nothing, or no change at all.
TEST(WiringTest, AnUnconnectedInportReadsTheConstantOfItsType)
{
    // NOTHING and UNTOUCHED differ in what becomes of an earlier connection: the first means the
    // relink set the inport to null, the second that the relink did not touch it.
    enum class Reads { AUDIO, INT, BOOL, NOTHING, UNTOUCHED };
    const struct {
        std::int32_t type;
        double value;
        Reads reads;
        // Integers are cut towards zero, so 2.9 gives 2 and -2.9 gives -2; not-a-number gives 0,
        // and 1e300 is clamped to the largest int32. For booleans any value other than zero counts
        // as true, so 0.5 and -1.0 both give 1.
        double expected;
    } cases[] = {
        {1, -0.0, Reads::AUDIO, 0.0},
        {0, 0.75, Reads::AUDIO, 0.75},
        {3, -2.5, Reads::AUDIO, -2.5},
        {25, 2.9, Reads::INT, 2},
        {25, -2.9, Reads::INT, -2},
        {25, NaN, Reads::INT, 0},
        {25, 1e300, Reads::INT, INT32_HIGHEST},
        {25, -1e300, Reads::INT, INT32_LOWEST},
        {26, 0.5, Reads::BOOL, 1},
        {26, 0.0, Reads::BOOL, 0},
        {0x18001, -1.0, Reads::BOOL, 1},
        {9, 1.0, Reads::NOTHING, 0},
        {12, 1.0, Reads::NOTHING, 0},
        {31, 1.0, Reads::UNTOUCHED, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("type " + std::to_string(test.type) + ", value " + std::to_string(test.value));
        ContentsRig rig(1);
        PortNode consumer({.inports = {test.type}});
        // The inport starts out connected to this outport. Without that, an inport set to null and
        // an inport left alone would look the same.
        engine::AudioOutport before(BLOCK_FRAMES, 2);
        consumer.connectInport(0, &before);
        rig.add(consumer);
        wire(consumer, {{nullptr, 0, false, test.value}});
        relink(rig);
        const engine::Outport* outport = consumer.connected(0);
        switch (test.reads) {
        case Reads::AUDIO: {
            ASSERT_NE(outport, nullptr);
            const auto* buffer = static_cast<const engine::AudioBuffer*>(outport->findBuffer());
            ASSERT_TRUE(buffer->isConstant());
            EXPECT_EQ(buffer->getChannelCount(), static_cast<std::int32_t>(engine::channelCountOfCode(test.type)));
            // A constant buffer is read as one sample per channel, so the index is the channel
            // with no frame offset.
            for (std::int32_t channel = 0; channel < buffer->getChannelCount(); ++channel) {
                EXPECT_EQ(buffer->getSamples()[channel], static_cast<float>(test.expected));
                // Positive and negative zero compare equal, so the line above cannot tell them
                // apart. The sign bit is checked separately: the value -0.0 has to arrive with the
                // bit clear, while -2.5 keeps it set.
                EXPECT_EQ(std::signbit(buffer->getSamples()[channel]), test.expected < 0.0) << "+0.0, never -0.0";
            }
            break;
        }
        case Reads::INT:
        case Reads::BOOL: {
            ASSERT_NE(outport, nullptr);
            const auto* events = static_cast<const engine::EventBufferBase*>(outport->findBuffer());
            ASSERT_EQ(events->getCount(), 1);
            // No int32 time is earlier than this one, so the constant's event lies at or before
            // the start of whatever is read.
            EXPECT_EQ(events->getTime(0), INT32_LOWEST);
            // The base buffer gives the count and the times but not the values. The cast has to
            // match the inport's type, since the integer and boolean records are different types.
            if (test.reads == Reads::INT) {
                EXPECT_EQ(static_cast<const engine::EventBuffer<engine::IntEvent>*>(events)->operator[](0).value,
                          static_cast<std::int32_t>(test.expected));
            } else {
                EXPECT_EQ(static_cast<const engine::EventBuffer<engine::BoolEvent>*>(events)->operator[](0).value,
                          static_cast<std::uint8_t>(test.expected));
            }
            break;
        }
        case Reads::NOTHING: EXPECT_EQ(outport, nullptr); break;
        case Reads::UNTOUCHED: EXPECT_EQ(outport, &before); break;
        }
    }
}

// Sharing is per source outport and target format: two stereo consumers of the same mono outport
// read one converter. Moving one consumer to another outport splits them, and a converter goes
// once no consumer reads it.
TEST(WiringTest, ConsumersShareAConverterThatLivesWhileARelinkUsesIt)
{
    ContentsRig rig(1);
    PortNode source({.outports = {0, 0}});
    PortNode first({.inports = {1}});
    PortNode second({.inports = {1}});
    rig.add(source);
    rig.add(first);
    rig.add(second);
    core::ComponentSettingsNode& firstWires = wire(first, {{&source, 0}});
    core::ComponentSettingsNode& secondWires = wire(second, {{&source, 0}});
    relink(rig);
    // This reference is read again after later relinks. That works because the source stays in the
    // list at its place, so only the contents of its converter list change.
    const auto& converters = entryOf(rig.contents, source).converters;
    ASSERT_EQ(converters.size(), 1u) << "one mono-to-stereo converter for both";
    // Remembered by address, so that the next relink can be shown to keep this converter and not
    // to build an equal one.
    const engine::Outport* shared = converters[0].converter->getOutport(0);
    EXPECT_EQ(first.connected(0), shared);
    EXPECT_EQ(second.connected(0), shared);

    // The first consumer moves to the other outport: the shared converter stays, a second one is made.
    deliver(firstWires, core::ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE, recordArguments(0, {&source, 1}));
    relink(rig);
    ASSERT_EQ(converters.size(), 2u);
    EXPECT_EQ(converters[0].converter->getOutport(0), shared);
    EXPECT_EQ(second.connected(0), shared);
    EXPECT_EQ(first.connected(0), converters[1].converter->getOutport(0));

    // The second one goes unconnected: its converter is destroyed at the end of the relink (ASan sees a leak or
    // a read of a freed stage).
    deliver(secondWires, core::ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE, recordArguments(0, {nullptr}));
    relink(rig);
    // The remaining converter has moved from index 1 to index 0, so the shared outport's address
    // taken above must not be used from here on.
    ASSERT_EQ(converters.size(), 1u);
    EXPECT_EQ(converters[0].source, source.getVoiceOutport(1, 0)) << "the converter of outport 1";
    EXPECT_EQ(first.connected(0), converters[0].converter->getOutport(0));
    EXPECT_NE(second.connected(0), nullptr) << "a constant";
}

// Converters that go while the audio thread edits list 3 (one no consumer uses at a relink, every one of a
// removed source, all at a clear) travel to the document thread: each lives until that thread deletes what was
// retired (ASan sees a read of a freed converter if the audio thread deleted it) and goes then (or ASan sees a
// leak).
TEST(WiringTest, ConvertersThatGoAreDeletedOnTheDocumentThreadNotTheAudioThread)
{
    // The three ways in which a converter loses its place: its last reader goes, its source leaves
    // the list, or the whole list is emptied.
    enum class Goes { UNUSED, SOURCE_REMOVED, LIST_CLEARED };
    const struct {
        const char* name;
        Goes goes;
    } cases[] = {{"unused at a relink", Goes::UNUSED},
                 {"source removed", Goes::SOURCE_REMOVED},
                 {"list cleared", Goes::LIST_CLEARED}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The store of retired objects is shared by the whole process, so leftovers from earlier
        // tests or cases are deleted first and the later call concerns this case.
        core::RetiredProcessors::instance().deleteRetired();
        ContentsRig rig(1);
        PortNode source({.outports = {0}});
        PortNode consumer({.inports = {1}});
        rig.add(source);
        rig.add(consumer);
        core::ComponentSettingsNode& wires = wire(consumer, {{&source, 0}});
        relink(rig);
        ASSERT_EQ(entryOf(rig.contents, source).converters.size(), 1u);
        // Kept as a plain pointer, because in two of the cases the source has left the list by the
        // time of the check and entryOf would throw.
        const engine::OutportConverter* converter = entryOf(rig.contents, source).converters[0].converter.get();
        const engine::Outport* read = source.outport(0);
        switch (test.goes) {
        case Goes::UNUSED:
            deliver(wires, core::ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE, recordArguments(0, {nullptr}));
            break;
        case Goes::SOURCE_REMOVED:
            rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &source, 0);
            break;
        case Goes::LIST_CLEARED: rig.contents.clearChildNodes(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST); break;
        }
        relink(rig);
        // This reads through the plain pointer after the relink dropped the converter, which is
        // valid only while the retired store holds it. After the deleteRetired() call that
        // follows, the pointer must not be used.
        EXPECT_EQ(converter->getSource(), read) << "retired, not yet deleted";
        core::RetiredProcessors::instance().deleteRetired();
    }
}

// Two changes to a source call for different answers. New outports at the same rate need the
// converter to read from a new place, while a new rate changes which stages the chain consists of.
TEST(WiringTest, AConverterFollowsItsSourceOutportAndIsMadeAnewWhenItsRateChanges)
{
    ContentsRig rig(1);
    PortNode source({.outports = {0}});
    PortNode consumer({.inports = {1}});
    rig.add(source);
    rig.add(consumer);
    wire(consumer, {{&source, 0}});
    relink(rig);
    const auto& converters = entryOf(rig.contents, source).converters;
    ASSERT_EQ(converters.size(), 1u);
    // Noted before the change, so that the same comparison further down shows the converter
    // following to the new outport.
    EXPECT_EQ(converters[0].converter->getSource(), source.outport(0));

    // New processors, new outports: the converter reads the new one, not the freed one (ASan sees that read).
    source.renewOutports();
    relink(rig);
    ASSERT_EQ(converters.size(), 1u);
    EXPECT_EQ(converters[0].converter->getSource(), source.outport(0));
    EXPECT_EQ(consumer.connected(0), converters[0].converter->getOutport(0));
    rig.block();

    // The source now runs at twice the rate: the converter needs a downsampling stage.
    source.setOversampling(1);
    // With the source at shift 1 and the consumer at 0, the chain grows from the channel converter
    // alone to a downsampling stage at 1 followed by the channel converter at 0.
    relink(rig);
    EXPECT_EQ(converterChains(rig.contents, source),
              (std::vector<std::string>{"engine::DownsamplingProcessor@1", "engine::ChannelConverterProcessor@0"}));
    // The consumer has to be connected again as well, since the earlier converter's outport no
    // longer carries its signal.
    EXPECT_EQ(consumer.connected(0), converters[0].converter->getOutport(0));
}

// A relink that needs no converter or constant of a new kind only links: the connections of a module built on
// the document thread are made there, before its first block; a converter whose source outport was replaced by the
// same outport of new processors is fed from the new one; an unconnected inport keeps its constant, which takes a
// value the front end changed in place. The block allocates nothing (the allocation counter), and the links are
// those a fresh relink would make.
TEST(WiringTest, ARelinkThatNeedsNothingNewOnlyLinksWithoutTheHeap)
{
    // Each value names what happens just before the measured block. BUILT goes through
    // initialize() with no block run earlier; the other three start from a module that has already
    // been relinked once.
    enum class Before { BUILT, SOURCE_REPLACED, RELINK_ASKED, VALUE_CHANGED };
    const struct {
        const char* name;
        Before before;
        double value;
    } cases[] = {{"the first block of a module built with its connections", Before::BUILT, 0.5},
                 {"the source's processors replaced", Before::SOURCE_REPLACED, 0.5},
                 {"a relink asked for with the constant unchanged", Before::RELINK_ASKED, 0.5},
                 {"the constant's value changed", Before::VALUE_CHANGED, -0.25}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ContentsRig rig(1);
        PortNode source({.outports = {0}, .runs = true});
        // More constants than a module's first room holds.
        std::vector<std::int32_t> inports(100, 0);
        // Inport 0 is stereo and fed by the mono source, so it needs a converter. Inports 1 to 99
        // are mono and unconnected, each with the constant 0.5.
        inports[0] = 1;
        std::vector<Wire> wires(100, {nullptr, 0, false, 0.5});
        wires[0] = {&source, 0};
        PortNode consumer({.inports = inports, .runs = true});
        rig.add(source);
        rig.add(consumer);
        core::ComponentSettingsNode& records = wire(consumer, wires);
        const engine::OutportConverter* made = nullptr;
        const engine::Outport* constant = nullptr;
        if (test.before == Before::BUILT) {
            // The converter and the constants have to be made in this call, because the block that
            // follows may not allocate. Both pointers above stay null, which skips the identity
            // checks at the end.
            rig.contents.initialize();
        } else {
            relink(rig);
            // The converter and the constant are remembered by address; the measured block has to
            // go on using these very objects.
            made = entryOf(rig.contents, source).converters.at(0).converter.get();
            constant = consumer.connected(1);
            if (test.before == Before::SOURCE_REPLACED) {
                // No rebuild message is sent in this case. The notification alone has to bring the
                // converter to the new outport by the end of the next block.
                source.renewOutports();
                rig.contents.componentOutportsReplaced();
            } else {
                if (test.before == Before::VALUE_CHANGED) {
                    // Replaces record 1 with the same kind of record, still without a source, so
                    // only the number differs: 0.5 becomes -0.25.
                    deliver(records, core::ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE,
                            recordArguments(1, {nullptr, 0, false, test.value}));
                }
                // The message is sent without the relink helper, because that would run the block
                // before the counter exists.
                deliver(rig.contents, RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
            }
        }
        // Created after all setup and messages, so that their allocations do not count. The total
        // is read right after the block, before the checks.
        const engine::tests::AllocationCounter counter;
        rig.block();
        EXPECT_EQ(counter.getCount(), 0u);
        const auto& converters = entryOf(rig.contents, source).converters;
        ASSERT_EQ(converters.size(), 1u);
        EXPECT_EQ(converters[0].converter->getSource(), source.outport(0));
        EXPECT_EQ(consumer.connected(0), converters[0].converter->getOutport(0));
        ASSERT_NE(consumer.connected(1), nullptr);
        const auto* read = static_cast<const engine::AudioBuffer*>(consumer.connected(1)->findBuffer());
        EXPECT_TRUE(read->isConstant());
        // Equal to 0.5 in the first three cases. In the last one it has to be -0.25, read from the
        // same constant object as before.
        EXPECT_EQ(read->getSamples()[0], static_cast<float>(test.value));
        if (made != nullptr) {
            EXPECT_EQ(converters[0].converter.get(), made) << "the same converter serves on";
            EXPECT_EQ(consumer.connected(1), constant) << "the same constant serves on";
        }
        // The block has used up the request, so a later block does not link again for the same
        // reason.
        EXPECT_FALSE(rig.contents.isGraphRebuildPending());
    }
}

// A missing record is not the same as a record without a source. The latter gives the inport a
// constant, while here no value is left to read and the inport has to become null.
TEST(WiringTest, AnInportWhoseRecordWentReadsNothingInsteadOfWhatTheRelinkFreed)
{
    const struct {
        const char* name;
        bool dropSettings;
    } cases[] = {{"fewer records", false}, {"no settings node", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ContentsRig rig(1);
        PortNode source({.outports = {0}});
        PortNode consumer({.inports = {1, 1}});
        rig.add(source);
        rig.add(consumer);
        // One inport reads a constant and the other a converter, so both kinds of object that a
        // relink can let go of are covered.
        core::ComponentSettingsNode& wires = wire(consumer, {{nullptr, 0, false, 0.5}, {&source, 0}});
        relink(rig);
        ASSERT_NE(consumer.connected(0), nullptr);
        ASSERT_EQ(entryOf(rig.contents, source).converters.size(), 1u);
        std::unique_ptr<core::ComponentSettingsNode> gone;
        if (test.dropSettings) {
            auto* arguments = new engine::Arguments;
            // A null object in the message tells the consumer that it has no settings node any
            // more, and its records go out of reach with it.
            arguments->addEngineObject(nullptr);
            deliver(consumer, core::ComponentNode::SETTINGS_NODE_MESSAGE, arguments);
            gone.reset(&wires);   // its settings object would delete it
        } else {
            // The settings node stays in place here, but its list of records is empty.
            deliver(wires, core::ComponentSettingsNode::CONNECTIONS_CLEARED_MESSAGE);
        }
        relink(rig);
        EXPECT_TRUE(entryOf(rig.contents, source).converters.empty());
        EXPECT_EQ(consumer.connected(0), nullptr);
        // A pointer left over here would lead to the converter that the relink has just dropped
        // from the source's entry.
        EXPECT_EQ(consumer.connected(1), nullptr);
    }
}

// There are three records for one inport. The surplus ones cover both kinds, a real source and a
// bare constant, and the valid first record still has to connect directly.
TEST(WiringTest, RecordsPastTheComponentsInportsAreLeftAlone)
{
    ContentsRig rig(1);
    PortNode source({.outports = {1}});
    PortNode consumer({.inports = {1}});
    rig.add(source);
    rig.add(consumer);
    wire(consumer, {{&source, 0}, {&source, 0}, {nullptr, 0, false, 0.5}});
    relink(rig);
    EXPECT_EQ(consumer.connected(0), source.outport(0));
}

// Both inports need a channel converter, mono to stereo for the first and stereo to mono for the
// second. They differ only in whether the converter's source can change between relinks.
TEST(WiringTest, ASourceThatDoesNotRunHasItsConvertersRunOncePerRelinkWhileTheInputProxysRunEveryBlock)
{
    ContentsRig rig(1);
    rig.setLevel(0.5f);   // awake throughout
    engine::AudioOutport input(BLOCK_FRAMES, 2);
    core::AudioProxyInPortComponentNode inProxy(nullptr, 1);
    // This node does not ask to run, so its output is taken to change only around a relink; the
    // consumer and the proxy's input are live.
    PortNode still({.outports = {0}});
    PortNode consumer({.inports = {1, 0}, .runs = true});
    rig.contents.setInPortProxies(&inProxy, nullptr);
    rig.contents.connectInport(0, &input);
    rig.add(inProxy);
    rig.add(still);
    rig.add(consumer);
    wire(consumer, {{&still, 0}, {&inProxy, 0}});
    // The first sample is enough, because the test only writes constants, with the same value in
    // each channel.
    const auto level = [](const engine::Outport* outport) {
        return static_cast<const engine::AudioBuffer*>(outport->findBuffer())->getSamples()[0];
    };
    const auto set = [](engine::Outport* outport, float value) {
        static_cast<engine::AudioOutport*>(outport)->getBuffer()->setConstant(value);
    };
    set(still.outport(0), 0.25f);
    set(&input, 0.5f);
    relink(rig);
    // After the relink both converters have run once, so the consumer sees 0.25 from the still
    // node and 0.5 from the module's input.
    EXPECT_EQ(level(consumer.connected(0)), 0.25f);
    EXPECT_EQ(level(consumer.connected(1)), 0.5f);

    set(still.outport(0), 0.75f);
    set(&input, -0.5f);
    rig.block();
    EXPECT_EQ(level(consumer.connected(0)), 0.25f) << "not run in a block without a relink";
    // The input changed in the same way as the still node did, yet its converter ran again in this
    // plain block and passes the new value on.
    EXPECT_EQ(level(consumer.connected(1)), -0.5f);
    relink(rig);
    // The value 0.75 was written before the previous block but arrives only now, with the relink
    // that runs the still node's converter once more.
    EXPECT_EQ(level(consumer.connected(0)), 0.75f);
}

// Voice outports pair with voice inports by index. One shared inport cannot take four outports, so
// such a connection is refused, whereas a shared outport can feed all four voices.
TEST(WiringTest, WithFourVoicesVoiceInportsConnectVoiceByVoiceAndASharedInportTakesNoVoiceOutport)
{
    ContentsRig rig(1);
    rig.contents.setVoiceCount(4);
    // The source and the voiced consumer use the same description: four voices, with an inport and
    // an outport of their own for each.
    const PortNode::Ports perVoice{.outports = {1}, .inports = {1}, .voices = 4, .voiceInports = true,
                                   .voiceOutports = true};
    PortNode source(perVoice);
    PortNode voiced(perVoice);
    PortNode shared({.outports = {1}, .inports = {1, 1}});
    rig.add(source);
    rig.add(shared);
    rig.add(voiced);
    core::ComponentSettingsNode& voicedWires = wire(voiced, {{&source, 0}});
    wire(shared, {{&source, 0}, {&voiced, 0}});
    // Connected beforehand, so that the null found after the relink shows that a refused
    // connection clears the inport instead of keeping its earlier signal.
    engine::AudioOutport before(BLOCK_FRAMES, 2);
    shared.connectInport(0, &before);
    relink(rig);
    // One connection per voice and no more, so no voice was connected twice or first to something
    // else.
    EXPECT_EQ(voiced.voiceConnects(0), 4);
    for (std::uint32_t voice = 0; voice < 4; ++voice) {
        EXPECT_EQ(voiced.connected(0, voice), source.outport(0, voice)) << voice;
    }
    EXPECT_EQ(shared.connected(0), nullptr);
    EXPECT_EQ(shared.connected(1), nullptr);
    EXPECT_EQ(rig.contents.getUnwiredCount(), 2u) << "several voices into one input, twice";

    // A shared source feeds every voice of a per-voice consumer.
    deliver(voicedWires, core::ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE, recordArguments(0, {&shared, 0}));
    relink(rig);
    for (std::uint32_t voice = 0; voice < 4; ++voice) {
        // The shared node has a single outport, so voices 0 to 3 all hold the same pointer.
        EXPECT_EQ(voiced.connected(0, voice), shared.outport(0)) << voice;
    }
}

// The module's outports show what its out proxies are wired to. With the wire removed they have to
// fall back to a permanent idle outport, so a reader still finds a buffer.
TEST(WiringTest, ProxiesForwardTheirWireAndReadTheirIdleOutportWithoutOne)
{
    ContentsRig rig(1);
    core::AudioProxyOutPortComponentNode audioOut(nullptr, 1);
    core::NotesProxyOutPortComponentNode notesOut(nullptr, 12);
    // Outport 0 carries stereo audio and outport 1 notes, matching the types of the two proxies.
    PortNode source({.outports = {1, 12}});
    rig.add(source);
    rig.add(audioOut);
    rig.add(notesOut);
    rig.contents.setOutPortProxies(&audioOut, &notesOut);
    core::ComponentSettingsNode& audioWires = wire(audioOut, {{&source, 0}});
    core::ComponentSettingsNode& notesWires = wire(notesOut, {{&source, 1}});
    relink(rig);
    // Buffers are compared, not outports: what counts is that a reader of the module's outport
    // gets the source's own buffer, with no copy between.
    EXPECT_EQ(rig.contents.getOutport(0)->findBuffer(), source.outport(0)->findBuffer());
    EXPECT_EQ(rig.contents.getOutport(1)->findBuffer(), source.outport(1)->findBuffer());

    // This removes the whole record at index 0, unlike the tests that replace a record by one
    // without a source.
    deliver(audioWires, core::ComponentSettingsNode::CONNECTION_REMOVED_MESSAGE, int32Argument(0));
    deliver(notesWires, core::ComponentSettingsNode::CONNECTION_REMOVED_MESSAGE, int32Argument(0));
    relink(rig);
    // The idle audio outport is the common silent one for two channels, matching the stereo proxy,
    // and the notes outport is the common empty one.
    EXPECT_EQ(rig.contents.getOutport(0)->findBuffer(), engine::AudioOutport::getSilentOutport(2)->findBuffer());
    EXPECT_EQ(rig.contents.getOutport(1)->findBuffer(), engine::EventOutport::getEmptyNoteOutport()->findBuffer());
}

// An in proxy shows the inside of the module one outport of its type, and an out proxy shows one
// inport of its type and no outport.
TEST(WiringTest, ProxyNodesAnswerThePortsOfTheirSide)
{
    for (const std::int32_t code : {0, 1, 12}) {
        SCOPED_TRACE(code);
        const std::unique_ptr<core::EngineObjectNode> in(core::newProxyInPortNode(nullptr, code));
        const std::unique_ptr<core::EngineObjectNode> out(core::newProxyOutPortNode(nullptr, code));
        const core::ComponentNode& inNode = *in->asComponentNode();
        const core::ComponentNode& outNode = *out->asComponentNode();
        EXPECT_EQ(inNode.getNumOutports(), 1u);
        EXPECT_EQ(inNode.getOutportKind(0), static_cast<std::uint32_t>(code));
        EXPECT_EQ(inNode.getInportKind(0), 31u) << "left alone by relinking: the module wires it";
        EXPECT_EQ(outNode.getNumInports(), 1u);
        EXPECT_EQ(outNode.getInportKind(0), static_cast<std::uint32_t>(code));
        EXPECT_EQ(outNode.getNumOutports(), 0u);
        // A proxy passes on what it is connected to and has no work of its own in a block, so its
        // process function is null.
        EXPECT_TRUE(in->getProcessFunc().isNull());
        EXPECT_TRUE(out->getProcessFunc().isNull());
    }
}

// The name comes from the compiler's type name, so moving the class to another namespace or
// renaming it changes the string.
TEST(WiringTest, TheSumProcessorIsNamedByItsType)
{
    const char* name = engine::ProcessorCreatorSingleton<core::SumProcessor>::instance().getTypeName();
    // The mangled form gives the length before each part: 3 for kst, 4 for core and 12 for
    // SumProcessor, between N and E for a nested name.
    EXPECT_STREQ(name, "N3kst4core12SumProcessorE");
    EXPECT_EQ(demangled(typeid(core::SumProcessor)), "kst::core::SumProcessor");
}

// A node gets its owner and voice table when it enters the list. Both have to be reset on the way
// out, whether it is removed alone or the list is cleared, or the node would keep pointers to a
// module it no longer belongs to.
TEST(WiringTest, ANodeLeavingListThreeKeepsNothingOfTheModule)
{
    ContentsRig rig(1);
    PortNode kept({.outports = {0}});
    PortNode leaving({.outports = {0}});
    PortNode cleared({.outports = {0}});
    rig.add(kept);
    rig.add(leaving);
    EXPECT_EQ(leaving.getOwner(), &rig.contents);
    EXPECT_EQ(leaving.getVoiceTable(), &rig.contents.getVoiceTable());
    // The last argument is the node's place in the list: kept was added first and sits at 0, so
    // leaving is at 1.
    rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &leaving, 1);
    EXPECT_EQ(leaving.getOwner(), nullptr);
    EXPECT_EQ(leaving.getVoiceTable(), nullptr);
    rig.add(cleared);
    rig.contents.clearChildNodes(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST);
    // Only the two nodes that were still in the list at the clear are checked here; the third was
    // checked after its own removal.
    for (const PortNode* node : {&kept, &cleared}) {
        EXPECT_EQ(node->getOwner(), nullptr);
        EXPECT_EQ(node->getVoiceTable(), nullptr);
    }
}

// Both lists have a fixed room, and an entry beyond it is dropped and counted. The test first
// overfills the component list, then the flat list of things to run, and then checks that blocks
// go on without the heap.
TEST(WiringTest, ListThreeAndTheFlatListRefuseGrowthPastTheirRoomAndCountIt)
{
    ContentsRig rig(1);
    rig.setLevel(0.5f);
    const std::size_t room = RootGenericModuleNode::FLAT_LIST_CAPACITY;
    std::vector<std::unique_ptr<PortNode>> nodes;
    // The bound is inclusive, so one node more than the room is offered and the last one is
    // refused.
    for (std::size_t index = 0; index <= room; ++index) {
        nodes.push_back(std::make_unique<PortNode>(PortNode::Ports{.outports = {0}, .runs = true}));
        rig.add(*nodes.back());
    }
    EXPECT_EQ(rig.contents.getComponentsToExecute().size(), room);
    EXPECT_EQ(rig.contents.getRefusedEntryCount(), 1u);
    // The sender's removal of the refused node, at its place in the sender's list, changes nothing.
    rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, nodes.back().get(), room);
    EXPECT_EQ(rig.contents.getComponentsToExecute().size(), room);

    // Every component runs, so one converter more has no room in the flat list.
    PortNode consumer({.inports = {1}, .runs = true});
    // Taking out the last accepted node and adding the consumer leaves the component list exactly
    // full. The converter for the mono source then makes the flat list one entry too long.
    rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, nodes[room - 1].get(), room - 1);
    rig.add(consumer);
    wire(consumer, {{nodes.front().get(), 0}});
    // The count already stands at 1 from the refused node, so the flat list's refusal has to be
    // measured against this value.
    const std::uint32_t refusedBefore = rig.contents.getRefusedEntryCount();
    engine::tests::AllocationCounter counter;
    relink(rig);
    EXPECT_EQ(rig.contents.getFlatList().size(), room);
    EXPECT_GT(rig.contents.getRefusedEntryCount(), refusedBefore);
    // The relink itself may allocate, since it makes a new converter. Its total is noted so that
    // only the plain block that follows has to add nothing.
    const std::uint64_t relinkAllocations = counter.getCount();
    rig.block();
    EXPECT_EQ(counter.getCount(), relinkAllocations) << "a steady block allocates nothing";
}

// Once the component list has refused a node, its places may differ from the sender's. A refusal
// by the flat list alone shifts no places, so a removal that names the wrong place still has to be
// reported.
TEST(WiringTest, AFullFlatListAloneLeavesListThreesPlacesAsTheSenderGaveThem)
{
    ContentsRig rig(1);
    rig.setLevel(0.5f);
    const std::size_t room = RootGenericModuleNode::FLAT_LIST_CAPACITY;
    std::vector<std::unique_ptr<PortNode>> nodes;
    // The bound is exclusive here, so the component list is filled to the brim without a refusal.
    for (std::size_t index = 0; index < room; ++index) {
        nodes.push_back(std::make_unique<PortNode>(PortNode::Ports{.outports = {0}, .runs = true}));
        rig.add(*nodes.back());
    }
    // One converter more than the flat list holds; list 3 refused nothing.
    PortNode consumer({.inports = {1}, .runs = true});
    rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, nodes[room - 1].get(), room - 1);
    rig.add(consumer);
    wire(consumer, {{nodes.front().get(), 0}});
    relink(rig);
    // The counter also rises when the flat list refuses an entry. It is above 0 here although each
    // component was accepted, so it cannot serve to tell whether places have shifted.
    ASSERT_GT(rig.contents.getRefusedEntryCount(), 0u);
    // A removal of a node that is not there, at a place that holds another, is the sender's mistake.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    // The node named here was taken out above, and place 0 holds the first node, so neither the
    // node nor the place fits.
    EXPECT_THROW(
        rig.contents.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, nodes[room - 1].get(), 0),
        base::core::AssertionFailedException);
    // The stack of assertion modes is global, so the mode pushed above has to come off again or
    // later tests would run with it. EXPECT_THROW lets the test reach this line even when the
    // check fails.
    base::core::assertionModes.pop_back();
    // The rejected removal must not have taken out the node that really is at place 0.
    EXPECT_EQ(rig.contents.getComponentsToExecute().size(), room);
}

// Wraps a sum processor in an atom node, as a module would hold it. The port kinds go into a
// description, the processor is created from the layout of that same description, and both reach
// the node in one message.
std::unique_ptr<core::AtomNode> newSumAtom(const std::vector<std::int32_t>& inports, std::int32_t outport)
{
    auto node = std::make_unique<core::AtomNode>();
    auto* description = new core::ProcessorDescription();
    description->creator = &engine::ProcessorCreatorSingleton<core::SumProcessor>::instance();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(&outport, 1);
    auto* processors = new core::ProcessorList();
    // Creating the processor from the description's own layout keeps the ports that the node
    // reports in step with those that the processor has.
    processors->push_back(description->creator->create(description->portLayout()));
    core::ProcessorsArguments arguments(description, processors);
    // The arguments object is a local, so the node has to take what it needs from it before this
    // call returns.
    node->handleMessage(core::AtomNode::PROCESSORS_MESSAGE, &arguments);
    return node;
}

// Gets the stage from the same factory type as the engine's converters, so the hand-built chain
// uses the engine's own channel conversion.
std::unique_ptr<engine::Processor> newStage(const engine::ProcessorPortLayout& layout)
{
    return engine::EngineConverterProcessorFactory::instance().createChannelConverter(layout);
}

std::unique_ptr<engine::Processor> newSum(const engine::ProcessorPortLayout& layout)
{
    return std::unique_ptr<engine::Processor>(
        engine::ProcessorCreatorSingleton<core::SumProcessor>::instance().create(layout));
}

std::unique_ptr<engine::AudioOutport> constantOutport(std::uint32_t channels, float value)
{
    // The room of 8 frames does not depend on the block length, because a constant is read as one
    // sample per channel.
    auto outport = std::make_unique<engine::AudioOutport>(8, channels);
    outport->getBuffer()->setConstant(value);
    return outport;
}

// The expected signal comes from the same kinds of processor connected by hand, so the test does
// not depend on how stereo is folded to mono. What it checks is the module's choice of stages,
// their order, the constants and the proxies.
TEST(WiringTest, AStereoInputThroughAMonoSumAndAStereoSumReachesTheOutputAsTheSameProcessorsChainedByHand)
{
    ContentsRig rig(1);
    engine::AudioOutport input(BLOCK_FRAMES, 2);
    core::AudioProxyInPortComponentNode inProxy(nullptr, 1);
    core::AudioProxyOutPortComponentNode outProxy(nullptr, 1);
    const auto mono = newSumAtom({0, 0}, 0);
    const auto stereo = newSumAtom({1, 1}, 1);
    rig.contents.setInPortProxies(&inProxy, nullptr);
    rig.contents.setOutPortProxies(&outProxy, nullptr);
    rig.contents.connectInport(0, &input);
    for (core::ComponentNode* node : std::initializer_list<core::ComponentNode*>{&inProxy, mono.get(), stereo.get(),
                                                                                &outProxy}) {
        rig.add(*node);
    }
    // The stereo proxy feeds a mono inport, so the relink has to insert a converter to mono here,
    // and one back to stereo for the next node.
    wire(*mono, {{&inProxy, 0}, {nullptr, 0, false, 0.25}});
    wire(*stereo, {{mono.get(), 0}, {nullptr, 0, false, 0.25}});
    wire(outProxy, {{stereo.get(), 0}});

    // The same processors by hand: to mono, plus 0.25, to stereo, plus 0.25.
    const auto down = newStage({0, {1}, {0}});
    const auto monoSum = newSum({0, {0, 0}, {0}});
    const auto up = newStage({0, {0}, {1}});
    const auto stereoSum = newSum({0, {1, 1}, {1}});
    const auto monoConstant = constantOutport(1, 0.25f);
    const auto stereoConstant = constantOutport(2, 0.25f);
    down->connectInport(0, &input);
    monoSum->connectInport(0, down->getOutport(0));
    monoSum->connectInport(1, monoConstant.get());
    up->connectInport(0, monoSum->getOutport(0));
    stereoSum->connectInport(0, up->getOutport(0));
    stereoSum->connectInport(1, stereoConstant.get());
    // Listed in signal order. Each processor reads what the one before it has just written, so
    // another order would use the previous block's samples.
    const std::vector<engine::Processor*> byHand{down.get(), monoSum.get(), up.get(), stereoSum.get()};

    // Sent once, before the loop: block 0 relinks and runs, while blocks 1 to 3 run on the links
    // already made.
    deliver(rig.contents, RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
    for (std::uint32_t block = 0; block < 4; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        float* samples = input.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) {
            // The factor block + 3 gives each block a different sine, so a result left over from
            // the block before would show. Odd samples, the right channel, are scaled by -0.5, so
            // swapped or merged channels would show too.
            samples[i] = std::sin(0.01f * static_cast<float>(i * (block + 3))) * (i % 2 == 0 ? 1.0f : -0.5f);
        }
        // Two samples per frame, as written above, mark the buffer as changing from frame to frame
        // and not as a constant.
        input.getBuffer()->setStride(2);
        rig.block();
        const auto* output = static_cast<const engine::AudioBuffer*>(rig.contents.getOutport(0)->findBuffer());
        ASSERT_NE(output, nullptr);
        ASSERT_FALSE(output->isConstant());
        // The module's result is copied out before the hand-built chain runs on the same input and
        // context.
        const std::vector<float> fromModule(output->getSamples(), output->getSamples() + 2 * BLOCK_FRAMES);
        for (engine::Processor* processor : byHand) {
            // The function is refreshed before each run and then called at once, one processor
            // after the other, so each one sees its input as the processor before it left it.
            processor->refreshProcessFunc();
            processor->getProcessFunc()(&rig.context);
        }
        const auto* expected = static_cast<const engine::AudioBuffer*>(stereoSum->getOutport(0)->findBuffer());
        for (std::uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) {
            // Both sides do the same float operations in the same order, so the samples have to
            // match exactly, with no tolerance.
            ASSERT_EQ(fromModule[i], expected->getSamples()[i]) << "frame " << i / 2 << ", channel " << i % 2;
        }
    }
}

} // namespace
} // namespace kst::devices_test

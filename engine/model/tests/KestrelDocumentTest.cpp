// The project document root on the document thread: what values from the front end send to its node or publish
// process-wide, which members neither side may change, how its track counts size the time-stretch pools, and
// the operations that reach its node.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/node/tests/CountingElastiqueInstances.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/PrimitiveValue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::KestrelDocument;
using node_test::RecordingNodeManager;

/// A node message as a line: "<id>" then the argument values ("bool 1", "int32 6").
std::string describe(const RecordingNodeManager::Record& record)
{
    std::string line = std::to_string(record.messageId);
    // A message without arguments stays the bare id, such as "2", because the loop tests the
    // pointer before it asks for the count.
    for (std::int32_t index = 0; record.arguments && index < record.arguments->getCount(); ++index) {
        // Whatever is not tagged BOOL is read as an int32, so a message carrying another type
        // needs its own branch here before a test can describe it.
        const bool isBool = record.arguments->getTag(index) == engine::Arguments::BOOL;
        line += isBool ? " bool " + std::to_string(record.arguments->getBool(index))
                       : " int32 " + std::to_string(record.arguments->getInt32(index));
    }
    return line;
}

// Members are built before the constructor body and destroyed after the destructor body, so
// mInstances exists for as long as its factory is installed. The documents are locals of the test
// bodies, so they are gone before either factory is taken away.
class KestrelDocumentTest : public ::testing::Test {
protected:
    KestrelDocumentTest()
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        core::installElastiqueInstanceFactory(&mInstances);
    }
    ~KestrelDocumentTest() override
    {
        // Null takes the factory out again, so that nothing later reaches through it to the
        // mInstances of a fixture that has ended.
        core::installElastiqueInstanceFactory(nullptr);
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }

    // The name comes without its module: "transport" looks up "kestrel_core.transport". The class
    // must exist, as the result of the lookup is used at once.
    SmartPtr<orrery::core::ModelObject> make(const char* name) const
    {
        SmartPtr<orrery::core::ModelObject> object(mModel.getClass(String("kestrel_core.") + name)->newInstance());
        object->initializeProperties();
        return object;
    }
    SmartPtr<KestrelDocument> makeDocument() const
    {
        // The temporary from make() lives until the end of this statement, so the object is still
        // held when the returned pointer takes its own reference. A class that is no
        // KestrelDocument would give a null pointer.
        return SmartPtr<KestrelDocument>(dynamic_cast<KestrelDocument*>(make("kestrel_document").get()));
    }

    // Finds an attribute or relationship definition by its wire name and casts it to the kind the
    // caller expects. The name must exist in the class; a wrong kind throws std::bad_cast from the
    // reference cast and so fails the test.
    template <typename Definition>
    Definition& member(const char* name) const
    {
        return dynamic_cast<Definition&>(*mModel.getClass(String("kestrel_core.kestrel_document"))
                                               ->getMember(String(name)));
    }

    // Turns the queue into comparable lines in the order recorded. A record of another kind fails
    // the test here but still gets its line, so the comparison that follows shows the whole queue.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> lines;
        for (const RecordingNodeManager::Record& record : mManager.records) {
            EXPECT_EQ(record.kind, RecordingNodeManager::Kind::MESSAGE);
            lines.push_back(describe(record));
        }
        return lines;
    }

    // The order of the members below matters: mAction is declared after mManager, so the scope
    // closes while the manager it points to still exists.
    orrery::core::Model& mModel = schemaModel();
    node_test::CountingElastiqueInstances mInstances;
    const node_test::NodeEditsEnabled mEdits;
    RecordingNodeManager mManager;
    // The whole test is one action, so that every object with a node hands it to the manager when it goes.
    const core::NodeManager::CurrentScope mAction{&mManager};
};

// Each row sets its value twice on a fresh document, once before the node exists and once after.
// The second call finds the value already stored, so each message a row expects also proves that
// an unchanged value is sent.
TEST_F(KestrelDocumentTest, ValuesFromTheFrontEndReachTheNodeEvenWhenUnchanged)
{
    using Set = std::function<void(KestrelDocument&)>;
    // The name and value are captured by copy because the returned function runs later, in the
    // loop, when this call's parameters are gone.
    const auto flag = [this](const char* name, bool value) -> Set {
        return [=, this](KestrelDocument& document) {
            member<orrery::core::BoolAttributeDefinition>(name).setValueFromClient(document, value);
        };
    };
    // Here the value is captured by reference, which binds to the enumeration constant itself and
    // not to the parameter. setValueFromClient() thus gets the address of the constant; a capture
    // by copy would pass the address of a copy.
    const auto quantization = [this](const orrery::core::EnumValue& value) -> Set {
        return [=, this, &value](KestrelDocument& document) {
            member<orrery::core::EnumAttributeDefinition>("launch_quantization").setValueFromClient(document, &value);
        };
    };
    const auto delay = [this](std::int32_t value) -> Set {
        return [=, this](KestrelDocument& document) {
            member<orrery::core::Int32AttributeDefinition>("total_processing_delay").setValueFromClient(document, value);
        };
    };
    // An expected line is the message id and its argument: a delay of -64 gives "1 int32 -64", and
    // HALF travels as its integer, "0 int32 6". An empty list marks a member whose value is stored
    // without telling the node.
    const struct {
        const char* name;
        Set set;
        std::vector<std::string> sent;
    } cases[] = {
        {"solo as cue unchanged", flag("solo_as_cue", false), {"4 bool 0"}},
        {"solo as cue", flag("solo_as_cue", true), {"4 bool 1"}},
        {"processing delay unchanged", delay(0), {"1 int32 0"}},
        {"processing delay", delay(-64), {"1 int32 -64"}},
        {"half", quantization(core::LaunchQuantization::HALF), {"0 int32 6"}},
        {"default", quantization(core::LaunchQuantization::DEFAULT), {"0 int32 0"}},
        {"post-fader cue", flag("post_fader_cue", true), {}},
        {"record on scene launch", flag("record_on_scene_launch", true), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        mManager.records.clear();   // the last row's document handed its node over
        const SmartPtr<KestrelDocument> document = makeDocument();
        row.set(*document);   // without a node: stored only
        EXPECT_TRUE(mManager.records.empty());
        // Creating the node must queue nothing itself, because the records are not cleared between
        // here and the comparison below.
        document->createNode<core::EngineObjectNode>();
        row.set(*document);
        EXPECT_EQ(messages(), row.sent);
        // The text lines leave the receiver out, so it is compared separately: each message must
        // be addressed to this document's own node.
        for (auto& record : mManager.records) {
            EXPECT_EQ(record.node, document->getNode());
        }
    }
}

// The document has no node in this test, so the globals are the one place where these values can
// show up outside it.
TEST_F(KestrelDocumentTest, ValuesFromTheFrontEndArePublishedProcessWideEvenWhenUnchanged)
{
    const SmartPtr<KestrelDocument> document = makeDocument();
    member<orrery::core::EnumAttributeDefinition>("clip_launcher_post_recording_action")
        .setValueFromClient(*document, &core::ClipLauncherPostRecordingAction::PLAY_RANDOM);
    EXPECT_EQ(core::gClipLauncherPostRecordingAction.load(), 6);
    member<orrery::core::DoubleAttributeDefinition>("clip_launcher_post_recording_action_time")
        .setValueFromClient(*document, 16.5);
    // 16.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(core::gClipLauncherPostRecordingActionTime.load(), 16.5);
    member<orrery::core::StringAttributeDefinition>("project_dir_path").setValueFromClient(*document, String("/p"));
    EXPECT_EQ(core::gCurrentProjectDirPath.load(), String("/p"));

    // Each flag is written again while the stored value stays, as another document may have written it since.
    for (const char* name : {"is_assigning_preset", "is_assigning_plugin_preset",
                             "compensate_latency_for_audio_recording"}) {
        SCOPED_TRACE(name);
        std::atomic<bool>& global = std::string(name) == "is_assigning_preset"          ? core::gIsAssigningPreset
                                    : std::string(name) == "is_assigning_plugin_preset" ? core::gIsAssigningPluginPreset
                                                                                        : core::gCompensateLatencyForAudioRecording;
        auto& flag = member<orrery::core::BoolAttributeDefinition>(name);
        // The first write stores true, then the global is forced to false. The second write brings
        // no new value to the document, so the global turns true again just because publishing
        // does not depend on a change.
        flag.setValueFromClient(*document, true);
        global.store(false);
        flag.setValueFromClient(*document, true);
        EXPECT_TRUE(global.load());
        flag.setValueFromClient(*document, false);
        EXPECT_FALSE(global.load());
    }
    // These globals outlive the fixture, so they are put back for later tests. The loop has left
    // all three flags false, and of those the latency flag alone needs another value.
    core::gCompensateLatencyForAudioRecording.store(true);
    core::gClipLauncherPostRecordingAction.store(0);
    core::gClipLauncherPostRecordingActionTime.store(0.0);
    core::gCurrentProjectDirPath.store(String());
    EXPECT_TRUE(mManager.records.empty());
}

TEST_F(KestrelDocumentTest, MembersBeyondTheClassTableKeepTheirRangesAndWhoMayChangeThem)
{
    auto& time = member<orrery::core::DoubleAttributeDefinition>("clip_launcher_post_recording_action_time");
    EXPECT_EQ(time.getMinimum()->doubleValue(), 0.0);
    EXPECT_EQ(time.getMaximum()->doubleValue(), 4000.0);
    // The counts declare the whole int32 range, so a negative or huge number passes this level
    // unchanged. Bounding it is left to the pools, as the test of the track counts shows with -5
    // and 1'000'000'000.
    for (const char* name : {"total_processing_delay", "engine_shared_memory_block_size", "elastique_track_count"}) {
        auto& count = member<orrery::core::Int32AttributeDefinition>(name);
        EXPECT_EQ(count.getMinimum()->doubleValue(), INT32_MIN) << name;
        EXPECT_EQ(count.getMaximum()->doubleValue(), INT32_MAX) << name;
    }
    orrery::core::ClassDefinition& document = *mModel.getClass(String("kestrel_core.kestrel_document"));
    // The address is compared, not the name: the lookup by name must give the very definition that
    // the relationship's in() finds in this class.
    EXPECT_EQ(document.getMember(String("MIDI_OMNI_source")),
              &core::KestrelDocumentClass::MIDIOMNISourceRelationshipDefinition::in(document));
    EXPECT_EQ(document.getMember(String("midi_omni_source")), nullptr) << "the wire name keeps its capitals";
    EXPECT_EQ(member<orrery::core::EnumAttributeDefinition>("launch_quantization").getDefaultValue()->getName(),
              String("bar"));
    EXPECT_EQ(
        member<orrery::core::EnumAttributeDefinition>("clip_launcher_post_recording_action").getDefaultValue()->getName(),
        String("off"));

    // The three lists are filled from the class itself and not from known names, so a member added
    // later with one of these traits fails the test until it is listed.
    std::vector<std::string> engineSettable;
    std::vector<std::string> engineReadOnly;
    std::vector<std::string> unreduced;
    for (const auto& definition : document.getMembers()) {
        const std::string name = definition->getName().toUtf8();
        if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(definition.get());
            single && single->isSettable()) {
            engineSettable.push_back(name);
        }
        // Relationships fail this cast and are skipped. One attribute can enter both lists, as the
        // two preset flags do.
        if (auto* attribute = dynamic_cast<orrery::core::AttributeDefinition*>(definition.get())) {
            if (!attribute->isSettable()) {
                engineReadOnly.push_back(name);
            }
            if (!attribute->isReducible()) {
                unreduced.push_back(name);
            }
        }
    }
    // ElementsAre also fixes the order, which is that of getMembers().
    EXPECT_THAT(engineSettable, ::testing::ElementsAre("transport", "cue_mix", "cue_level", "cpu_load_buffer"));
    EXPECT_THAT(engineReadOnly, ::testing::ElementsAre("is_assigning_preset", "is_assigning_plugin_preset"));
    EXPECT_THAT(unreduced, ::testing::ElementsAre("is_assigning_preset", "is_assigning_plugin_preset"));
}

// Transport and cue mix are set through the same call but end differently: the document becomes
// the owner of the cue mix and leaves the transport without one.
TEST_F(KestrelDocumentTest, SingleRelationshipsFromTheFrontEndOwnTheirTargetsAsTheirStrengthSays)
{
    const SmartPtr<KestrelDocument> document = makeDocument();
    const SmartPtr<orrery::core::ModelObject> transport = make("transport");
    const SmartPtr<orrery::core::ModelObject> cueMix = make("cue_mix_value_atom");
    ChangeCounter counter;
    document->addModelChangeListener(&counter);
    member<orrery::core::OneToOneRelationshipDefinition>("transport").setValueFromClient(*document, transport.get());
    member<orrery::core::OneToOneRelationshipDefinition>("transport").setValueFromClient(*document, transport.get());
    member<orrery::core::OneToOneRelationshipDefinition>("cue_mix").setValueFromClient(*document, cueMix.get());
    // The counter is a local declared after the document and so dies first; it has to be taken off
    // before that.
    document->removeModelChangeListener(&counter);

    // Three calls make two replacements: one for the first transport and one for the cue mix.
    EXPECT_EQ(counter.replaced, 2) << "the same transport again is no replacement";
    EXPECT_EQ(document->getTransport(), transport.get());
    EXPECT_EQ(transport->getOwnerReference(), nullptr) << "a shared transport keeps its own owner";
    EXPECT_EQ(document->getCueMix(), cueMix.get());
    EXPECT_EQ(cueMix->getOwner(), document.get());
}

TEST_F(KestrelDocumentTest, TrackCountsSizeTheirPoolsOnceTheNodeExists)
{
    const SmartPtr<KestrelDocument> document = makeDocument();
    auto count = [this, &document](const char* name, std::int32_t value) {
        member<orrery::core::Int32AttributeDefinition>(name).setValueFromClient(*document, value);
    };
    // The three values cover an ordinary count, one below zero and one far beyond any pool. All
    // are set before the node, so they can take effect only when the cache is built.
    count("elastique_track_count", 1);
    count("elastique_eco_track_count", -5);
    count("elastique_solo_track_count", 1'000'000'000);
    EXPECT_EQ(document->getElastiqueInstanceCache(), nullptr);
    EXPECT_EQ(mInstances.alive.load(), 0) << "counts before the cache are only stored";

    // Creating the node also builds the cache, registers it as the process cache and sizes the
    // pools from the counts stored so far.
    document->createNode<core::EngineObjectNode>();
    core::ElastiqueInstanceCache* cache = document->getElastiqueInstanceCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(core::ElastiqueInstanceCache::getProcessCache(), cache);
    const auto pairs = [cache](core::ElastiqueFlavour flavour) { return cache->getPool(flavour).getInstanceCount(); };
    // A track takes three pairs, so one track gives 3. The count of -5 ends at 0, and
    // 1'000'000'000 stops at 4095, which is 3 * 1365.
    EXPECT_EQ(pairs(core::ElastiqueFlavour::DEFAULT), 3);
    EXPECT_EQ(pairs(core::ElastiqueFlavour::ECO), 0);
    EXPECT_EQ(pairs(core::ElastiqueFlavour::SOLO), 4095);

    // With the cache in place a count resizes its pool at once: two tracks make 2 * 3 = 6 pairs.
    count("elastique_pro_track_count", 2);
    EXPECT_EQ(pairs(core::ElastiqueFlavour::PRO), 6);
    EXPECT_EQ(cache->getPool(core::ElastiqueFlavour::PRO).getReadyCount(2), 6u);
    // The same count again is harmless, and zero then empties the pool.
    count("elastique_pro_track_count", 2);
    count("elastique_pro_track_count", 0);
    EXPECT_EQ(pairs(core::ElastiqueFlavour::PRO), 0);
    // Each pair holds two instances. With the PRO and ECO pools empty, 2 * (3 + 4095) = 8196
    // remain, so emptying a pool really destroys its instances.
    EXPECT_EQ(mInstances.alive.load(), 2 * (3 + 4095));

    // The engine's own change only records; without a client it goes nowhere and leaves the pool.
    document->setElastiqueTrackCountAndReport(5);
    EXPECT_EQ(pairs(core::ElastiqueFlavour::DEFAULT), 3);
    // Sizing goes straight to the cache: none of the counts above has queued a node message.
    EXPECT_TRUE(mManager.records.empty());
}

// The records are not cleared after the first two calls, so the final comparison also shows that
// nothing asked before the node existed is sent on later.
TEST_F(KestrelDocumentTest, TheDebugAndClearingRequestsReachOnlyANode)
{
    const SmartPtr<KestrelDocument> document = makeDocument();
    document->crashEngineAudioThread();
    document->askEngineToClearAllBuffers();
    EXPECT_TRUE(mManager.records.empty());
    document->createNode<core::EngineObjectNode>();
    document->crashEngineAudioThread();
    document->askEngineToClearAllBuffers();
    // Both messages are a bare id without arguments: 2 for the crash request and 3 for clearing
    // the buffers, in the order of the calls.
    EXPECT_THAT(messages(), ::testing::ElementsAre("2", "3"));
}

} // namespace
} // namespace kst::model_test

// The file, reference, media-manager, wavetable and bounce classes between the scripted front end and a client over
// real TCP: what the front end may change, what it may not (refused, the next edit served), the block ranges that
// are refused, the engine's own changes as the front end receives them, and how the references and lists hold
// their objects.
#include "engine/model/core/BounceOperation.h"
#include "engine/model/core/BounceOptions.h"
#include "engine/model/core/DeviceItemReference.h"
#include "engine/model/core/DirectDocumentObjectReference.h"
#include "engine/model/core/EngineWavetableManager.h"
#include "engine/model/core/FileChecksum.h"
#include "engine/model/core/FileReference.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MachineSpecificFileLocation.h"
#include "engine/model/core/MediaManager.h"
#include "engine/model/core/SampleReference.h"
#include "engine/model/core/SampleReferenceHandle.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"
#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SampleReferencePrimeLocation.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/JsonMembers.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::client::testing::DocumentSession;
using orrery::core::ModelObject;

// The ids double as wire text: a test below expects the literal "15/4047", whose 15 is
// PRIME_LOCATION. The tests also send new objects as 50 to 54 and 60 to 62, so ids added here must
// stay clear of those.
enum : std::int32_t {
    FILE_REFERENCE = 10,
    SAMPLE = 11,
    HANDLE = 12,
    MEDIA_MANAGER = 13,
    AUDIO_FILE = 14,
    PRIME_LOCATION = 15,
    OPTIONS = 16,
    OPERATION = 17,
    LOCATION = 18,
    DIRECT_REFERENCE = 19,
    DEVICE_REFERENCE = 20,
    CHECKSUM = 21,
    WAVETABLES = 22,
    WAVETABLE = 23,
};

// The default T suits objects whose members are filled through their definitions; naming the
// concrete class gives the caller its typed setters. The object is built against schemaModel(),
// not against a session's model.
template <typename T = ModelObject>
SmartPtr<T> make(const char* className, std::int32_t id)
{
    return newBareCoreObject<T>(schemaModel(), className, id);
}

// Only the top-level objects go into the holder's list. The sample, the audio file, the prime
// location and the wavetable are reached through the list of the file or manager that owns them.
// Objects that others refer to are made first, so that each reference can be filled at once.
SmartPtr<FamilyHolder> newFileReferenceFamiliesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // Inserting at the current count appends, so the holder's list keeps the order of the calls
    // below.
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };

    const auto file = make<core::FileReference>("file_reference", FILE_REFERENCE);
    const auto sample = make<core::SampleReference>("sample_reference", SAMPLE);
    sample->setName("kick");
    // The link has two sides, set separately: the sample's pointer back to its file, and the
    // file's list, which is what holds the sample. The back pointer is not counted, so it does not
    // keep the file alive.
    sample->setFileReference(file.get());
    file->insertIntoFileItemReferences(sample.get(), 0);
    add(*file);
    const auto handle = make<core::SampleReferenceHandle>("sample_reference_handle", HANDLE);
    // The handle points to the sample the file already lists, not to a second one; the first test
    // checks that the replica resolves both to one object.
    handle->setFileItemReference(sample.get());
    add(*handle);

    const auto manager = make<core::MediaManager>("media_manager", MEDIA_MANAGER);
    const auto audioFile = make("engine_audio_file_reference", AUDIO_FILE);
    // This member and the path below refuse change requests, as a later test shows, so the fixture
    // fills them through their attribute definitions. The 7 and "/a.wav" are the values that test
    // expects to find untouched.
    setAsRead<core::EngineAudioFileReferenceClass::EngineLookupIdAttributeDefinition>(*audioFile, 7);
    setAsRead<core::EngineAudioFileReferenceClass::LocalPlaybackPathAttributeDefinition>(*audioFile, String("/a.wav"));
    manager->insertIntoEngineAudioFileReferences(audioFile.get(), 0);
    const auto prime = make<core::SampleReferencePrimeLocation>("sample_reference_prime_location", PRIME_LOCATION);
    setAsRead<core::SampleReferencePrimeLocationClass::LocalPlaybackPathAttributeDefinition>(*prime, String("/a.wav"));
    // Block ranges are a flat list of pairs, first block then last: {0, 3} is one range that runs
    // from block 0 to block 3.
    prime->setInterleavedBlockRanges({0, 3});
    manager->insertIntoPrimeLocations(prime.get(), 0);
    add(*manager);

    // One options object serves both the operation and the direct reference further down. Its
    // members are left as they are made, which lets the first test check the defaults after the
    // trip to the client.
    const auto options = make<core::BounceOptions>("bounce_options", OPTIONS);
    add(*options);
    const auto operation = make<core::BounceOperation>("bounce_operation", OPERATION);
    operation->setBounceOptions(options.get());
    add(*operation);

    const auto location = make("machine_specific_file_location", LOCATION);
    setAsRead<core::MachineSpecificFileLocationClass::MachineNameAttributeDefinition>(*location, String("studio"));
    setAsRead<core::MachineSpecificFileLocationClass::MachineIdAttributeDefinition>(*location, String("m1"));
    setAsRead<core::MachineSpecificFileLocationClass::UserNameAttributeDefinition>(*location, String("ann"));
    setAsRead<core::MachineSpecificFileLocationClass::AbsolutePathAttributeDefinition>(*location, String("/x"));
    add(*location);
    const auto direct = make("direct_document_object_reference", DIRECT_REFERENCE);
    // The referenced object is not settable by the front end, so it is put in place through the
    // relationship definition taken from the object's own class.
    core::DirectDocumentObjectReferenceClass::ReferencedObjectRelationshipDefinition::in(*direct->getClassDefinition())
        .replaceValue(*direct, options.get());
    add(*direct);
    // No item is set here: the tests rely on this reference starting out null.
    add(*make("device_item_reference", DEVICE_REFERENCE));
    const auto checksum = make("file_checksum", CHECKSUM);
    setAsRead<core::FileChecksumClass::ChecksumAttributeDefinition>(*checksum, std::vector<std::uint8_t>{1, 2, 3});
    add(*checksum);
    const auto wavetables = make<core::EngineWavetableManager>("engine_wavetable_manager", WAVETABLES);
    const auto wavetable = make("engine_wavetable", WAVETABLE);
    setAsRead<core::EngineWavetableClass::EngineWavetablePathAttributeDefinition>(*wavetable, String("/w.wav"));
    wavetables->insertIntoEngineWavetables(wavetable.get(), 0);
    add(*wavetables);
    return holder;
}

// The base class gets the builder as a function, not a finished document, because the holder has
// to be made in the model that is passed to the builder.
class FileReferenceFamiliesTest : public FamilySessionTest {
protected:
    FileReferenceFamiliesTest() : FamilySessionTest(&newFileReferenceFamiliesDocument, HOLDER_ID) {}
};

// Nothing is checked here, so malformed lists go out as given and it is the client that has to
// refuse them.
SmartPtr<ModelObject> blockRanges(std::vector<std::int32_t> ranges)
{
    return change("int32_array_value_change_request", PRIME_LOCATION,
                  core::SampleReferencePrimeLocationClass::InterleavedBlockRangesAttributeDefinition::ID, "value",
                  ranges);
}

// Apart from the names, links and block ranges the builder sets, the values expected here are the
// members' defaults, such as -1 for the lookup id and INT24 for the bit depth. References are
// compared by address, which shows that they resolve to the replica's own objects and not to
// copies.
TEST_F(FileReferenceFamiliesTest, TheReplicaHoldsTheFrontEndsReferencesAndDefaults)
{
    mSession.onDocumentThread([&] {
        auto& sample = object<core::SampleReference>(SAMPLE);
        EXPECT_EQ(sample.getName(), String("kick"));
        EXPECT_EQ(sample.getFileReference(), &object(FILE_REFERENCE));
        EXPECT_FALSE(sample.getIsBeingPreparedForPlayback());
        EXPECT_EQ(sample.getPlaybackErrorMessage(), String(""));
        EXPECT_EQ(sample.getEngineLookupId(), -1);
        EXPECT_EQ(object<core::SampleReferenceHandle>(HANDLE).getFileItemReference(), &sample);
        // The std::string on the right makes this a comparison of text, not of addresses.
        EXPECT_EQ(core::SampleReferenceHandleClass::DESCRIPTOR.name, std::string("sample_reference_handle"));
        EXPECT_EQ(object<core::SampleReferencePrimeLocation>(PRIME_LOCATION).getInterleavedBlockRanges(),
                  (std::vector<std::int32_t>{0, 3}));
        auto& options = object<core::BounceOptions>(OPTIONS);
        EXPECT_EQ(options.getBouncePoint(), &core::BouncePoint::PRE_FADER);
        EXPECT_FALSE(options.getRealTime());
        EXPECT_FALSE(options.getForceRealTime());
        EXPECT_EQ(options.getBitDepth(), &core::SampleBitDepth::INT24);
        EXPECT_TRUE(options.getDither());
        EXPECT_EQ(object<core::BounceOperation>(OPERATION).getBounceOptions(), &options);
        EXPECT_EQ(object<core::DeviceItemReference>(DEVICE_REFERENCE).getItem(), nullptr);
    });
}

TEST_F(FileReferenceFamiliesTest, BlockRangesAreStoredWhenTheyDifferAndMalformedOnesRefused)
{
    // The list is copied out on the document thread, so that the expectations can run on the
    // test's thread without touching the replica.
    const auto stored = [&] {
        std::vector<std::int32_t> ranges;
        mSession.onDocumentThread(
            [&] { ranges = object<core::SampleReferencePrimeLocation>(PRIME_LOCATION).getInterleavedBlockRanges(); });
        return ranges;
    };
    // This is the address of the stored numbers, kept for comparison alone. It must not be read
    // through, since a later store may free what it points to.
    const std::int32_t* before = nullptr;
    mSession.onDocumentThread(
        [&] { before = object<core::SampleReferencePrimeLocation>(PRIME_LOCATION).getInterleavedBlockRanges().data(); });
    sendAndServe(*blockRanges({0, 3}));
    mSession.onDocumentThread([&] {
        // The same list again keeps the stored one.
        EXPECT_EQ(object<core::SampleReferencePrimeLocation>(PRIME_LOCATION).getInterleavedBlockRanges().data(), before);
    });

    // Each list breaks just one rule, so the report shows which check refused it. {0, 3, 5} leaves
    // 5 without a partner; {-1, 3} has an even length but a negative block; {4, 3} is even and not
    // negative, but 4 lies after 3.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"odd length", blockRanges({0, 3, 5}), "an odd number of block numbers"},
        {"negative block", blockRanges({-1, 3}), "a negative block number"},
        {"last before first", blockRanges({4, 3}), "a range whose first block lies after its last"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_EQ(stored(), (std::vector<std::int32_t>{0, 3}));

    // Only the last block differs from the stored {0, 3}, which is enough for the list to be
    // replaced.
    sendAndServe(*blockRanges({0, 4}));
    EXPECT_EQ(stored(), (std::vector<std::int32_t>{0, 4}));
    // These are two ranges, 8 to 9 and then 0 to 2. They are stored in the order sent, so ranges
    // need not ascend; the order within each pair is what counts.
    sendAndServe(*blockRanges({8, 9, 0, 2}));
    EXPECT_EQ(stored(), (std::vector<std::int32_t>{8, 9, 0, 2}));

    // The engine's own change goes to the front end and leaves the list until the front end sends it back.
    mSession.onDocumentThread(
        [&] { object<core::SampleReferencePrimeLocation>(PRIME_LOCATION).setInterleavedBlockRangesAndReport({1, 1}); });
    // The record names its target as object id, slash, member id: 15 is PRIME_LOCATION and 4047 is
    // the block ranges member. The reported {1, 1} is a range of a single block, where first and
    // last are equal.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::StartsWith("int32_array_value_change_request 15/4047")));
    EXPECT_EQ(stored(), (std::vector<std::int32_t>{8, 9, 0, 2}));
}

TEST_F(FileReferenceFamiliesTest, MembersThatCannotBeChangedAreRefusedAndTheNextEditServed)
{
    using Audio = core::EngineAudioFileReferenceClass;
    // Every request asks for something other than what is stored, for example 8 where the lookup
    // id is 7, or null where the reference holds the options. A change that got through would
    // therefore show when the values are read back. Attributes and relationships are refused in
    // different words, hence the separate report for the referenced object.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"location string",
         change("string_value_change_request", LOCATION,
                core::MachineSpecificFileLocationClass::AbsolutePathAttributeDefinition::ID, "value", String("/y")),
         "The value of the absolute_path attribute cannot be changed"},
        {"lookup id", change("int32_value_change_request", AUDIO_FILE, Audio::EngineLookupIdAttributeDefinition::ID,
                             "value", 8),
         "The value of the engine_lookup_id attribute cannot be changed"},
        {"audio file path", change("string_value_change_request", AUDIO_FILE,
                                   Audio::LocalPlaybackPathAttributeDefinition::ID, "value", String("/b.wav")),
         "The value of the local_playback_path attribute cannot be changed"},
        {"prime location path",
         change("string_value_change_request", PRIME_LOCATION,
                core::SampleReferencePrimeLocationClass::LocalPlaybackPathAttributeDefinition::ID, "value",
                String("/b.wav")),
         "The value of the local_playback_path attribute cannot be changed"},
        {"checksum", change("byte_array_value_change_request", CHECKSUM,
                            core::FileChecksumClass::ChecksumAttributeDefinition::ID, "value",
                            std::vector<std::uint8_t>{4}),
         "The value of the checksum attribute cannot be changed"},
        {"wavetable path", change("string_value_change_request", WAVETABLE,
                                  core::EngineWavetableClass::EngineWavetablePathAttributeDefinition::ID, "value",
                                  String("/v.wav")),
         "The value of the engine_wavetable_path attribute cannot be changed"},
        {"referenced object",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", DIRECT_REFERENCE)
             .set("property_id", core::DirectDocumentObjectReferenceClass::ReferencedObjectRelationshipDefinition::ID)
             .build(),
         "referenced_object is not settable"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // The values are read back after all the refusals, so this also shows that no later record
    // undid or completed an earlier one.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::FileChecksum>(CHECKSUM).getChecksum(), (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(object<core::EngineWavetable>(WAVETABLE).getEngineWavetablePath(), String("/w.wav"));
        EXPECT_EQ(object<core::DirectDocumentObjectReference>(DIRECT_REFERENCE).getReferencedObject(),
                  &object(OPTIONS));
        EXPECT_EQ(core::MachineSpecificFileLocationClass::AbsolutePathAttributeDefinition::in(
                      *object(LOCATION).getClassDefinition())
                      .getValue(object(LOCATION)),
                  String("/x"));
        EXPECT_EQ(object<core::EngineAudioFileReference>(AUDIO_FILE).getEngineLookupId(), 7);
        EXPECT_EQ(object<core::EngineAudioFileReference>(AUDIO_FILE).getLocalPlaybackPath(), String("/a.wav"));
    });
}

TEST_F(FileReferenceFamiliesTest, TheEnginesChangesReachTheFrontEndAsTheirMembersSay)
{
    using Options = core::BounceOptionsClass;
    // With OPTIONS at 16 this is "16/", the start of the target in each record about the options;
    // the member's id follows it.
    const std::string options = std::to_string(OPTIONS) + "/";
    mSession.onDocumentThread([&] {
        // Both calls pass the value already held, yet they differ: real time, already false, sends
        // nothing, while bit depth, already INT24, is still sent. The first line received is the
        // bit depth's, which is how the silence of the call before it is seen.
        auto& bounce = object<core::BounceOptions>(OPTIONS);
        bounce.setRealTimeAndReport(false);
        bounce.setBitDepthAndReport(&core::SampleBitDepth::INT24);
    });
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::StartsWith(
                    "enum_value_change_request " + options + std::to_string(Options::BitDepthAttributeDefinition::ID))));

    // A weak member's engine-side change only goes to the front end.
    mSession.onDocumentThread([&] {
        auto& reference = object<core::DeviceItemReference>(DEVICE_REFERENCE);
        // Compare setValueFromClient in the holding tests below, which does store the item:
        // setValue is the engine's side and sends the wish to the front end, so the replica still
        // reads null right after it.
        core::DeviceItemReferenceClass::ItemRelationshipDefinition::in(*reference.getClassDefinition())
            .setValue(reference, &object(OPTIONS));
        EXPECT_EQ(reference.getItem(), nullptr);
    });
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::HasSubstr(std::to_string(DEVICE_REFERENCE) + "/" +
                                                            std::to_string(core::DeviceItemReferenceClass::ItemRelationshipDefinition::ID))));
}

TEST_F(FileReferenceFamiliesTest, AnObjectLackingARequiredMemberIsUnreadableAndAnOptionalOneTakesItsDefault)
{
    // The class in the message is the one that declares the member, which need not be the object's
    // own. For the sample_reference_handle below, the missing file_item_reference is reported
    // against file_item_reference_handle.
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    // Each record lacks one required member. Members are cut by their key in the JSON, name and
    // number together as in "user_name(58)", so these strings have to follow the schema's
    // numbering.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"location string",
         mFamily.insertData(withoutMember(*make("machine_specific_file_location", 50), "user_name(58)")),
         missing("user_name", "machine_specific_file_location")},
        {"handle", mFamily.insertData(withoutMember(*make("sample_reference_handle", 51), "file_item_reference(1204)")),
         missing("file_item_reference", "file_item_reference_handle")},
        {"direct reference",
         mFamily.insertData(withoutMember(*make("direct_document_object_reference", 52), "referenced_object(5735)")),
         missing("referenced_object", "direct_document_object_reference")},
        {"wavetable", mFamily.insertData(withoutMember(*make("engine_wavetable", 53), "engine_wavetable_path(11405)")),
         missing("engine_wavetable_path", "engine_wavetable")},
        {"operation", mFamily.insertData(withoutMember(*make("bounce_operation", 54), "bounce_options(4789)")),
         missing("bounce_options", "bounce_operation")},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        // The record has to be dealt with by the time this returns, because the capture of stderr
        // ends on the next line and a later report would be missed.
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    mSession.onDocumentThread([&] {
        // An object that lacks a required member is dropped whole, not kept half filled, so its id
        // leads to nothing.
        for (std::int32_t id = 50; id <= 54; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
    });

    // From here on the missing members are optional: the objects are read, and each gap is filled
    // with a default.
    const auto sample = make<core::SampleReference>("sample_reference", 60);
    sample->setName("snare");
    sendAndServe(*mFamily.insertData(withoutMember(*sample, "file_reference(4766)")));
    // Bounce options with none of their members: only the object's id is left.
    const std::string options = frontend::toJSONLine(*make("bounce_options", 61));
    // The line is cut just before bounce_point, the first of the options' members, and the two
    // braces close what the cut left open. This depends on bounce_point being written first: a
    // member written ahead of it would stay in, and if the key were not found at all, the whole
    // line would be kept with two braces too many.
    sendAndServe(*mFamily.insertData(options.substr(0, options.find(",\"bounce_point(4772)\"")) + "}}"));
    sendAndServe(*mFamily.insertData(withoutMember(*make("engine_wavetable_manager", 62), "engine_wavetables(11406)")));
    // A missing reference reads as null and a missing list as empty, while the options take the
    // same defaults as the untouched ones in the first test.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::SampleReference>(60).getFileReference(), nullptr);
        auto& read = object<core::BounceOptions>(61);
        EXPECT_EQ(read.getBouncePoint(), &core::BouncePoint::PRE_FADER);
        EXPECT_FALSE(read.getRealTime());
        EXPECT_FALSE(read.getForceRealTime());
        EXPECT_EQ(read.getBitDepth(), &core::SampleBitDepth::INT24);
        EXPECT_TRUE(read.getDither());
        EXPECT_EQ(object<core::EngineWavetableManager>(62).getEngineWavetablesCount(), 0u);
    });
}

// The holding tests run without a session: objects are made, linked and dropped on the test's own
// thread, so reference counts can be read directly and change at known points.
TEST(FileReferenceHoldingTest, ReferencesHoldTheirTargetsAsTheirStrengthSays)
{
    const auto file = make<core::FileReference>("file_reference", 1);
    // Counts are compared with a starting value taken here, so the test does not depend on how
    // many references a new object begins with.
    const std::int32_t fileCount = file->getRefCount();
    {
        const auto sample = make<core::SampleReference>("sample_reference", 2);
        sample->setFileReference(file.get());
        EXPECT_EQ(file->getRefCount(), fileCount);   // the back pointer is not counted
    }
    // The sample is gone by now. Had its end released a reference it had not taken, the count
    // would be one lower.
    EXPECT_EQ(file->getRefCount(), fileCount);

    const auto target = make("bounce_options", 3);
    const std::int32_t targetCount = target->getRefCount();
    {
        const auto direct = make("direct_document_object_reference", 4);
        core::DirectDocumentObjectReferenceClass::ReferencedObjectRelationshipDefinition::in(
            *direct->getClassDefinition())
            .replaceValue(*direct, target.get());
        // Unlike the sample's pointer to its file, a direct reference is counted: the target goes
        // up by one while the reference lives and comes back down when the scope ends.
        EXPECT_EQ(target->getRefCount(), targetCount + 1);
    }
    EXPECT_EQ(target->getRefCount(), targetCount);

    const auto handle = make("sample_reference_handle", 5);
    // The relationship is declared by the general handle class but looked up in the class of this
    // handle, where its target is narrowed to sample_reference.
    EXPECT_EQ(core::FileItemReferenceHandleClass::FileItemReferenceRelationshipDefinition::in(
                  *handle->getClassDefinition())
                  .getTargetClass(),
              schemaModel().getClass(String("kestrel_core.sample_reference")));
}

TEST(FileReferenceHoldingTest, TheHeldObjectOrTextAgainChangesNothing)
{
    const auto sample = make<core::SampleReference>("sample_reference", 1);
    sample->setName("kick");
    const char32_t* stored = sample->getName().data();
    // This is a separate String with the same text. The stored characters keep their address, so
    // the setter leaves the held text alone when the new one is equal.
    sample->setName(String("kick"));
    EXPECT_EQ(sample->getName().data(), stored);
    sample->setName(String("snare"));
    EXPECT_EQ(sample->getName(), String("snare"));

    const auto file = make("file_reference", 2);
    const auto handle = make<core::SampleReferenceHandle>("sample_reference_handle", 3);
    const auto reference = make<core::DeviceItemReference>("device_item_reference", 4);
    // The rows hold plain references, so the objects made above must outlive the table. The sample
    // serves twice, as target in the first row and as holder in the second.
    const struct {
        const char* name;
        ModelObject& holder;
        orrery::core::OneToOneRelationshipDefinition& member;
        ModelObject& target;
    } cases[] = {
        {"file_item_reference", *handle,
         core::FileItemReferenceHandleClass::FileItemReferenceRelationshipDefinition::in(*handle->getClassDefinition()),
         *sample},
        {"file_reference", *sample,
         core::FileItemReferenceClass::FileReferenceRelationshipDefinition::in(*sample->getClassDefinition()), *file},
        {"item", *reference,
         core::DeviceItemReferenceClass::ItemRelationshipDefinition::in(*reference->getClassDefinition()), *file},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ChangeCounter counter;
        row.holder.addModelChangeListener(&counter);
        // The first call replaces null with the target and the second finds the target already
        // there, so the listener hears of one replacement, not two.
        row.member.setValueFromClient(row.holder, &row.target);
        row.member.setValueFromClient(row.holder, &row.target);
        // The counter ends with this pass of the loop but the holder lives on, so the listener has
        // to be taken off first or the holder would be left with a dangling pointer.
        row.holder.removeModelChangeListener(&counter);
        EXPECT_EQ(counter.replaced, 1);
        EXPECT_EQ(row.member.getValue(row.holder), &row.target);
    }
}

TEST(FileReferenceHoldingTest, ListsOwnTheirItems)
{
    const auto manager = make<core::MediaManager>("media_manager", 1);
    ChangeCounter counter;
    manager->addModelChangeListener(&counter);
    // Emptying a list that is already empty tells the listeners nothing.
    manager->removeAllEngineAudioFileReferences();
    EXPECT_EQ(counter.emptied, 0);

    const auto audioFile = make("engine_audio_file_reference", 2);
    manager->insertIntoEngineAudioFileReferences(audioFile.get(), 0);
    // One reference is the local pointer's and the other is the list's.
    EXPECT_EQ(audioFile->getRefCount(), 2);
    EXPECT_NE(audioFile->getOwnerReference(), nullptr);
    EXPECT_EQ(manager->indexOfEngineAudioFileReferences(manager.get()), 1u);   // absent: the count
    manager->removeFromEngineAudioFileReferences(audioFile.get(), 0, true);
    EXPECT_EQ(audioFile->getRefCount(), 1);   // the list's reference was the only other one
    EXPECT_EQ(audioFile->getOwnerReference(), nullptr);
    EXPECT_EQ(manager->getEngineAudioFileReferencesCount(), 0u);

    const auto prime = make("sample_reference_prime_location", 3);
    manager->insertIntoPrimeLocations(prime.get(), 0);
    // The total of one emptying at the end comes from this call. Removing the last audio file one
    // by one also left a list empty, but it was not announced as an emptying.
    manager->removeAllPrimeLocations();
    manager->removeModelChangeListener(&counter);
    EXPECT_EQ(counter.emptied, 1);
    EXPECT_EQ(prime->getRefCount(), 1);

    const auto wavetables = make<core::EngineWavetableManager>("engine_wavetable_manager", 4);
    std::vector<SmartPtr<ModelObject>> tables;
    for (std::int32_t id = 10; id < 14; ++id) {
        tables.push_back(make("engine_wavetable", id));
    }
    // Tables 1 to 3 are appended first and table 0 is then put at the front, so that insertion has
    // to shift three items: 11, 12, 13 becomes 10, 11, 12, 13 by id.
    for (std::size_t index = 1; index < 4; ++index) {
        wavetables->insertIntoEngineWavetables(tables[index].get(), wavetables->getEngineWavetablesCount());
    }
    wavetables->insertIntoEngineWavetables(tables[0].get(), 0);
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(wavetables->getEngineWavetablesItem(index), tables[index].get()) << index;
    }
}

/// What the noted records said as they died, in order: their id, and " owned" while they still named an owner.
std::vector<std::string>& releases()
{
    // The list is shared by all noted records of the process, so a test has to clear it before the
    // step it wants to observe.
    static std::vector<std::string> said;
    return said;
}

template <typename Record>
class Noted final : public Record {
public:
    using Record::Record;
    // A derived destructor's body runs before the base's, so the id and the owner reference can
    // still be read here. They show the state in which the last reference was dropped.
    ~Noted() override
    {
        releases().push_back(std::to_string(this->getObjectId()) + (this->getOwnerReference() ? " owned" : ""));
    }
};

// The object is made with new because its type must be the noting subclass; initializeProperties
// then has to be called by hand. Facade::NAME lacks the module prefix, which is added here, and
// the class must exist in the schema model since the lookup's result is dereferenced at once.
template <typename Record, typename Facade>
SmartPtr<ModelObject> noted(std::int32_t id)
{
    SmartPtr<ModelObject> object(new Noted<Record>(*schemaModel().getClass(String("kestrel_core.") + Facade::NAME)));
    object->initializeProperties();
    object->setObjectId(id);
    return object;
}

TEST(FileReferenceHoldingTest, ADestroyedManagerReleasesItsListsLastToFirstAndWhatLivesOnHasNoOwner)
{
    using MakeItem = SmartPtr<ModelObject> (*)(std::int32_t id);
    // Items are made through a function pointer, so one table can mix lists of different record
    // classes.
    struct List {
        const char* name;
        MakeItem make;
        std::vector<std::int32_t> ids;
    };
    const MakeItem audioFile = &noted<core::EngineAudioFileReference, core::EngineAudioFileReferenceClass>;
    const MakeItem prime = &noted<core::SampleReferencePrimeLocation, core::SampleReferencePrimeLocationClass>;
    const MakeItem wavetable = &noted<core::EngineWavetable, core::EngineWavetableClass>;
    // Lists are released in reverse order, and so are the items within each. For the media manager
    // that gives 21 and 20, then 11, which lives on because the test holds it, then 10: hence
    // "21", "20", "10". No entry ends in " owned", so each item has lost its owner before it dies.
    const struct {
        const char* manager;
        std::vector<List> lists;
        std::int32_t kept;
        std::vector<std::string> released;
    } cases[] = {
        // The prime locations go before the audio files they may read from.
        {"media_manager",
         {{"engine_audio_file_references", audioFile, {10, 11}}, {"prime_locations", prime, {20, 21}}},
         11,
         {"21", "20", "10"}},
        {"engine_wavetable_manager", {{"engine_wavetables", wavetable, {10, 11, 12}}}, 11, {"12", "10"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.manager);
        SmartPtr<ModelObject> manager = make(row.manager, 1);
        SmartPtr<ModelObject> kept;
        for (const List& list : row.lists) {
            // The list is found by name because its class varies from row to row. The cast to a
            // reference throws if the named member is not a to-many relationship.
            auto& definition = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
                *manager->getClassDefinition()->getMember(String(list.name)));
            for (const std::int32_t id : list.ids) {
                // This pointer ends with each pass, which leaves the manager's list as the item's
                // sole holder, except for the one the row keeps.
                const SmartPtr<ModelObject> item = list.make(id);
                definition.insertItem(*manager, item.get(), definition.getItemCount(*manager));
                if (id == row.kept) {
                    kept = item;
                }
            }
        }
        releases().clear();
        // This was the last reference to the manager, so its destructor and the releases it causes
        // run right here, before the next line.
        manager = nullptr;
        EXPECT_EQ(releases(), row.released);
        EXPECT_EQ(kept->getOwnerReference(), nullptr);
        EXPECT_EQ(kept->getOwner(), nullptr);
        // Now the kept item dies too. Its entry is the bare id, as it no longer names an owner.
        kept = nullptr;
        EXPECT_EQ(releases().back(), std::to_string(row.kept));
    }
}

TEST(FileReferenceHoldingTest, AnOperationReleasesTheOptionsItReplaces)
{
    const auto operation = make<core::BounceOperation>("bounce_operation", 1);
    const auto first = make("bounce_options", 2);
    const auto second = make("bounce_options", 3);
    operation->setBounceOptions(first.get());
    EXPECT_EQ(first->getRefCount(), 2);
    // Replacing the options gives back the reference to the first object and takes one on the
    // second: the counts go from 2 to 1 and from 1 to 2.
    operation->setBounceOptions(second.get());
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
}

} // namespace
} // namespace kst::model_test

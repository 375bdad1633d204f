/*
 * Checks that object graphs turn into the expected token stream and that the stream turns back
 * into an equal graph. Objects come from a fresh test model, write() records the tokens that
 * writeObject emits, and read() plays such a token list back through the class's readObject. The
 * tests pin down the token order, the numbering behind back references, the choice of properties
 * made by the write options, and value fidelity. Write indices are state kept on the objects
 * themselves, so the tests also look at them after a write has ended.
 */
#include "orrery/core/ModelObject.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteInfo.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/ScriptedObjectIO.h"
#include "orrery/core/tests/TestModel.h"
#include "orrery/core/tests/ValueText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using test_model::TestObject;

// GoogleTest builds a new fixture for each test, so every test works on its own model and no
// objects carry over between them.
class ObjectWriteTest : public ::testing::Test {
protected:
    SmartPtr<TestObject> create(const char* className, const std::string& tag = "") const
    {
        return test_model::create(*mModel, className, tag);
    }
    // The options are taken by non-const reference, so a caller with its own options must pass a
    // named object, not a temporary.
    std::vector<tests::Token> write(ModelObject& object, WriteOptions& options = *WriteOptions::DEFAULT) const
    {
        tests::RecordingObjectOutput output;
        writeObject(object, output, options);
        return output.getTokens();
    }
    // Takes the tokens by value so that a large list can be moved in instead of copied.
    SmartPtr<TestObject> read(const char* className, std::vector<tests::Token> tokens) const
    {
        tests::ScriptedObjectInput input(std::move(tokens));
        SmartPtr<ModelObject> object =
            mModel->getClass(String(className))->readObject(input, *ReadOptions::DEFAULT);
        // Reading must use up the whole list. A token that the writer emits but the reader leaves
        // behind fails here even if the object looks right.
        EXPECT_TRUE(input.isAtEnd());
        // The result is built from the raw pointer while the local still holds the object, so the
        // object is not released in between.
        return static_cast<TestObject*>(object.get());
    }

    const SmartPtr<Model> mModel = test_model::newTestModel();
};

// Objects are numbered from 1 in the order they are begun: song 1, transport 2, track 3. The track
// sits in both tracks and favourites, so its first occurrence is written in full and the second
// becomes object_ref 3. The properties of the song come out as 1, 0, 7, 9, 10, which shows that
// the order does not follow the numeric ids.
TEST_F(ObjectWriteTest, AGraphIsWrittenInGrammarOrderWithBackReferences)
{
    const SmartPtr<TestObject> song = create("test_model.song");
    const SmartPtr<TestObject> transport = create("test_model.transport");
    const SmartPtr<TestObject> track = create("test_model.track");
    track->mString2 = "kick";
    test_model::relationship(*song, "transport").store(*song, transport.get());
    test_model::relationship(*song, "tracks").store(*song, track.get());
    test_model::relationship(*song, "favourites").store(*song, track.get());

    EXPECT_EQ(tests::describe(write(*song)), "object 9203 test_model.song\n"
                                             "property 1 title\nstring Untitled\nend property\n"
                                             "property 0 notes\nstring \nend property\n"
                                             "property 7 transport\n"
                                             "object 9206 test_model.transport\n"
                                             "property 12 name\nstring \nend property\n"
                                             "property 16 tempo\ndouble 120\nend property\n"
                                             "end object\n"
                                             "end property\n"
                                             "property 9 tracks\nlist\n"
                                             "object 9205 test_model.track\n"
                                             "property 12 name\nstring kick\nend property\n"
                                             "property 13 volume\nfloat 1\nend property\n"
                                             "property 17 clips\nlist\nend list\nend property\n"
                                             "end object\n"
                                             "end list\nend property\n"
                                             "property 10 favourites\nlist\nobject_ref 3\nend list\nend property\n"
                                             "end object\n");
    // -1 is the state of an object that has not been written. The write has to restore it on
    // everything it numbered, or a later write would find stale indices.
    for (const TestObject* object : {song.get(), transport.get(), track.get()}) {
        EXPECT_EQ(object->getWriteIndex(), -1);
    }
}

TEST_F(ObjectWriteTest, WriteOptionsSelectTheProperties)
{
    const SmartPtr<TestObject> buffer = create("test_model.buffer");
    buffer->mInt32 = 300;
    buffer->mString2 = "ab";
    // Reduces the token stream to the names carried by the PROPERTY_BEGIN tokens, in written
    // order. Those tokens hold a String, and std::get would throw for another alternative.
    const auto names = [this, &buffer](WriteOptions& options) {
        std::vector<std::string> written;
        for (const tests::Token& token : write(*buffer, options)) {
            if (token.kind == tests::Token::Kind::PROPERTY_BEGIN) {
                written.push_back(std::get<String>(token.value).toUtf8());
            }
        }
        return written;
    };
    EXPECT_EQ(names(*WriteOptions::NON_DEFAULT_VALUES), (std::vector<std::string>{"size", "code", "muted"}));
    EXPECT_EQ(names(*WriteOptions::DEFAULT),
              (std::vector<std::string>{"size", "ratio", "gain", "code", "label", "muted", "solo"}));
    // Just the count is compared here: three names for NON_DEFAULT_VALUES, seven for DEFAULT, ten
    // for ALL_PROPERTIES.
    EXPECT_EQ(names(*WriteOptions::ALL_PROPERTIES).size(), 10u);
}

// Sets scalars and arrays to distinct values, with edge cases such as the byte 255, negative
// integers and an empty string inside an array.
TEST_F(ObjectWriteTest, EveryFamilyReadsBackWhatWasWritten)
{
    const SmartPtr<TestObject> everything = create("test_model.everything");
    everything->mBool = false;
    everything->mInt32 = 3;
    everything->mInt64 = -4;
    everything->mFloat = 0.5f;
    everything->mDouble = 0.25;
    everything->mString = "written";
    everything->mUuidField = base::core::UUID(std::array<std::uint8_t, 16>{1, 2, 3});
    everything->mEnum = &test_model::COLOR_BLUE;
    everything->mBools = {true, false};
    everything->mBytes = {1, 255};
    everything->mInt16s = {-2};
    everything->mInt32s = {3};
    everything->mInt64s = {-4};
    everything->mFloats = {5.5f};
    everything->mDoubles = {6.25};
    everything->mStrings = {"seven", ""};
    const SmartPtr<TestObject> copy = read("test_model.everything", write(*everything));
    // Going through the class definition compares the attributes it lists, not just the fields set
    // above. Values are compared as text, and the attribute name is added to a failure to tell
    // which family broke.
    for (AttributeDefinition* attribute : everything->getClassDefinition()->getAttributes()) {
        EXPECT_EQ(tests::textOf(attribute->getValueAsObject(*copy).get()),
                  tests::textOf(attribute->getValueAsObject(*everything).get()))
            << attribute->getName().toUtf8();
    }
}

/// Writes only the relationships of the song and the names of the tracks.
bool tracksAndNames(ModelObject&, PropertyDefinition& property)
{
    // The name is matched whatever the class: the song contributes tracks and favourites, each
    // track contributes name, while volume and clips are left out to keep the stream small.
    const std::string name = property.getName().toUtf8();
    return name == "tracks" || name == "favourites" || name == "name";
}

TEST_F(ObjectWriteTest, AGraphOfMoreObjectsThanSixteenBitsCanNumberReadsBackIntact)
{
    // Together with the song this makes 66001 numbered objects, more than the 65536 values of a
    // 16-bit index.
    constexpr std::size_t TRACKS = 66000;
    // Write indices 32768 and 65535: where a 16-bit index turns negative, and where it reads as "not written".
    const std::vector<std::size_t> favourites{32766, 65533, TRACKS - 1, 0};
    const SmartPtr<TestObject> song = create("test_model.song");
    auto& tracks = test_model::relationship(*song, "tracks");
    for (std::size_t index = 0; index < TRACKS; ++index) {
        const SmartPtr<TestObject> track = create("test_model.track");
        // Each track is named after its position, so a lost or swapped track shows up when the
        // copy is compared.
        track->mString2 = String(std::to_string(index).c_str());
        tracks.store(*song, track.get());
    }
    for (const std::size_t index : favourites) {
        test_model::relationship(*song, "favourites").store(*song, tracks.getItem(*song, index));
    }

    WriteOptions options(&tracksAndNames);
    std::vector<tests::Token> tokens = write(*song, options);
    std::vector<std::int64_t> references;
    for (const tests::Token& token : tokens) {
        if (token.type == &io::ObjectReferenceTypeIdentifier::INSTANCE) {
            references.push_back(std::get<std::int64_t>(token.value));
        }
    }
    // The song takes index 1, so the track at position n gets n + 2: 32766 gives 32768, 65533
    // gives 65535, 65999 gives 66001 and 0 gives 2.
    EXPECT_EQ(references, (std::vector<std::int64_t>{32768, 65535, 66001, 2}));
    EXPECT_EQ(tracks.getItem(*song, 65533)->getWriteIndex(), -1);

    // The tokens are moved away here, so the references have to be collected before this line.
    const SmartPtr<TestObject> copy = read("test_model.song", std::move(tokens));
    auto& copiedTracks = test_model::relationship(*copy, "tracks");
    auto& copiedFavourites = test_model::relationship(*copy, "favourites");
    // Fatal on purpose of the loop below, which indexes up to TRACKS and needs that many items.
    ASSERT_EQ(copiedTracks.getItemCount(*copy), TRACKS);
    for (std::size_t index = 0; index < TRACKS; ++index) {
        ASSERT_EQ(static_cast<TestObject*>(copiedTracks.getItem(*copy, index))->mString2.toUtf8(),
                  std::to_string(index));
    }
    ASSERT_EQ(copiedFavourites.getItemCount(*copy), favourites.size());
    for (std::size_t item = 0; item < favourites.size(); ++item) {
        // Compares pointers, not names: a back reference must lead to the very track held in
        // tracks, not to an equal second object.
        EXPECT_EQ(copiedFavourites.getItem(*copy, item), copiedTracks.getItem(*copy, favourites[item]));
    }
}

} // namespace
} // namespace orrery::core

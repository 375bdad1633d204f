// The voice atoms between the scripted front end and a client over real TCP, with the node edits recorded: every
// setting of the note-voice atom reaches its node on every store (the mono mode as a switch, enumerations as their
// ordinals), the monophonic atom's key tracking only when it changes, the combiner's fade time always and its
// gate flag never; values outside their ranges are refused, from a request or in a document, and the next
// request is served. Then what a new atom and a copy hold.
#include "engine/atoms/VoiceAtoms.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using common_atoms::AudioVoiceCombinerAtom;
using common_atoms::MonophonicNoteVoiceAtom;
using common_atoms::PolyphonicNoteVoiceAtom;
using orrery::core::ModelObject;
using Poly = common_atoms::PolyphonicNoteVoiceAtomClass;
using Mono = common_atoms::MonophonicNoteVoiceAtomClass;
using Combiner = common_atoms::AudioVoiceCombinerAtomClass;

// These ids serve twice: as object ids in the document and as the number after "#" in each
// recorded line the tests expect.
constexpr std::int32_t POLY = 10;
constexpr std::int32_t MONO = 20;
constexpr std::int32_t COMBINER = 30;
// Same class as POLY, but neither test passes this id to createNodes. A store to it shows that the
// value is kept while nothing is sent.
constexpr std::int32_t POLY_WITHOUT_NODE = 40;

/// A new common atom of className with id, its defaults and its relationships empty.
template <typename T = ModelObject>
SmartPtr<T> newAtom(orrery::core::Model& model, const char* className, std::int32_t id = 0)
{
    // The package prefix is added here, so callers pass the short class name alone.
    SmartPtr<ModelObject> object(
        model.getClass(base::core::String("kestrel_common_atoms.") + className)->newInstance());
    object->initializeProperties();
    // Callers that never look the atom up by id leave it at 0.
    object->setObjectId(id);
    // A class that is not a T yields a null pointer here, not an exception. The result is built
    // from the raw object while the local pointer still holds it, so both must share one count
    // kept with the object.
    return SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

// Builds the document the fixture serves: one holder with the four atoms in the order of the
// array. The fixture receives this function by address and not a finished document.
SmartPtr<FamilyHolder> newVoiceAtomsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const struct {
        const char* className;
        std::int32_t id;
    } atoms[] = {{"polyphonic_note_voice_atom", POLY},
                 {"monophonic_note_voice_atom", MONO},
                 {"audio_voice_combiner_atom", COMBINER},
                 {"polyphonic_note_voice_atom", POLY_WITHOUT_NODE}};
    for (const auto& atom : atoms) {
        // Inserting at the current count appends. The pointer newAtom returns is a temporary that
        // ends with this statement, so from then on the holder is what keeps the atom alive.
        holder->insertIntoObjects(newAtom(model, atom.className, atom.id).get(), holder->getObjectsCount());
    }
    return holder;
}

// Binds the document above to the recording base class. The tests then use what they inherit:
// createNodes to choose which atoms have nodes, serveAndRecord to send a request and get the lines
// it caused, and stored to read a value back.
class VoiceAtomsEndToEndTest : public RecordedNodesTest {
protected:
    VoiceAtomsEndToEndTest() : RecordedNodesTest(&newVoiceAtomsDocument, HOLDER_ID) {}
};

// Runs one request per row against a single session, so the rows depend on their order. The
// "again" rows need the row before them: keytrack starts at 1, storing 1 sends nothing, storing 0
// sends a message, and storing 0 once more sends nothing. The "unchanged" rows store the default
// and must therefore come before any other store to that attribute.
TEST_F(VoiceAtomsEndToEndTest, EachSettingReachesTheNodeAsItsMessageSaysAndNothingWithoutANode)
{
    createNodes({POLY, MONO, COMBINER});
    // The combiner's fade time is expected to take even the smallest int32 and pass it on
    // unaltered, unlike the steal fade time, which is refused below 0.
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    // Selects the type of the store request. The value column is an int32 for all three, so a bool
    // is written as 0 or 1 and an enumeration as its ordinal.
    enum Kind { BOOL, INT32, ENUM };
    const struct {
        const char* name;
        std::int32_t object;
        std::int32_t member;
        Kind kind;
        std::int32_t value;
        // The line without its "#id " prefix, which the loop adds from the row's object: the steal
        // fade of 1000 on POLY is expected as "#10 8 int32 1000".
        const char* message;   // "" when nothing goes to the node
    } rows[] = {
        {"voices, unchanged", POLY, Poly::UserRequestedVoicesAttributeDefinition::ID, INT32, 1, "1 int32 1"},
        {"voices at the most", POLY, Poly::UserRequestedVoicesAttributeDefinition::ID, INT32, 64, "1 int32 64"},
        {"soft limit at the most", POLY, Poly::SoftVoiceLimitAttributeDefinition::ID, INT32, 512, "2 int32 512"},
        {"stacking", POLY, Poly::VoiceStackingAttributeDefinition::ID, INT32, 5, "0 int32 5"},
        {"stacking again", POLY, Poly::VoiceStackingAttributeDefinition::ID, INT32, 5, "0 int32 5"},
        {"alternating voices", POLY, Poly::MonoModeAttributeDefinition::ID, ENUM, 1, "3 bool true"},
        {"alternating voices again", POLY, Poly::MonoModeAttributeDefinition::ID, ENUM, 1, "3 bool true"},
        {"true mono", POLY, Poly::MonoModeAttributeDefinition::ID, ENUM, 0, "3 bool false"},
        {"never retrigger", POLY, Poly::RetriggerModeAttributeDefinition::ID, ENUM, 0, "4 int32 0"},
        {"highest first", POLY, Poly::VoicePriorityAttributeDefinition::ID, ENUM, 2, "5 int32 2"},
        {"legato glide", POLY, Poly::LegatoGlideAttributeDefinition::ID, BOOL, 1, "6 bool true"},
        {"steal the same key, unchanged", POLY, Poly::StealSameKeyAttributeDefinition::ID, BOOL, 1, "7 bool true"},
        {"steal fade at the most", POLY, Poly::StealFadeTimeAttributeDefinition::ID, INT32, 1000, "8 int32 1000"},
        {"no steal fade", POLY, Poly::StealFadeTimeAttributeDefinition::ID, INT32, 0, "8 int32 0"},
        {"keytrack, unchanged", MONO, Mono::KeytrackAttributeDefinition::ID, BOOL, 1, ""},
        {"keytrack off", MONO, Mono::KeytrackAttributeDefinition::ID, BOOL, 0, "1073742788 bool false"},
        {"keytrack off again", MONO, Mono::KeytrackAttributeDefinition::ID, BOOL, 0, ""},
        {"gate is audio", COMBINER, Combiner::GateIsAudioAttributeDefinition::ID, BOOL, 1, ""},
        {"fade out", COMBINER, Combiner::FadeOutTimeAttributeDefinition::ID, INT32, 20, "1 int32 20"},
        {"fade out again", COMBINER, Combiner::FadeOutTimeAttributeDefinition::ID, INT32, 20, "1 int32 20"},
        {"fade out at the least", COMBINER, Combiner::FadeOutTimeAttributeDefinition::ID, INT32, MIN,
         "1 int32 -2147483648"},
        {"voices without a node", POLY_WITHOUT_NODE, Poly::UserRequestedVoicesAttributeDefinition::ID, INT32, 7, ""},
        {"mono mode without a node", POLY_WITHOUT_NODE, Poly::MonoModeAttributeDefinition::ID, ENUM, 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SmartPtr<ModelObject> record =
            row.kind == BOOL    ? boolStoreRequest(row.object, row.member, row.value != 0)
            : row.kind == INT32 ? int32StoreRequest(row.object, row.member, row.value)
                                : enumStoreRequest(row.object, row.member, row.value);
        // Only the lines caused by this one request may be in here, since each row is compared
        // with its own message and no earlier ones.
        const std::vector<std::string> lines = serveAndRecord(*record);
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            // ElementsAre with one element also fails on a second line, so a setting that was sent
            // twice, or to another node as well, would be caught.
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
        }
        // Checked for the silent rows too. Without it they would pass even if the request were
        // dropped: the 7 stored on the atom without a node sends nothing but must still read back
        // as 7.
        EXPECT_EQ(stored(row.object, row.member), row.value);
    }
}

// Sends values just beyond each limit and expects a report for each, no message to the node and no
// change to the stored values. It ends with a document that must be accepted, which shows that the
// session still works after the refusals.
TEST_F(VoiceAtomsEndToEndTest, ValuesOutOfRangeAndTheHelperAreRefusedAndADocumentMayLackTheRelationships)
{
    createNodes({POLY});
    // A new atom with an id the document does not use yet, as one line of JSON. Both the refused
    // and the accepted document are edited copies of this text.
    const std::string data = frontend::toJSONLine(*newAtom(schemaModel(), "polyphonic_note_voice_atom", 60));
    constexpr std::int32_t VOICES = Poly::UserRequestedVoicesAttributeDefinition::ID;
    // Pointing the helper at an object and setting it to null are both refused, so a client can
    // change this relationship in neither direction.
    constexpr std::int32_t HELPER = Poly::EngineSharedMemoryHelperRelationshipDefinition::ID;
    // The voices are tried at 0 and 65, either side of the range 1 to 64. The value 261 is there
    // because 261 - 256 = 5, which is in range: a check made after narrowing to 8 bits would let
    // it through.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // Names the attribute and the bad value for a range error, but just the relationship for
        // the two helper cases.
        std::string report;
    } cases[] = {
        {"no voices", int32StoreRequest(POLY, VOICES, 0),
         "Invalid value 0 for attribute user_requested_voices"},
        {"too many voices", int32StoreRequest(POLY, VOICES, 65),
         "Invalid value 65 for attribute user_requested_voices"},
        {"voices that 8 bits would narrow to 5", int32StoreRequest(POLY, VOICES, 261),
         "Invalid value 261 for attribute user_requested_voices"},
        {"soft limit", int32StoreRequest(POLY, Poly::SoftVoiceLimitAttributeDefinition::ID, 513),
         "Invalid value 513 for attribute soft_voice_limit"},
        {"stacking", int32StoreRequest(POLY, Poly::VoiceStackingAttributeDefinition::ID, 6),
         "Invalid value 6 for attribute voice_stacking"},
        {"steal fade", int32StoreRequest(POLY, Poly::StealFadeTimeAttributeDefinition::ID, 1001),
         "Invalid value 1001 for attribute steal_fade_time"},
        {"negative steal fade", int32StoreRequest(POLY, Poly::StealFadeTimeAttributeDefinition::ID, -1),
         "Invalid value -1 for attribute steal_fade_time"},
        {"the shared-memory helper", pointerStoreRequest(POLY, HELPER, MONO), "engine_shared_memory_helper"},
        {"no shared-memory helper", nullPointerStoreRequest(POLY, HELPER), "engine_shared_memory_helper"},
        {"a document with too many voices", insertData(withMember(data, "user_requested_voices(10479)", "65")),
         "Invalid value 65 for attribute user_requested_voices"},
    };
    // Drops what creating the node recorded, so that the check for no messages after the loop
    // speaks for the refused requests alone.
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // Pairs of member and default, covering the four attributes that the cases tried to change. A
    // value stored before it was refused would show up here.
    const std::int32_t defaults[][2] = {
        {VOICES, 1},
        {Poly::SoftVoiceLimitAttributeDefinition::ID, 1},
        {Poly::VoiceStackingAttributeDefinition::ID, 1},
        {Poly::StealFadeTimeAttributeDefinition::ID, 10},
    };
    for (const auto& [member, value] : defaults) {
        EXPECT_EQ(stored(POLY, member), value) << member;
    }

    // The three relationships are not copied, so a document may leave them out.
    std::string without = data;
    for (const char* key : {"glide_time(10493)", "voice_stack_spread(10487)", "engine_shared_memory_helper(10511)"}) {
        // Each pass edits the result of the previous one, so all three keys are gone after the
        // loop. The keys carry the member id in brackets, as the JSON text does.
        without = withMember(without, key, "");
    }
    sendAndServe(*insertData(without));
    // The missing relationships must read back as null, the same as in a new atom.
    mSession.onDocumentThread([&] {
        auto& read = object<PolyphonicNoteVoiceAtom>(60);
        EXPECT_EQ(read.getGlideTime(), nullptr);
        EXPECT_EQ(read.getVoiceStackSpread(), nullptr);
        EXPECT_EQ(read.getEngineSharedMemoryHelper(), nullptr);
    });
}

// Needs no session or node: it works on model objects directly. Every property that expectDefaults
// checks is first set to something else, so a copy that still shows the defaults proves these
// properties are not copied.
TEST(VoiceAtomsTest, ANewAtomAndACopyHoldTheDefaults)
{
    orrery::core::Model& model = schemaModel();
    const auto atom = newAtom<PolyphonicNoteVoiceAtom>(model, "polyphonic_note_voice_atom");
    const auto combiner = newAtom<AudioVoiceCombinerAtom>(model, "audio_voice_combiner_atom");
    // One set of expectations serves both the new pair and the copied pair, so the two cannot
    // drift apart. Enumeration values are compared by address, which relies on each being a single
    // shared constant.
    const auto expectDefaults = [](PolyphonicNoteVoiceAtom& voices, AudioVoiceCombinerAtom& fader) {
        EXPECT_EQ(voices.getUserRequestedVoices(), 1);
        EXPECT_EQ(voices.getSoftVoiceLimit(), 1);
        EXPECT_EQ(voices.getVoiceStacking(), 1);
        EXPECT_EQ(voices.getMonoMode(), &common_atoms::MonoMode::TRUE_MONO);
        EXPECT_EQ(voices.getGlideTime(), nullptr);
        EXPECT_FALSE(voices.getLegatoGlide());
        EXPECT_TRUE(voices.getStealSameKey());
        EXPECT_EQ(voices.getStealFadeTime(), 10);
        EXPECT_EQ(voices.getRetriggerMode(), &core::VoiceRetriggerMode::ALWAYS);
        EXPECT_EQ(voices.getVoicePriority(), &core::VoicePriority::LAST);
        EXPECT_EQ(voices.getVoiceStackSpread(), nullptr);
        EXPECT_EQ(voices.getEngineSharedMemoryHelper(), nullptr);
        EXPECT_EQ(fader.getFadeOutTime(), 10);
    };
    {
        // The enclosing block ends this trace before the "copy" trace begins, so a failure names
        // the right pair.
        SCOPED_TRACE("new");
        expectDefaults(*atom, *combiner);
    }

    // Each value from here on must differ from its default, such as 64 against 1 or a fade of 0
    // against 10. With an equal value the check on the copy would pass whether or not it was
    // copied.
    atom->setUserRequestedVoices(64);
    atom->setSoftVoiceLimit(512);
    atom->setVoiceStacking(5);
    atom->setMonoMode(&common_atoms::MonoMode::ALTERNATING_VOICES);
    atom->setGlideTime(newCoreObject(model, "decimal_value_atom", 70).get());
    atom->setLegatoGlide(true);
    atom->setStealSameKey(false);
    atom->setStealFadeTime(0);
    atom->setRetriggerMode(&core::VoiceRetriggerMode::NEVER);
    atom->setVoicePriority(&core::VoicePriority::HIGHEST);
    atom->setVoiceStackSpread(newAtom(model, "nameable_modulation_source_atom").get());
    // Set through the relationship definition and not with a setter, unlike the two other
    // relationships.
    Poly::EngineSharedMemoryHelperRelationshipDefinition::in(*atom->getClassDefinition())
        .replaceValue(*atom, newBareCoreObject(model, "engine_shared_memory_helper", 71).get());
    combiner->setFadeOutTime(-1);
    // Guards the check on the copy: if the helper were still null here, a null helper in the copy
    // would prove nothing.
    ASSERT_NE(atom->getEngineSharedMemoryHelper(), nullptr);

    const SmartPtr<ModelObject> atomCopy = atom->getClassDefinition()->copy(*atom);
    const SmartPtr<ModelObject> combinerCopy = combiner->getClassDefinition()->copy(*combiner);
    SCOPED_TRACE("copy");
    // Casting to a reference throws if a copy is of another class, so the test fails instead of
    // reading through a null pointer.
    expectDefaults(dynamic_cast<PolyphonicNoteVoiceAtom&>(*atomCopy),
                   dynamic_cast<AudioVoiceCombinerAtom&>(*combinerCopy));
}

} // namespace
} // namespace kst::model_test

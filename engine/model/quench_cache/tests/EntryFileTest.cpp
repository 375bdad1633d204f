// Compiler-cache entry files as the engine reads them: what an absent member takes or how its absence is refused,
// the refusals of a wrong kind or class, a full entry that comes back equal and writes the same bytes, and every
// truncation of its file refused with the format's exception.
#include "engine/model/quench/QuenchBoolProperty.h"
#include "engine/model/quench/QuenchEnumProperty.h"
#include "engine/model/quench/QuenchFloatProperty.h"
#include "engine/model/quench/QuenchIntegerProperty.h"
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_cache/tests/EntryFiles.h"

#include "orrery/core/EnumValue.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UnexpectedObjectTypeException.h"
#include "orrery/core/tests/ObjectGraphEquality.h"

#include "base/core/Exception.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quench_cache {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using quench::QuenchFloatProperty;
using testing::LeftOutMembers;

/// A port's kind that "port_kind" lacks, as a file from a newer front end may name one.
class UnknownPortKind final : public orrery::core::EnumValue {
public:
    // The number 4 is what the reader must fail to find. The two overrides below give the real
    // enum's name and id, so the value alone is foreign.
    UnknownPortKind() : EnumValue(String("stream"), 4) {}
    String getEnumName() const override { return String("quench_cache.port_kind"); }
    std::int32_t getEnumId() const override { return PortKindDefinition::ID; }
};

// Static storage, because a port is given the address of its kind and not a copy.
const UnknownPortKind UNKNOWN_PORT_KIND;

/// Each string attribute of object holds its own member name after prefix: away from every default, and
/// different from one object to the next.
void nameEveryString(ModelObject& object, const std::string& prefix)
{
    // Walking the class definition instead of calling setters means that a string attribute added
    // to the class later is covered without a change here. Properties of other kinds fail the cast
    // and are skipped.
    for (orrery::core::PropertyDefinition* property : object.getClassDefinition()->getProperties()) {
        if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(property)) {
            text->setValueFromClient(object, String((prefix + property->getName().toUtf8()).c_str()));
        }
    }
}

// Builds the object graphs that the tests write. Each call makes new objects, so a test may alter
// what it gets without affecting another row or test.
class EntryFileTest : public testing::EntryFileTest {
protected:
    // Sets the two connection masks and leaves the rest as created, for rows that add a single
    // faulty part. The masks differ in length and content, so swapping them on the way through a
    // file would show.
    SmartPtr<QuenchCompilerCacheEntry> entry() const
    {
        SmartPtr<QuenchCompilerCacheEntry> made = make<QuenchCompilerCacheEntry>(
            QuenchCompilerCacheEntryClass::in(cacheModule()));
        made->setIsInputConnected({true, false, true});
        made->setIsOutputConnected({false, true});
        return made;
    }

    /// Every member of a port away from its default.
    SmartPtr<PortInfo> port(const std::string& name, const PortKind& kind, std::int32_t index) const
    {
        SmartPtr<PortInfo> made = make<PortInfo>(PortInfoClass::in(cacheModule()));
        nameEveryString(*made, name + ".");
        made->setChannelCount(2);
        made->setIndex(index);
        made->setKind(&kind);
        // The flag follows the index and not the list that the port goes into: 0, 2, 4 and 6 give
        // true, 1 and 3 give false.
        made->setIsInput(index % 2 == 0);
        made->setIsDoublePrecision(true);
        made->setIsCompressedMask(3);
        made->setIsCompressable(true);
        made->setEventSize(16);
        return made;
    }

    // The flags and bounds differ from the false and 0.0 that absent ones read as, which lets the
    // test tell a default from a value that was written. The value 0.5 lies within the bounds -1.0
    // and 2.0.
    SmartPtr<QuenchFloatProperty> gain() const
    {
        SmartPtr<QuenchFloatProperty> made =
            make<QuenchFloatProperty>(quench::QuenchFloatPropertyClass::in(propertyModule()));
        made->setName(String("gain"));
        made->setValue(0.5);
        made->setHasMin(true);
        made->setHasMax(true);
        made->setMin(-1.0);
        made->setMax(2.0);
        return made;
    }

    /// Every member away from its default: two ports in each list, the first audio output also the second event
    /// output, and one property of each kind.
    SmartPtr<QuenchCompilerCacheEntry> fullEntry() const
    {
        SmartPtr<QuenchCompilerCacheEntry> made = entry();
        nameEveryString(*made, "entry.");
        // These numbers and flags must stay different from the defaults that the "only the masks"
        // row expects, such as 48000 against 44100 and 128 against 256. With equal values that row
        // could not tell an absent member from a stored one.
        made->setSampleRate(48000);
        made->setBlockSize(128);
        made->setFftOrder(10);
        made->setParentChannelCount(1);
        made->setIsPolyphonic(false);
        made->setParallelVoiceProcessing(true);
        made->setAreAssertionsEnabled(true);
        made->setStrictlyMono(true);
        // Kept in a variable because this same object goes into two lists. Calling port twice
        // would give two equal ports, and the identity check after reading would fail.
        const SmartPtr<PortInfo> sharedPort = port("main_out", PortKind::AUDIO, 0);
        made->insertIntoAudioInputs(port("main_in", PortKind::AUDIO, 0).get(), 0);
        made->insertIntoAudioInputs(port("side_in", PortKind::AUDIO, 2).get(), 1);
        made->insertIntoAudioOutputs(sharedPort.get(), 0);
        made->insertIntoAudioOutputs(port("aux_out", PortKind::AUDIO, 1).get(), 1);
        made->insertIntoEventInputs(port("notes_in", PortKind::EVENT, 4).get(), 0);
        made->insertIntoEventInputs(port("value_in", PortKind::VALUE, 6).get(), 1);
        made->insertIntoEventOutputs(port("notes_out", PortKind::EVENT, 3).get(), 0);
        made->insertIntoEventOutputs(sharedPort.get(), 1);

        SmartPtr<quench::QuenchBoolProperty> bypass =
            make<quench::QuenchBoolProperty>(quench::QuenchBoolPropertyClass::in(propertyModule()));
        bypass->setName(String("bypass"));
        bypass->setValue(true);
        SmartPtr<quench::QuenchEnumProperty> mode =
            make<quench::QuenchEnumProperty>(quench::QuenchEnumPropertyClass::in(propertyModule()));
        mode->setName(String("mode"));
        mode->setValue(String("fold"));
        mode->setEnumName(String("shaper"));
        mode->setEnumEntries({String("clip"), String("fold")});
        SmartPtr<quench::QuenchIntegerProperty> steps =
            make<quench::QuenchIntegerProperty>(quench::QuenchIntegerPropertyClass::in(propertyModule()));
        steps->setName(String("steps"));
        // Beyond the 32-bit range, whose lowest value is -2147483648, so any narrowing on the way
        // through the file changes it.
        steps->setValue(INT64_C(-5000000000));
        steps->setHasMin(true);
        // The lowest 64-bit value, the extreme case for the integer encoding; the round trip test
        // checks it by itself as well.
        steps->setMin(INT64_MIN);
        steps->setHasMax(true);
        steps->setMax(9);
        // The elements are smart pointers because gain() returns a temporary: the array's own
        // reference keeps that property alive until it is inserted.
        const SmartPtr<ModelObject> properties[] = {bypass.get(), mode.get(), gain().get(), steps.get()};
        for (const SmartPtr<ModelObject>& property : properties) {
            // The current count as index appends, so the order is bypass 0, mode 1, gain 2 and
            // steps 3. The round trip test relies on steps being at 3.
            made->insertIntoQuenchProperties(property.get(), made->getQuenchPropertiesCount());
        }
        return made;
    }
};

/// What reading the file throws: its kind ("other" for any but the four a file may earn) in kind, the message as
/// the result; empty when it reads, the object read in read.
std::string readFailure(const std::function<SmartPtr<ModelObject>()>& readFile, SmartPtr<ModelObject>& read,
                        std::string& kind)
{
    // On success kind is left as the caller passed it, so callers start with an empty string. An
    // exception from outside the base::core::Exception family is not caught here and fails the
    // test.
    try {
        read = readFile();
        return "";
    } catch (const base::core::Exception& exception) {
        const std::pair<bool, const char*> kinds[] = {
            {dynamic_cast<const orrery::core::MissingPropertyException*>(&exception) != nullptr, "missing"},
            {dynamic_cast<const orrery::core::UnknownEnumValueException*>(&exception) != nullptr, "unknown value"},
            {dynamic_cast<const orrery::core::UnexpectedObjectTypeException*>(&exception) != nullptr,
             "unexpected class"},
            {dynamic_cast<const orrery::core::CannotReadAbstractObjectException*>(&exception) != nullptr, "abstract"},
        };
        // The first matching row decides. An exception that matches none becomes "other", which no
        // test expects, so an unforeseen failure shows up as a wrong kind.
        const auto found = std::find_if(std::begin(kinds), std::end(kinds), [](const auto& row) { return row.first; });
        kind = found != std::end(kinds) ? found->second : "other";
        return exception.getMessage().toUtf8();
    }
}

/// The ids of the entry's members other than the two connection masks.
std::vector<std::int32_t> allButTheMasks()
{
    // The ids come from the class definition, so a member added to the entry later is left out too
    // and must then be readable when absent. The module instance is dereferenced, so it has to
    // exist before the call.
    std::vector<std::int32_t> ids;
    for (const orrery::core::PropertyDefinition* property :
         QuenchCompilerCacheEntryClass::in(*QuenchCacheModule::instance).getProperties()) {
        if (property->getId() != QuenchCompilerCacheEntryClass::IsInputConnectedAttributeDefinition::ID &&
            property->getId() != QuenchCompilerCacheEntryClass::IsOutputConnectedAttributeDefinition::ID) {
            ids.push_back(property->getId());
        }
    }
    return ids;
}

// Each row writes one object with some members left out, reads the file back and compares the kind
// and text of the failure. Rows that expect a successful read go on to check the values of the
// object.
TEST_F(EntryFileTest, AbsentMembersTakeTheirDefaultsAndTheRequiredOnesAndWrongValuesAreRefused)
{
    using Entry = QuenchCompilerCacheEntryClass;
    using Float = quench::QuenchFloatPropertyClass;
    using Port = PortInfoClass;
    const struct Row {
        const char* name;
        /// What the file holds; null: the full entry.
        std::function<SmartPtr<ModelObject>()> object;
        // Ids of the members kept out of the file. They may belong to a nested object: the channel
        // count row writes an entry but leaves out a member of the port inside it.
        std::vector<std::int32_t> leftOut;
        // The kind as readFailure names it, empty when the file must read.
        const char* kind;
        const char* failure;
        // Left empty in the rows that expect a refusal, where there is no object to look at.
        std::function<void(ModelObject&)> check;
    } rows[] = {
        {"only the masks", nullptr, allButTheMasks(), "", "",
         [](ModelObject& read) {
             auto& entry = dynamic_cast<QuenchCompilerCacheEntry&>(read);
             // The object written was fullEntry, which holds 48000 here, so 44100 can only come
             // from the default.
             EXPECT_EQ(entry.getSampleRate(), 44100);
             EXPECT_EQ(entry.getBlockSize(), 256);
             EXPECT_EQ(entry.getFftOrder(), 12);
             EXPECT_EQ(entry.getParentChannelCount(), 2);
             EXPECT_TRUE(entry.getIsPolyphonic());
             EXPECT_FALSE(entry.getParallelVoiceProcessing());
             EXPECT_FALSE(entry.getAreAssertionsEnabled());
             EXPECT_FALSE(entry.getStrictlyMono());
             for (orrery::core::PropertyDefinition* property : read.getClassDefinition()->getProperties()) {
                 if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(property)) {
                     EXPECT_EQ(text->getValue(read), String()) << property->getName().toUtf8();
                 }
             }
             // The counts are unsigned, so a sum of zero stands for five empty lists.
             EXPECT_EQ(entry.getAudioInputsCount() + entry.getAudioOutputsCount() + entry.getEventInputsCount() +
                           entry.getEventOutputsCount() + entry.getQuenchPropertiesCount(),
                       0u);
             // The masks are the two members still in the file and must come back as entry() set
             // them, not as defaults.
             EXPECT_EQ(entry.getIsInputConnected(), std::vector<bool>({true, false, true}));
             EXPECT_EQ(entry.getIsOutputConnected(), std::vector<bool>({false, true}));
         }},
        {"without the output mask", nullptr, {Entry::IsOutputConnectedAttributeDefinition::ID}, "missing",
         "Required property is_output_connected in class quench_cache.quench_compiler_cache_entry not found.", {}},
        {"an event port without its channel count",
         [this] {
             // The entry is otherwise minimal and has its masks, so the port's missing member is
             // the only reason to refuse it.
             SmartPtr<QuenchCompilerCacheEntry> made = entry();
             made->insertIntoEventInputs(port("notes", PortKind::EVENT, 0).get(), 0);
             return SmartPtr<ModelObject>(made.get());
         },
         {Port::ChannelCountAttributeDefinition::ID}, "missing",
         "Required property channel_count in class quench_cache.port_info not found.", {}},
        {"a port kind of 4",
         [this] {
             SmartPtr<PortInfo> made = port("notes", PortKind::EVENT, 0);
             // port() has set a known kind, which this replaces with the foreign value 4. The rest
             // of the port stays readable, so the refusal can only concern the kind.
             Port::KindAttributeDefinition::in(*made->getClassDefinition()).setValueSilently(*made, &UNKNOWN_PORT_KIND);
             return SmartPtr<ModelObject>(made.get());
         },
         {}, "unknown value", "Property kind in class quench_cache.port_info: Unknown enum value", {}},
        {"a port among the properties",
         [this] {
             // The insert accepts any ModelObject, so the port does get into the file and it is
             // the reader that has to refuse its class.
             SmartPtr<QuenchCompilerCacheEntry> made = entry();
             made->insertIntoQuenchProperties(port("notes", PortKind::EVENT, 0).get(), 0);
             return SmartPtr<ModelObject>(made.get());
         },
         {}, "unexpected class",
         "Property quench_properties in class quench_cache.quench_compiler_cache_entry: Expected an object of type "
         "quench.quench_property but found an object of type quench_cache.port_info.",
         {}},
        {"a float property with its name and value alone",
         [this] { return SmartPtr<ModelObject>(gain().get()); },
         {Float::HasMinAttributeDefinition::ID, Float::HasMaxAttributeDefinition::ID, Float::MinAttributeDefinition::ID,
          Float::MaxAttributeDefinition::ID},
         "", "",
         [](ModelObject& read) {
             // gain() wrote from an object with both flags true and the bounds -1.0 and 2.0, so
             // false and 0.0 below show that the reader filled in defaults.
             auto& property = dynamic_cast<QuenchFloatProperty&>(read);
             EXPECT_EQ(property.getName(), String("gain"));
             EXPECT_EQ(property.getValue(), 0.5);
             EXPECT_FALSE(property.getHasMin());
             EXPECT_FALSE(property.getHasMax());
             EXPECT_EQ(property.getMin(), 0.0);
             EXPECT_EQ(property.getMax(), 0.0);
         }},
        {"a float property without its value", [this] { return SmartPtr<ModelObject>(gain().get()); },
         {Float::ValueAttributeDefinition::ID}, "missing",
         "Required property value in class quench.quench_float_property not found.", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SmartPtr<ModelObject> written = row.object ? row.object() : SmartPtr<ModelObject>(fullEntry().get());
        SmartPtr<ModelObject> read;
        std::string kind;
        std::string failure;
        {
            // The omission is confined to this block, so it is over before the checks and before
            // the next row builds its object.
            const LeftOutMembers leftOut(row.leftOut);
            writeEntryFile(*written);
            failure = readFailure([this] { return readEntryFile(); }, read, kind);
        }
        EXPECT_EQ(kind, row.kind);
        // A null text leaves the message unchecked, while an empty one demands that the read
        // succeeded without a message.
        if (row.failure) {
            EXPECT_EQ(failure, row.failure);
        }
        if (row.check) {
            // An assertion and not an expectation, because the lines below dereference read. Its
            // failure ends the whole test, including the rows still to come.
            ASSERT_TRUE(read);
            EXPECT_EQ(read->getClassDefinition(), written->getClassDefinition());
            row.check(*read);
        }
    }
}

TEST_F(EntryFileTest, AnObjectOfTheAbstractPropertyClassIsRefused)
{
    {
        // The file is written call by call, since an abstract class has no object that could be
        // handed to writeEntryFile.
        orrery::core::CompactBinaryObjectOutput output(
            base::core::LocalFileSystem::INSTANCE.createOutputStream(mPath, nullptr));
        output.writeObjectBegin(quench::QuenchPropertyClass::ID, String("quench.quench_property"));
        output.writeString(String("gain"));
        // Closed, and with the end of the block destroyed, before the reader opens the same path.
        output.close();
    }
    SmartPtr<ModelObject> read;
    std::string kind;
    EXPECT_EQ(readFailure([this] { return readEntryFile(); }, read, kind),
              "Cannot read an object of abstract type quench.quench_property.");
    EXPECT_EQ(kind, "abstract");
}

/// How often the bytes of text as the format writes a string occur in bytes.
std::size_t occurrences(const std::vector<std::uint8_t>& bytes, const String& text)
{
    // The text is encoded by the same output class that writes entry files, so the pattern holds
    // the format's own form of a string and not just its characters.
    std::vector<std::uint8_t> pattern;
    orrery::core::CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(
        pattern, nullptr, base::core::EndianMode::BIG, base::core::VectorOutputStream::Commit::ON_FLUSH));
    output.writeString(text);
    // The stream hands its bytes to pattern on flush. Without this call the pattern would be
    // empty, and an empty pattern matches at every position.
    output.flush();
    std::size_t count = 0;
    // The search resumes one byte after the last hit, so overlapping matches count as well: "aa"
    // is found twice in the bytes "aaa".
    for (auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), pattern.begin(), pattern.end())) {
        ++count;
    }
    return count;
}

TEST_F(EntryFileTest, AFullEntryComesBackEqualAndWritesTheSameBytes)
{
    const SmartPtr<QuenchCompilerCacheEntry> written = fullEntry();
    writeEntryFile(*written);
    // Taken before the second write at the end of the test, which replaces the file's content.
    const std::vector<std::uint8_t> bytes = fileBytes();
    const SmartPtr<ModelObject> read = readEntryFile();
    auto* entry = dynamic_cast<QuenchCompilerCacheEntry*>(read.get());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(orrery::core::tests::ObjectGraphComparison(&orrery::core::tests::nonTransientProperties)
                    .compare(*written, *entry));

    // The port of two lists is one object again.
    ASSERT_EQ(entry->getEventOutputsCount(), 2u);
    // Compares addresses, not contents: the port written through two lists must be read as one
    // object and not as two equal ones.
    EXPECT_EQ(entry->getAudioOutputsItem(0), entry->getEventOutputsItem(1));
    EXPECT_EQ(dynamic_cast<PortInfo&>(*entry->getAudioOutputsItem(0)).getKind(), &PortKind::AUDIO);
    // Each property names itself once, and its owner is the list.
    ASSERT_EQ(entry->getQuenchPropertiesCount(), 4u);
    // The names in the loop are bypass, mode, gain and steps. A count of one holds only while no
    // other string in fullEntry equals one of them; nameEveryString keeps clear of them with its
    // dotted prefixes.
    for (std::size_t index = 0; index < entry->getQuenchPropertiesCount(); ++index) {
        auto& property = dynamic_cast<quench::QuenchProperty&>(*entry->getQuenchPropertiesItem(index));
        SCOPED_TRACE(property.getName().toUtf8());
        EXPECT_EQ(occurrences(bytes, property.getName()), 1u);
        EXPECT_EQ(property.getOwner(), entry);
        using Properties = QuenchCompilerCacheEntryClass::QuenchPropertiesRelationshipDefinition;
        // The owner alone does not tell which list holds the property, so its owner reference must
        // also be the entry's own relationship object.
        EXPECT_EQ(property.getOwnerReference(), entry->getRelationship(Properties::ID).get());
    }
    EXPECT_EQ(dynamic_cast<quench::QuenchIntegerProperty&>(*entry->getQuenchPropertiesItem(3)).getMin(), INT64_MIN);

    // Writes the object that was read, not the original. Equal bytes show that reading lost
    // nothing the format stores and kept the order of the lists.
    writeEntryFile(*entry);
    EXPECT_EQ(fileBytes(), bytes);
}

TEST_F(EntryFileTest, EveryTruncationOfAnEntryFileIsRefused)
{
    writeEntryFile(*fullEntry());
    const std::vector<std::uint8_t> bytes = fileBytes();
    // Guards against an almost empty file, for which the loop would pass after a few lengths
    // without reaching the ports and properties.
    ASSERT_GT(bytes.size(), 500u);
    // Runs from the empty file at length 0 to one byte short of the whole. The full length is left
    // out because that file reads.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        replaceFile(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        // Exceptions derived from the named class count too. A length that reads or throws
        // something else is reported with its number, and the loop goes on to the next.
        EXPECT_THROW(readEntryFile(), base::core::Exception) << length << " of " << bytes.size() << " bytes";
    }
}

} // namespace
} // namespace quench_cache

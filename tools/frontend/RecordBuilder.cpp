/*
 * Builds protocol records by class and member name, and turns them into bytes or text. A
 * RecordBuilder creates its record when constructed; each set or add then looks the member up in
 * the record's class, checks its kind and stores the value, and returns the builder so that calls
 * can be chained. Names or kinds that do not fit throw std::invalid_argument. The free functions
 * below write a finished object as compact binary or as one line of JSON, and find or replace
 * big-endian int32 values in bytes already written.
 */
#include "tools/frontend/RecordBuilder.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/StdStringOutputStream.h"
#include "base/core/VectorOutputStream.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace frontend {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

namespace {

// The class is looked up by name in the protocol module. Both checks come before newInstance, so a
// wrong name ends in an exception that quotes it.
SmartPtr<ModelObject> newRecord(const char* className)
{
    orrery::core::ClassDefinition* classDefinition =
        orrery::protocol::ProtocolModel::getInstance().getProtocolModule().getClass(String(className));
    if (!classDefinition) {
        throw std::invalid_argument(std::string("No protocol class \"") + className + "\"");
    }
    // newInstance of an abstract class ends the process: refuse it here with a message instead.
    if (classDefinition->isAbstract()) {
        throw std::invalid_argument(std::string("The protocol class \"") + className + "\" is abstract");
    }
    SmartPtr<ModelObject> record(classDefinition->newInstance());
    record->initializeProperties();
    return record;
}

std::string className(const ModelObject& object)
{
    return object.getClassDefinition()->getName().toUtf8();
}

} // namespace

// Throws for an unknown or abstract class, so a builder that exists has a record.
RecordBuilder::RecordBuilder(const char* className) : mRecord(newRecord(className)) {}

// Finds the definition by name and then tests its kind with a dynamic_cast to T. The two failures
// have separate messages; expected only supplies the words for the second.
template <typename T>
T& RecordBuilder::member(const char* name, const char* expected) const
{
    orrery::core::MemberDefinition* definition = mRecord->getClassDefinition()->getMember(String(name));
    if (!definition) {
        throw std::invalid_argument("\"" + className(*mRecord) + "\" has no member \"" + name + "\"");
    }
    T* typed = dynamic_cast<T*>(definition);
    if (!typed) {
        throw std::invalid_argument("The member \"" + std::string(name) + "\" of \"" + className(*mRecord) +
                                    "\" does not hold " + expected);
    }
    return *typed;
}

// The Definition argument decides which kind of member is accepted. The value is forwarded, so an
// array that the caller moved in is not copied on the way to the setter.
template <typename Definition, typename Value>
RecordBuilder& RecordBuilder::store(const char* name, const char* expected, Value&& value)
{
    member<Definition>(name, expected).setValueSilently(*mRecord, std::forward<Value>(value));
    return *this;
}

// The C++ type of the argument picks the overload, and with it the kind of member asked for. A
// literal must therefore suit the member: 3.0 asks for a double and 3.0f for a float.
RecordBuilder& RecordBuilder::set(const char* name, bool value)
{
    return store<orrery::core::BoolAttributeDefinition>(name, "a bool", value);
}

RecordBuilder& RecordBuilder::set(const char* name, std::int32_t value)
{
    return store<orrery::core::Int32AttributeDefinition>(name, "an int32", value);
}

RecordBuilder& RecordBuilder::set(const char* name, std::int64_t value)
{
    return store<orrery::core::Int64AttributeDefinition>(name, "an int64", value);
}

RecordBuilder& RecordBuilder::set(const char* name, float value)
{
    return store<orrery::core::FloatAttributeDefinition>(name, "a float", value);
}

RecordBuilder& RecordBuilder::set(const char* name, double value)
{
    return store<orrery::core::DoubleAttributeDefinition>(name, "a double", value);
}

// Needed for string literals: without this overload a const char* would convert to bool in
// preference to String, and the call would ask for a bool member.
RecordBuilder& RecordBuilder::set(const char* name, const char* value)
{
    return set(name, String(value));
}

RecordBuilder& RecordBuilder::set(const char* name, const String& value)
{
    return store<orrery::core::StringAttributeDefinition>(name, "a string", value);
}

RecordBuilder& RecordBuilder::set(const char* name, const base::core::UUID& value)
{
    return store<orrery::core::UUIDAttributeDefinition>(name, "a UUID", value);
}

// The array overloads take their vector by value and move it on, so a caller can give up its own
// vector or pass a temporary without a copy.
RecordBuilder& RecordBuilder::set(const char* name, std::vector<bool> values)
{
    return store<orrery::core::BoolArrayAttributeDefinition>(name, "a bool array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<std::uint8_t> values)
{
    return store<orrery::core::ByteArrayAttributeDefinition>(name, "a byte array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<std::int16_t> values)
{
    return store<orrery::core::Int16ArrayAttributeDefinition>(name, "an int16 array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<std::int32_t> values)
{
    return store<orrery::core::Int32ArrayAttributeDefinition>(name, "an int32 array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<std::int64_t> values)
{
    return store<orrery::core::Int64ArrayAttributeDefinition>(name, "an int64 array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<float> values)
{
    return store<orrery::core::FloatArrayAttributeDefinition>(name, "a float array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<double> values)
{
    return store<orrery::core::DoubleArrayAttributeDefinition>(name, "a double array", std::move(values));
}

RecordBuilder& RecordBuilder::set(const char* name, std::vector<String> values)
{
    return store<orrery::core::StringArrayAttributeDefinition>(name, "a string array", std::move(values));
}

namespace {

/// The relationship's target class must admit object; null passes.
void checkTarget(const orrery::core::RelationshipDefinition& relationship, const ModelObject* object)
{
    // An object of the target class itself or of a subclass passes.
    if (object && !object->getClassDefinition()->isSameOrSubclassOf(*relationship.getTargetClass())) {
        throw std::invalid_argument("\"" + relationship.getName().toUtf8() + "\" cannot hold a \"" +
                                    className(*object) + "\"");
    }
}

} // namespace

// Both checks come before the change, so a refused object leaves the record as it was. A null
// pointer passes checkTarget and is handed on to replaceValue.
RecordBuilder& RecordBuilder::set(const char* name, SmartPtr<ModelObject> object)
{
    auto& link = member<orrery::core::OneToOneRelationshipDefinition>(name, "a one-to-one relationship");
    checkTarget(link, object.get());
    link.replaceValue(*mRecord, object.get());
    return *this;
}

RecordBuilder& RecordBuilder::add(const char* name, SmartPtr<ModelObject> item)
{
    auto& list = member<orrery::core::OneToManyRelationshipDefinition>(name, "a one-to-many relationship");
    // checkTarget lets null pass, which suits a single link but not a list item, so null is
    // refused here.
    if (!item) {
        throw std::invalid_argument("A null item for \"" + std::string(name) + "\"");
    }
    checkTarget(list, item.get());
    // The current count as the index appends the item: with two items in the list, the new one
    // goes in at index 2. Items thus keep the order of the add calls.
    list.insertItem(*mRecord, item.get(), list.getItemCount(*mRecord));
    return *this;
}

std::vector<std::uint8_t> toCompactBinary(ModelObject& object)
{
    std::vector<std::uint8_t> bytes;
    // The bytes are handed on only after the flush, so the vector's room can be the stream's window.
    orrery::core::CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(
        bytes, nullptr, base::core::EndianMode::BIG, base::core::VectorOutputStream::Commit::ON_FLUSH));
    orrery::core::writeObject(object, output, *orrery::core::WriteOptions::ALL_PROPERTIES);
    output.flush();
    return bytes;
}

// Answers the offset of each place where the four big-endian bytes of value occur, in ascending
// order. The search knows nothing of fields, so bytes that merely happen to match, even across two
// fields, are listed too.
std::vector<std::size_t> placesOfInt32(const std::vector<std::uint8_t>& bytes, std::int32_t value)
{
    // Shifts of an unsigned value give the bytes of negative numbers as well: -2 is looked for as
    // FF FF FF FE.
    const auto bits = static_cast<std::uint32_t>(value);
    const std::uint8_t wanted[] = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                                   static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    std::vector<std::size_t> places;
    // The search resumes one byte after a match, not four, so overlapping places are found: in
    // five zero bytes, the value 0 is at 0 and at 1. Fewer than four bytes give an empty list.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(wanted), std::end(wanted))) != bytes.end();
         ++at) {
        places.push_back(static_cast<std::size_t>(at - bytes.begin()));
    }
    return places;
}

// Writes big-endian, the order that placesOfInt32 searches for, so its offsets can be passed as
// place. The vector never grows: at place 6 of 8 bytes only the two high bytes are written, and a
// place beyond the end changes nothing.
void overwriteInt32(std::vector<std::uint8_t>& bytes, std::size_t place, std::int32_t value)
{
    for (std::size_t index = 0; index < 4 && place + index < bytes.size(); ++index) {
        // Index 0 takes the top byte with a shift of 24, index 3 the lowest with a shift of 0.
        bytes[place + index] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (24 - 8 * index));
    }
}

std::string toJSONLine(ModelObject& object)
{
    std::string text;
    const SmartPtr<orrery::io::ObjectOutput> output =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectOutput(
            base::core::makeSmart<base::core::StdStringOutputStream>(text, &base::core::TextEncoding::UTF8));
    orrery::core::writeObject(object, *output, *orrery::core::WriteOptions::ALL_PROPERTIES);
    // Flushed before text is edited, so that no output is still held back in the stream.
    output->flush();
    // Removes the line breaks and tabs of the layout to leave a single line. JSON allows these
    // characters inside a string only in escaped form, so the values keep theirs.
    std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
    return text;
}

} // namespace frontend

// tools/frontend/RecordBuilder.h — makes protocol records the way a front end fills them before sending: any
// class of the protocol module by its wire name, each member by its wire name, stored through the member
// definitions as the object reader stores what it reads (setValueSilently and the relationship edits), so a
// record built here is indistinguishable from one read off the wire. A wrong class name, member name or value
// type throws std::invalid_argument naming the culprit. Also turns a model object into the compact binary bytes
// that the login answer's "document_data" and the "object_data" members carry, and into a line of JSON text for
// people to read. Used by one thread at a time.
#pragma once

#include "orrery/core/ModelObject.h"

#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

class RecordBuilder {
public:
    /// A new record of the concrete protocol class of that wire name, its properties initialised.
    explicit RecordBuilder(const char* className);

    RecordBuilder& set(const char* member, bool value);
    RecordBuilder& set(const char* member, std::int32_t value);
    RecordBuilder& set(const char* member, std::int64_t value);
    RecordBuilder& set(const char* member, float value);
    RecordBuilder& set(const char* member, double value);
    RecordBuilder& set(const char* member, const char* value);
    RecordBuilder& set(const char* member, const base::core::String& value);
    RecordBuilder& set(const char* member, const base::core::UUID& value);
    RecordBuilder& set(const char* member, std::vector<bool> values);
    RecordBuilder& set(const char* member, std::vector<std::uint8_t> values);
    RecordBuilder& set(const char* member, std::vector<std::int16_t> values);
    RecordBuilder& set(const char* member, std::vector<std::int32_t> values);
    RecordBuilder& set(const char* member, std::vector<std::int64_t> values);
    RecordBuilder& set(const char* member, std::vector<float> values);
    RecordBuilder& set(const char* member, std::vector<double> values);
    RecordBuilder& set(const char* member, std::vector<base::core::String> values);
    /// The object of a one-to-one relationship; null clears it.
    RecordBuilder& set(const char* member, base::core::SmartPtr<orrery::core::ModelObject> object);
    /// Appends item to a one-to-many relationship.
    RecordBuilder& add(const char* listMember, base::core::SmartPtr<orrery::core::ModelObject> item);

    /// The record itself, not a copy: later calls of set and add go on changing it.
    base::core::SmartPtr<orrery::core::ModelObject> build() const { return mRecord; }

private:
    /// The member of that name as the definition type T, or std::invalid_argument.
    template <typename T>
    T& member(const char* name, const char* expected) const;
    template <typename Definition, typename Value>
    RecordBuilder& store(const char* member, const char* expected, Value&& value);

    base::core::SmartPtr<orrery::core::ModelObject> mRecord;
};

/// The object's graph in the compact binary format, every property included (transient ones too), as the
/// engine reads a document or an object sent in data: with read options that accept every member.
std::vector<std::uint8_t> toCompactBinary(orrery::core::ModelObject& object);
/// The object's graph in the JSON object format on one line, every property included as in toCompactBinary: the
/// layout's line breaks and indentation left out (strings escape theirs), without a line end.
std::string toJSONLine(orrery::core::ModelObject& object);
/// Where value stands in bytes as a big-endian 32-bit number (the compact format's class tags), in order: the
/// places a test damages to send a document the engine must refuse.
std::vector<std::size_t> placesOfInt32(const std::vector<std::uint8_t>& bytes, std::int32_t value);
/// Writes value over the four bytes at place, big-endian.
void overwriteInt32(std::vector<std::uint8_t>& bytes, std::size_t place, std::int32_t value);

} // namespace frontend

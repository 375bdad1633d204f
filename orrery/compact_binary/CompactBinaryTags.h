// orrery/compact_binary/CompactBinaryTags.h — the 32-bit tags of the compact binary format, shared by its reader and
// writer. A tag stands where a value may be an object, a reference or nothing; any value other than these is the
// id of the class of the object that follows, so classes carried by id need ids of 5 or more.
#pragma once

#include <cstdint>

namespace orrery::core::compact_binary {

inline constexpr std::int32_t TAG_NULL = 0;
/// Followed by the int32 write index of an object written earlier in the same graph.
inline constexpr std::int32_t TAG_OBJECT_REFERENCE = 1;
/// Followed by the reference text, which the read options resolve.
inline constexpr std::int32_t TAG_EXTERNAL_REFERENCE = 2;
/// Only in object lists.
inline constexpr std::int32_t TAG_LIST_END = 3;
/// Followed by the qualified class name, then the object's properties.
inline constexpr std::int32_t TAG_CLASS_NAME = 4;

/// The byte before each map entry; the byte 0 ends the map.
inline constexpr std::uint8_t MAP_ENTRY = 1;
inline constexpr std::uint8_t MAP_END = 0;

} // namespace orrery::core::compact_binary

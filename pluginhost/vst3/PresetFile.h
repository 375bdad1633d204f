// pluginhost/vst3/PresetFile.h — the VST 3 preset file layout (".vstpreset") over a stream: a 48-byte header
// ("VST3", the format version, the class id as 32 hexadecimal digits, the offset of the chunk list), the chunks,
// and the list ("List", a count, and per chunk its id, offset and size). Every integer is little-endian.
//
// Reading takes the stream as outside input: at most MAX_ENTRIES entries, and none whose bytes lie past the end.
// Used by one thread at a time; the stream must outlive the object.
#pragma once

#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/Vst3Base.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace pluginhost {

class PresetFile {
public:
    static constexpr Steinberg::int32 MAX_ENTRIES = 128;
    static constexpr Steinberg::int32 FORMAT_VERSION = 1;
    /// Where the header keeps the offset of the chunk list.
    static constexpr Steinberg::int64 LIST_OFFSET_POSITION = 40;
    static constexpr Steinberg::int64 HEADER_SIZE = 48;
    static constexpr Steinberg::int64 ENTRY_SIZE = 20;
    static constexpr const char* COMPONENT_STATE = "Comp";
    static constexpr const char* CONTROLLER_STATE = "Cont";

    struct Entry {
        std::array<char, 4> id;
        Steinberg::int64 offset;
        Steinberg::int64 size;
    };

    explicit PresetFile(Steinberg::IBStream& stream) noexcept : mStream(stream) {}

    /// Reads the header and the chunk list, stopping at the first entry that does not arrive whole; false when
    /// a part of the header or the list's start is missing or wrong, when no entry arrived, or when an entry
    /// reaches past the end of the stream.
    bool readChunkList();
    /// The class id of the header read; none when its text is not 32 hexadecimal digits.
    const std::optional<Fuid>& getClassId() const noexcept { return mClassId; }
    const std::vector<Entry>& getEntries() const noexcept { return mEntries; }
    /// The entry of a chunk id, or null.
    const Entry* findEntry(const char* id) const noexcept;

    /// The header with a placeholder for the list's offset; false when the stream refuses a part.
    bool writeHeader(const Fuid& classId);
    /// A chunk whose bytes `contents` writes at the stream's position, false when it fails; its entry is added.
    bool writeChunk(const char* id, const std::function<bool(Steinberg::IBStream&)>& contents);
    /// The list after the chunks, and its offset into the header.
    bool writeChunkList();

private:
    bool readBytes(void* data, Steinberg::int32 count, bool acceptNotImplemented = false);
    bool readInt32(Steinberg::int32& value);
    bool readInt64(Steinberg::int64& value);
    bool readId(const char* expected);
    template <typename Integer>
    bool readLittleEndian(Integer& value);
    template <typename Integer>
    bool writeLittleEndian(Integer value);
    bool writeBytes(const void* data, Steinberg::int32 count, bool acceptNotImplemented = false);
    bool writeInt32(Steinberg::int32 value);
    bool writeInt64(Steinberg::int64 value);
    bool seekTo(Steinberg::int64 position);
    bool position(Steinberg::int64& value);

    Steinberg::IBStream& mStream;
    std::optional<Fuid> mClassId;
    std::vector<Entry> mEntries;
};

} // namespace pluginhost

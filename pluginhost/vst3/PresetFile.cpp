/*
 * Reads and writes the header, chunks and chunk list of a preset through one stream, whose
 * position all the helpers share. Writing must go in the order writeHeader, writeChunk for each
 * chunk, writeChunkList, since chunk offsets are taken from where the stream stands and the
 * header's list offset is filled in last. Reading goes through readChunkList, which collects the
 * entries that findEntry then searches. The private helpers turn short transfers and failed seeks
 * into false, so that steps can be chained with && and stop at the first failure.
 */
#include "pluginhost/vst3/PresetFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace pluginhost {

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::IBStream;
using Steinberg::kResultOk;
using Steinberg::kNotImplemented;
using Steinberg::kIBSeekSet;
using Steinberg::kIBSeekEnd;

namespace {

constexpr char FILE_ID[] = "VST3";
constexpr char LIST_ID[] = "List";
constexpr int32 CLASS_ID_LENGTH = 32;

bool succeeded(tresult result, bool acceptNotImplemented)
{
    // Accepting kNotImplemented excuses only the result code. The callers still demand the full
    // byte count, so a stream that moved nothing fails.
    return result == kResultOk || (acceptNotImplemented && result == kNotImplemented);
}

} // namespace

bool PresetFile::readBytes(void* data, int32 count, bool acceptNotImplemented)
{
    int32 got = 0;
    return succeeded(mStream.read(data, count, &got), acceptNotImplemented) && got == count;
}

bool PresetFile::readInt32(int32& value)
{
    return readLittleEndian(value);
}

bool PresetFile::readInt64(int64& value)
{
    return readLittleEndian(value);
}

template <typename Integer>
bool PresetFile::readLittleEndian(Integer& value)
{
    unsigned char bytes[sizeof(Integer)];
    if (!readBytes(bytes, sizeof bytes)) {
        return false;
    }
    std::make_unsigned_t<Integer> bits = 0;
    // Goes from the last byte to the first, because the last is the most significant: 30 00 00 00
    // in hexadecimal becomes 0x30, which is 48. The bits gather in an unsigned type so that the
    // shifts never touch a sign.
    for (std::size_t i = sizeof bytes; i-- > 0;) {
        bits = static_cast<std::make_unsigned_t<Integer>>(bits << 8 | bytes[i]);
    }
    value = static_cast<Integer>(bits);
    return true;
}

bool PresetFile::readId(const char* expected)
{
    char id[4];
    return readBytes(id, sizeof id) && std::memcmp(id, expected, sizeof id) == 0;
}

bool PresetFile::seekTo(int64 target)
{
    int64 reached = -1;
    // A stream may report success after stopping elsewhere, for instance clamped to its end, so
    // the position reached must match too.
    return mStream.seek(target, kIBSeekSet, &reached) == kResultOk && reached == target;
}

bool PresetFile::position(int64& value)
{
    return mStream.tell(&value) == kResultOk;
}

bool PresetFile::readChunkList()
{
    // Cleared first, so that a failed read leaves no results of an earlier one behind.
    mClassId.reset();
    mEntries.clear();
    int32 version = 0;
    char classId[CLASS_ID_LENGTH];
    int64 listOffset = 0;
    if (!seekTo(0) || !readId(FILE_ID) || !readInt32(version) || !readBytes(classId, CLASS_ID_LENGTH, true) ||
        !readInt64(listOffset) || listOffset <= 0) {
        return false;
    }
    // Set before the list is read, so the class id can be present even when this method returns
    // false because of the list.
    mClassId = Fuid::fromString(std::string_view(classId, CLASS_ID_LENGTH));
    // The end of the stream bounds the entries below. An entry's size is compared with end minus
    // offset, as offset plus size could overflow: with end 100 and offset 60, a size of 41 is
    // refused.
    int64 end = -1;
    int32 count = 0;
    if (mStream.seek(0, kIBSeekEnd, &end) != kResultOk || !seekTo(listOffset) || !readId(LIST_ID) ||
        !readInt32(count)) {
        return false;
    }
    // A count of 300 is cut to 128. A zero or negative count skips the loop, leaves the list empty
    // and so returns false.
    count = std::min(count, MAX_ENTRIES);
    for (int32 index = 0; index < count; ++index) {
        Entry entry{};
        if (!readBytes(entry.id.data(), 4) || !readInt64(entry.offset) || !readInt64(entry.size)) {
            break;
        }
        // A chunk the file does not hold is never handed on as if it were whole.
        if (entry.offset < 0 || entry.size < 0 || entry.offset > end || entry.size > end - entry.offset) {
            mEntries.clear();
            return false;
        }
        mEntries.push_back(entry);
    }
    return !mEntries.empty();
}

const PresetFile::Entry* PresetFile::findEntry(const char* id) const noexcept
{
    // When ids repeat, the first entry in list order wins. The pointer returned goes stale once
    // the entries are cleared or added to.
    for (const Entry& entry : mEntries) {
        if (std::memcmp(entry.id.data(), id, 4) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

bool PresetFile::writeBytes(const void* data, int32 count, bool acceptNotImplemented)
{
    int32 written = 0;
    return succeeded(mStream.write(const_cast<void*>(data), count, &written), acceptNotImplemented) &&
           written == count;
}

bool PresetFile::writeInt32(int32 value)
{
    return writeLittleEndian(value);
}

bool PresetFile::writeInt64(int64 value)
{
    return writeLittleEndian(value);
}

template <typename Integer>
bool PresetFile::writeLittleEndian(Integer value)
{
    const auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    unsigned char bytes[sizeof(Integer)];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    return writeBytes(bytes, sizeof bytes);
}

bool PresetFile::writeHeader(const Fuid& classId)
{
    mEntries.clear();
    const std::string text = classId.toString();
    // These parts take 4 + 4 + 32 + 8 = 48 bytes, which puts the list offset at byte 40, where
    // writeChunkList finds it. Until then it stays 0, which readChunkList refuses, so a file left
    // half written does not read as a preset.
    return seekTo(0) && writeBytes(FILE_ID, 4) && writeInt32(FORMAT_VERSION) &&
           writeBytes(text.data(), CLASS_ID_LENGTH, true) && writeInt64(0);
}

bool PresetFile::writeChunk(const char* id, const std::function<bool(IBStream&)>& contents)
{
    Entry entry{};
    std::memcpy(entry.id.data(), id, 4);
    int64 end = 0;
    // The size is the distance the stream moved: from 48 to 148 makes 100 bytes. The callback must
    // therefore leave the stream just behind its last byte. After a failure no entry is added, but
    // bytes already written stay in the stream.
    if (!position(entry.offset) || !contents(mStream) || !position(end) || end < entry.offset) {
        return false;
    }
    entry.size = end - entry.offset;
    mEntries.push_back(entry);
    return true;
}

bool PresetFile::writeChunkList()
{
    int64 listOffset = 0;
    // The current position is noted before the jump back into the header, then restored, so that
    // the list lands behind the last chunk and not over the first.
    if (!position(listOffset) || !seekTo(LIST_OFFSET_POSITION) || !writeInt64(listOffset) || !seekTo(listOffset) ||
        !writeBytes(LIST_ID, 4) || !writeInt32(static_cast<int32>(mEntries.size()))) {
        return false;
    }
    return std::all_of(mEntries.begin(), mEntries.end(), [this](const Entry& entry) {
        return writeBytes(entry.id.data(), 4) && writeInt64(entry.offset) && writeInt64(entry.size);
    });
}

} // namespace pluginhost

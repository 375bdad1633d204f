/*
 * Turns a list of warp markers into the payload bytes of a chunk and back. The constructor
 * serialises once into the payload, which copying then hands out unchanged. Decoding checks size,
 * version and count against each other before it builds a list, and throws on a mismatch.
 */
#include "engine/media/ZelkovaWarpMarkerChunk.h"

#include "base/core/Exception.h"
#include "base/core/VectorOutputStream.h"

#include <bit>

namespace engine {

namespace {

constexpr std::int32_t VERSION = 1;
constexpr std::uint64_t HEADER_BYTES = 8;
constexpr std::uint64_t MARKER_BYTES = 16;

template <typename T>
T readLittleEndian(const std::uint8_t* bytes) noexcept
{
    // The copy keeps the host's byte order, so a big-endian build must fail here instead of
    // misreading files.
    static_assert(std::endian::native == std::endian::little);
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

ZelkovaWarpMarkerChunk::ZelkovaWarpMarkerChunk(const WarpMarkerList& markers) : SampleFileMetaChunk(ID)
{
    // Three markers need 8 + 16 * 3 = 56 bytes.
    mPayload.reserve(HEADER_BYTES + MARKER_BYTES * markers.size());
    base::core::VectorOutputStream output(mPayload, nullptr, base::core::EndianMode::LITTLE);
    output.writeInt32LE(VERSION);
    output.writeInt32LE(static_cast<std::int32_t>(markers.size()));
    for (const WarpMarker& marker : markers) {
        output.writeDoubleLE(marker.beats);
        output.writeDoubleLE(marker.seconds);
    }
}

void ZelkovaWarpMarkerChunk::copyData(void* destination) const
{
    std::memcpy(destination, mPayload.data(), mPayload.size());
}

WarpMarkerList ZelkovaWarpMarkerChunk::decode(const SampleFileMetaChunk& chunk)
{
    const std::uint64_t size = chunk.getSize();
    // The minimum is tested first because the unsigned subtraction would wrap below 8. A size of
    // 60 fails, since 52 is not a multiple of 16.
    if (size < HEADER_BYTES || (size - HEADER_BYTES) % MARKER_BYTES != 0) {
        throw base::core::IOException("Invalid warp marker chunk");
    }
    std::vector<std::uint8_t> payload(size);
    chunk.copyData(payload.data());
    const auto count = readLittleEndian<std::int32_t>(payload.data() + 4);
    // The count must match the size exactly: 56 bytes go only with a count of 3, and 8 bytes with
    // 0, which yields an empty list.
    if (readLittleEndian<std::int32_t>(payload.data()) != VERSION || count < 0 ||
        static_cast<std::uint64_t>(count) != (size - HEADER_BYTES) / MARKER_BYTES) {
        throw base::core::IOException("Invalid warp marker chunk");
    }
    WarpMarkerList markers(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const std::uint8_t* pair = payload.data() + HEADER_BYTES + MARKER_BYTES * i;
        markers[i] = {readLittleEndian<double>(pair), readLittleEndian<double>(pair + 8)};
    }
    return markers;
}

} // namespace engine

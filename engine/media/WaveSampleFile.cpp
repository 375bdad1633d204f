/*
 * Parses and writes wave files in the RIFF layout and its 64-bit form, with separate header ids
 * for files still being recorded. Reading checks the first 12 bytes and then walks the chunks with
 * a ScanState: the format chunk fixes the frame size, the data chunk the offset of the samples,
 * and other chunks go to the leading or trailing list. Writing starts with a provisional header,
 * appends at the end computed from the frame count, and on close adds the trailing chunks before
 * the final header. Format and leading chunks must be set before writing starts, because the data
 * offset depends on them.
 */
#include "engine/media/WaveSampleFile.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "engine/media/SampleData.h"
#include "engine/media/WaveRawChunk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace engine {

static_assert(std::endian::native == std::endian::little, "samples and headers are copied as they lie in memory");

namespace {

constexpr const char* HEADER_ERROR = "Could not read wav File header.";
// The part that writeHeader() builds in one piece: 12 bytes of RIFF header, 8 + 28 for the ds64 or
// JUNK chunk and 8 + 16 for the format chunk.
constexpr std::size_t FIXED_HEADER_BYTES = 72;
constexpr std::uint64_t CHUNK_HEADER_BYTES = 8;
// The extensible form, whose 16-byte sub-format identifier fills bytes 24 to 39. Shorter format
// chunks leave the rest zero.
constexpr std::size_t FORMAT_CHUNK_BYTES = 40;
// Three 64-bit values, at 0 the RIFF size, at 8 the data size and at 16 the frame count, followed
// by four bytes that are not evaluated here.
constexpr std::size_t DS64_BYTES = 28;
/// The largest frame that a file of at most 24 channels of at most 4 bytes can need; a block alignment above
/// it would only make every block read huge.
constexpr std::uint32_t MAX_FRAME_SIZE = 24 * 4;
/// Frames converted per write call, so a long write needs no buffer of its own size.
constexpr std::uint32_t WRITE_BATCH_FRAMES = 4096;
/// Raw chunks are held in memory: a file keeps no more of them than this, and no more payload bytes in all.
constexpr std::size_t MAX_KEPT_CHUNKS = 256;
constexpr std::uint64_t MAX_KEPT_CHUNK_BYTES = 16u << 20;
/// The chunk scan reads the file through a window of this size.
constexpr std::size_t SCAN_WINDOW_BYTES = 4096;
/// How far before the end of an unfinished recording its trailing chunks are looked for: they are its warp
/// markers, 16 bytes each.
constexpr std::uint64_t TRAILING_SEARCH_BYTES = 1u << 20;

constexpr ChunkId RIFF_ID = makeChunkId("RIFF");
constexpr ChunkId RF64_ID = makeChunkId("RF64");
constexpr ChunkId RREC_ID = makeChunkId("RREC");
constexpr ChunkId RR64_ID = makeChunkId("RR64");
constexpr ChunkId WAVE_ID = makeChunkId("WAVE");
constexpr ChunkId JUNK_ID = makeChunkId("JUNK");
constexpr ChunkId DS64_ID = makeChunkId("ds64");
constexpr ChunkId FMT_ID = makeChunkId("fmt ");
constexpr ChunkId DATA_ID = makeChunkId("data");

constexpr std::uint16_t FORMAT_TAG_PCM = 1;
constexpr std::uint16_t FORMAT_TAG_FLOAT = 3;
constexpr std::uint16_t FORMAT_TAG_EXTENSIBLE = 0xFFFE;
/// Bytes 2 to 15 of the two standard sub-format identifiers; bytes 0 and 1 hold the format tag.
constexpr std::uint8_t SUB_FORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Copies instead of casting the pointer, since a field or sample can lie at an address that is not
// aligned for T.
template <typename T>
T load(const std::uint8_t* bytes) noexcept
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Writes as many bytes as T has, so the type of the argument decides the width of the header
// field. Callers cast where the expression has another type.
template <typename T>
void store(std::uint8_t* bytes, T value) noexcept
{
    std::memcpy(bytes, &value, sizeof value);
}

ChunkId loadId(const std::uint8_t* bytes) noexcept
{
    ChunkId id;
    std::memcpy(id.data(), bytes, id.size());
    return id;
}

void storeId(std::uint8_t* bytes, const ChunkId& id) noexcept
{
    std::memcpy(bytes, id.data(), id.size());
}

/// Chunk ids are four printable ASCII characters; anything else where a chunk should start (zeros of a sparse
/// region, samples, garbage) means that no chunk starts there.
bool isChunkId(const std::uint8_t* bytes) noexcept
{
    return std::all_of(bytes, bytes + 4, [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
}

/// Whether the bytes from offset on are whole chunks that end exactly where the bytes end. Every offset is
/// decided once, so a search over all offsets takes linear time however the chunks chain.
class ChunkChains {
public:
    explicit ChunkChains(std::vector<std::uint8_t> bytes) : mBytes(std::move(bytes)), mState(mBytes.size(), UNKNOWN)
    {
    }

    // Follows the chunks from offset, noting each undecided position, until it meets the end, a
    // position already decided or a break. All positions walked share the outcome, so they are
    // marked together. offset may be at most the size; the size itself counts as reached. The walk
    // ends because next() moves on by at least a chunk header.
    bool reachEnd(std::size_t offset)
    {
        std::vector<std::size_t> walked;
        std::uint8_t result = UNKNOWN;
        while (result == UNKNOWN) {
            if (offset == mBytes.size()) {
                result = REACHES_END;
            } else if (mState[offset] != UNKNOWN) {
                result = mState[offset];
            } else {
                walked.push_back(offset);
                offset = next(offset);
                result = offset > mBytes.size() ? FALLS_SHORT : UNKNOWN;
            }
        }
        for (const std::size_t position : walked) {
            mState[position] = result;
        }
        return result == REACHES_END;
    }

private:
    static constexpr std::uint8_t UNKNOWN = 0;
    static constexpr std::uint8_t REACHES_END = 1;
    static constexpr std::uint8_t FALLS_SHORT = 2;

    /// Where the chunk at offset ends, or beyond the bytes when none starts there. The pad byte of a last
    /// chunk of odd size may be missing.
    std::size_t next(std::size_t offset) const noexcept
    {
        // One past the size is the answer for a broken chunk, which reachEnd() can tell from a
        // chain ending exactly at the size.
        const std::size_t left = mBytes.size() - offset;
        if (left < CHUNK_HEADER_BYTES || !isChunkId(mBytes.data() + offset)) {
            return mBytes.size() + 1;
        }
        const std::uint64_t size = load<std::uint32_t>(mBytes.data() + offset + 4);
        // Compared with what is left rather than added to offset, so a huge size cannot wrap.
        if (size > left - CHUNK_HEADER_BYTES) {
            return mBytes.size() + 1;
        }
        const std::size_t end = offset + CHUNK_HEADER_BYTES + static_cast<std::size_t>(size);
        // A chunk of 5 bytes at offset 0 ends at 13. In 13 bytes that is the end, without a pad
        // byte; in 14 bytes the pad is skipped and 14 is the end.
        return end == mBytes.size() ? end : end + (size & 1);
    }

    // Must be declared before mState: the constructor sizes mState from this member after moving
    // the bytes in.
    std::vector<std::uint8_t> mBytes;
    std::vector<std::uint8_t> mState;
};

std::uint64_t paddedChunkBytes(std::uint64_t payload) noexcept
{
    // The pad byte takes space in the file but is not part of the chunk's size field: a payload of
    // 5 takes 8 + 5 + 1 = 14 bytes.
    return CHUNK_HEADER_BYTES + payload + (payload & 1);
}

std::uint64_t chunkListBytes(const SampleFileMetaChunkList& chunks)
{
    std::uint64_t total = 0;
    for (const auto& chunk : chunks) {
        total += paddedChunkBytes(chunk->getSize());
    }
    return total;
}

// Reading: each format's sample to float.
template <std::int32_t FORMAT>
float decodeSample(const std::uint8_t* bytes) noexcept
{
    if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_UINT8) {
        // Eight-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives
        // 127/128.
        return static_cast<float>(static_cast<int>(bytes[0]) - 128) * (1.0f / 128.0f);
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT16) {
        return static_cast<float>(load<std::int16_t>(bytes)) * (1.0f / 32768.0f);
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT24) {
        // The three bytes go to the top of the word so that the shift back down extends the sign:
        // FF FF FF becomes 0xFFFFFF00 and then -1.
        const std::uint32_t packed = std::uint32_t{bytes[0]} << 8 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 24;
        return static_cast<float>(static_cast<std::int32_t>(packed) >> 8) * (1.0f / 8388608.0f);
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT32) {
        return static_cast<float>(load<std::int32_t>(bytes)) * (1.0f / 2147483648.0f);
    } else {
        // Float samples pass unscaled and unclamped.
        return load<float>(bytes);
    }
}

template <std::int32_t FORMAT>
void decodeChannels(const std::uint8_t* bytes, std::uint32_t frameSize, std::uint32_t channels,
                    SampleData& buffer, std::uint32_t frames) noexcept
{
    // PCM formats are numbered by parseFormatChunk() as bits / 8 - 1, so 0, 1 and 2 take one, two
    // and three bytes, and the remaining formats four.
    constexpr std::uint32_t SAMPLE_BYTES = FORMAT == 0 ? 1 : FORMAT == 1 ? 2 : FORMAT == 2 ? 3 : 4;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const std::uint8_t* source = bytes + channel * SAMPLE_BYTES;
        float* destination = buffer.getChannel(channel);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // Steps by the file's frame size, which may exceed the packed samples. For 16-bit
            // stereo with an alignment of 6, channel 1 is read at bytes 2, 8 and 14.
            destination[frame] = decodeSample<FORMAT>(source + std::size_t{frame} * frameSize);
        }
    }
}

// Writing: float to each format's sample, rounding half away from zero and clamping to the format's range.
// A NaN becomes 0 rather than an undefined conversion.
float roundClamped(float value, float low, float high) noexcept
{
    // The limits are tested before rounding, which also catches infinities. A NaN fails both tests
    // and is the only value unequal to itself. For 16 bits, 1.0 scales to 32,768 and is held at
    // 32,767, while 0.5 gives 16,384.
    if (value >= high) {
        return high;
    }
    if (value <= low) {
        return low;
    }
    return value == value ? std::round(value) : 0.0f;
}

template <std::int32_t FORMAT>
void encodeSample(float value, std::uint8_t* bytes) noexcept
{
    if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_UINT8) {
        // Clamped as a signed value first, then moved up by 128, the reverse of decodeSample().
        bytes[0] = static_cast<std::uint8_t>(static_cast<int>(roundClamped(128.0f * value, -128.0f, 127.0f)) + 128);
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT16) {
        store(bytes, static_cast<std::int16_t>(roundClamped(32768.0f * value, -32768.0f, 32767.0f)));
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT24) {
        const auto sample = static_cast<std::int32_t>(roundClamped(8388608.0f * value, -8388608.0f, 8388607.0f));
        // The low three bytes go out lowest first. The sign survives in the top bit of the third,
        // from which decodeSample() restores it.
        bytes[0] = static_cast<std::uint8_t>(sample);
        bytes[1] = static_cast<std::uint8_t>(sample >> 8);
        bytes[2] = static_cast<std::uint8_t>(sample >> 16);
    } else if constexpr (FORMAT == WaveSampleFile::SAMPLE_FORMAT_INT32) {
        // Done in double because float cannot represent 2,147,483,647; the limit would round up to
        // 2,147,483,648, which does not fit the integer.
        const double scaled = 2147483648.0 * static_cast<double>(value);
        std::int32_t sample = 0;
        if (scaled >= 2147483648.0) {
            sample = 2147483647;
        } else if (scaled <= -2147483648.0) {
            sample = -2147483647 - 1;
        } else if (scaled == scaled) {
            sample = static_cast<std::int32_t>(std::round(scaled));
        }
        store(bytes, sample);
    } else {
        // Stored as given, so values beyond 1.0 and NaN reach the file unchanged.
        store(bytes, value);
    }
}

/// source(frame, channel) gives the float of one sample.
template <std::int32_t FORMAT, typename Source>
void encodeFrames(const Source& source, std::uint32_t first, std::uint32_t count, std::uint32_t channels,
                  std::uint8_t* bytes) noexcept
{
    constexpr std::uint32_t SAMPLE_BYTES = FORMAT == 0 ? 1 : FORMAT == 1 ? 2 : FORMAT == 2 ? 3 : 4;
    // first counts in the source only, while bytes points to the start of the batch. Samples are
    // written interleaved without padding, so the buffer needs count * channels * SAMPLE_BYTES
    // bytes.
    for (std::uint32_t frame = first; frame < first + count; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            encodeSample<FORMAT>(source(frame, channel), bytes);
            bytes += SAMPLE_BYTES;
        }
    }
}

template <typename Source>
void encodeFrames(std::int32_t format, const Source& source, std::uint32_t first, std::uint32_t count,
                  std::uint32_t channels, std::uint8_t* bytes) noexcept
{
    // The format is chosen once per batch, which keeps the choice out of the loop over samples.
    // Formats without a sample size are refused by checkWritableFormat() before a file is opened
    // for writing.
    switch (format) {
    case WaveSampleFile::SAMPLE_FORMAT_UINT8:
        return encodeFrames<WaveSampleFile::SAMPLE_FORMAT_UINT8>(source, first, count, channels, bytes);
    case WaveSampleFile::SAMPLE_FORMAT_INT16:
        return encodeFrames<WaveSampleFile::SAMPLE_FORMAT_INT16>(source, first, count, channels, bytes);
    case WaveSampleFile::SAMPLE_FORMAT_INT24:
        return encodeFrames<WaveSampleFile::SAMPLE_FORMAT_INT24>(source, first, count, channels, bytes);
    case WaveSampleFile::SAMPLE_FORMAT_INT32:
        return encodeFrames<WaveSampleFile::SAMPLE_FORMAT_INT32>(source, first, count, channels, bytes);
    default:
        return encodeFrames<WaveSampleFile::SAMPLE_FORMAT_FLOAT32>(source, first, count, channels, bytes);
    }
}

} // namespace

/// What the chunk scan has learnt so far, and the window through which it reads the file: a file of many small
/// chunks costs one system call per window rather than two per chunk. Positions are relative to the base offset.
struct WaveSampleFile::ScanState {
    ScanState(RiffFile& riffFile, std::int64_t size)
        : file(riffFile),
          fileSize(size),
          end(static_cast<std::uint64_t>(std::max<std::int64_t>(size - riffFile.getBaseOffset(), 0)))
    {
    }

    /// count bytes at position; base::core::EOSException when the file ends first.
    void read(std::uint64_t position, void* destination, std::size_t count)
    {
        // position is compared first so that the subtraction cannot wrap below zero.
        if (position > end || count > end - position) {
            throw base::core::EOSException();
        }
        // An empty payload has no buffer to copy into.
        if (count == 0) {
            return;
        }
        // The window starts with length 0, so the first read that asks for bytes always fills it.
        // A request larger than the window goes straight to the destination and leaves the window
        // as it was.
        if (position < windowStart || position + count > windowStart + windowLength) {
            if (count > sizeof window) {
                file.seek(static_cast<std::int64_t>(position), File::SEEK_FROM_BASE);
                file.read(destination, count);
                return;
            }
            // Cut at the end of the file. The checks above ensure that the shortened window still
            // holds count bytes.
            windowLength = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, end - position));
            file.seek(static_cast<std::int64_t>(position), File::SEEK_FROM_BASE);
            file.read(window, windowLength);
            windowStart = position;
        }
        std::memcpy(destination, window + (position - windowStart), count);
    }

    RiffFile& file;
    /// The physical size of the file, which bounds every size read from it.
    const std::int64_t fileSize;
    /// The end of the file.
    const std::uint64_t end;
    std::uint8_t window[SCAN_WINDOW_BYTES];
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;

    // Set when the header id is one of the 64-bit forms, in which case the sizes come from the
    // ds64 chunk instead of the 32-bit fields.
    bool rf64 = false;
    /// The end of the RIFF data: where the scan stops.
    std::uint64_t limit = 0;
    /// Where the next chunk header is.
    std::uint64_t position = 12;
    // Has to be true before the data chunk, since frames cannot be counted without a frame size.
    bool formatValid = false;
    bool dataSeen = false;
    /// The frames that the data chunk claims, before the file's length has had its say.
    std::uint64_t declaredFrames = 0;
    // Both stay 0 if no ds64 chunk precedes the data. A 64-bit file that is not a recording then
    // has no frames.
    std::uint64_t ds64DataSize = 0;
    std::uint64_t ds64SampleCount = 0;
    // These two enforce the limits on raw chunks over the leading and trailing lists together.
    std::size_t keptChunks = 0;
    std::uint64_t keptBytes = 0;
    // Separates a file that must be rejected from a scan that merely ended; readChunk() returns
    // false for both.
    bool refused = false;
};

std::uint32_t WaveSampleFile::bytesPerSample(std::int32_t sampleFormat) noexcept
{
    // The 0 for an unknown format is what checkWritableFormat() and decodeFrames() test for.
    switch (sampleFormat) {
    case SAMPLE_FORMAT_UINT8:
        return 1;
    case SAMPLE_FORMAT_INT16:
        return 2;
    case SAMPLE_FORMAT_INT24:
        return 3;
    case SAMPLE_FORMAT_INT32:
    case SAMPLE_FORMAT_FLOAT32:
        return 4;
    default:
        return 0;
    }
}

WaveSampleFile::WaveSampleFile()
{
    mWarpMarkers.reserve(10);
}

WaveSampleFile::~WaveSampleFile() = default;

void WaveSampleFile::open(const base::core::String& path, std::int64_t baseOffset, std::int32_t mode)
{
    // The test relies on MODE_UPDATE being the lowest and MODE_WRITE the highest of the modes.
    if (mode < MODE_UPDATE || mode > MODE_WRITE) {
        throw base::core::IOException("Invalid File mode");
    }
    // baseOffset has no effect in write mode.
    if (mode == MODE_WRITE) {
        openForWriting(path);
    } else {
        openForReading(path, baseOffset, mode);
    }
}

void WaveSampleFile::openForWriting(const base::core::String& path)
{
    // Checked before the file is touched, so an unusable format neither creates nor truncates
    // anything.
    checkWritableFormat();
    mRiffFile.open(path, File::MODE_CREATE);
    startWriting();
}

void WaveSampleFile::createInDirectory(int directory, const base::core::String& name)
{
    checkWritableFormat();
    mRiffFile.createExclusive(directory, name);
    startWriting();
}

void WaveSampleFile::checkWritableFormat() const
{
    if (bytesPerSample(mFormat.sampleFormat) == 0 || mFormat.channelCount == 0 ||
        mFormat.channelCount > SampleData::MAX_CHANNELS) {
        throw base::core::IOException("Invalid wav File format");
    }
}

void WaveSampleFile::startWriting()
{
    mOpenMode = MODE_WRITE;
    mOpen = true;
    // Written frames are packed, unlike frames read from a file whose block alignment may be
    // larger.
    mFrameSize = frameBytes();
    // The header gets a recording id until close(). If the process dies before that,
    // openForReading() recognises the take as unfinished and works out its length from the file.
    mDataOffset = writeHeader(false);
}

void WaveSampleFile::openForReading(const base::core::String& path, std::int64_t baseOffset, std::int32_t mode)
{
    // Set before the scan because ScanState measures the end of the file from it.
    mRiffFile.setBaseOffset(baseOffset);
    mRiffFile.open(path, mode == MODE_UPDATE ? File::MODE_READ_WRITE : File::MODE_READ);
    ScanState state(mRiffFile, mRiffFile.getSize());
    std::uint8_t header[12];
    mRiffFile.seek(0, File::SEEK_FROM_BASE);
    mRiffFile.read(header, sizeof header);
    const ChunkId id = loadId(header);
    if (id != RIFF_ID && id != RF64_ID && id != RREC_ID && id != RR64_ID) {
        throw base::core::IOException(HEADER_ERROR);
    }
    mRecording = id == RREC_ID || id == RR64_ID;
    state.rf64 = id == RF64_ID || id == RR64_ID;
    // The size field leaves out the id and itself: a field of 36 puts the end at 44. For the
    // 64-bit forms this limit only has to last until the ds64 chunk replaces it.
    state.limit = std::uint64_t{load<std::uint32_t>(header + 4)} + 8;
    scanChunks(state);
    if (!state.formatValid) {
        throw base::core::IOException(HEADER_ERROR);
    }
    // A file with a format but no data chunk still opens; the frame count is then left alone. With
    // data, 1,000 declared frames in a file that holds 400 give 400.
    if (state.dataSeen) {
        // Sizes in the header may be stale (a recording whose header was last written early) or false; the file
        // itself says how many whole frames are there.
        mFormat.frameCount = static_cast<std::int64_t>(
            std::min(state.declaredFrames, static_cast<std::uint64_t>(framesPresent(state.fileSize))));
    }
    // The limit can be as high as UINT64_MAX, which the cast would turn negative.
    mRiffFile.setSize(static_cast<std::int64_t>(std::min<std::uint64_t>(state.limit, INT64_MAX)));
    mOpen = true;
    mOpenMode = mode;
}

void WaveSampleFile::scanChunks(ScanState& state)
{
    for (;;) {
        bool more = false;
        // A file that ends early, cannot be read further or holds a chunk too big for memory keeps what was
        // read up to there.
        try {
            more = readChunk(state);
        } catch (const base::core::IOException&) {
            more = false;
        } catch (const std::bad_alloc&) {
            more = false;
        }
        // Tested after the handlers and before the normal end, so a refusal always rejects the
        // file, whereas a plain end keeps the chunks read so far.
        if (state.refused) {
            throw base::core::IOException(HEADER_ERROR);
        }
        if (!more) {
            return;
        }
    }
}

bool WaveSampleFile::readChunk(ScanState& state)
{
    // Returns true to go on with the next chunk. False ends the scan, and together with refused it
    // rejects the file.
    if (state.position >= state.limit) {
        return false;
    }
    std::uint8_t header[CHUNK_HEADER_BYTES];
    state.read(state.position, header, sizeof header);
    if (!isChunkId(header)) {
        return false;
    }
    const ChunkId id = loadId(header);
    const std::uint32_t size = load<std::uint32_t>(header + 4);
    const std::uint64_t payload = state.position + CHUNK_HEADER_BYTES;
    // Widened before the pad is added: an odd size of 0xFFFFFFFF would wrap to 0 in 32 bits, and
    // the scan would carry on inside the payload.
    const std::uint64_t paddedSize = std::uint64_t{size} + (size & 1);
    // Moved on before the chunk is handled, so a chunk that is skipped needs no further step.
    // readDataChunk() sets it anew, because the real size may stand in the ds64 chunk.
    state.position = payload + paddedSize;
    if (id == FMT_ID) {
        // The frames were counted with the format before the data; one after it must not change their size.
        if (state.dataSeen) {
            return true;
        }
        state.formatValid = readFormatChunk(state, payload, paddedSize);
        state.refused = !state.formatValid;
        return state.formatValid;
    }
    if (id == DS64_ID) {
        readDs64Chunk(state, payload, paddedSize);
        return true;
    }
    if (id == DATA_ID) {
        return readDataChunk(state, payload, size);
    }
    readRawChunk(state, id, payload, size);
    return true;
}

bool WaveSampleFile::readFormatChunk(ScanState& state, std::uint64_t payload, std::uint64_t paddedSize)
{
    // Cleared first so that fields a short chunk lacks read as zero. An extensible tag in a
    // 16-byte chunk is thus refused, as its sub-format does not match.
    std::memset(mFormatChunk, 0, sizeof mFormatChunk);
    state.read(payload, mFormatChunk,
               static_cast<std::size_t>(std::min<std::uint64_t>(paddedSize, FORMAT_CHUNK_BYTES)));
    return parseFormatChunk();
}

void WaveSampleFile::readDs64Chunk(ScanState& state, std::uint64_t payload, std::uint64_t paddedSize)
{
    // Zeroed for the same reason: fields beyond a short chunk count as 0.
    std::uint8_t bytes[DS64_BYTES] = {};
    state.read(payload, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(paddedSize, DS64_BYTES)));
    // Noted for any header id, but readDataChunk() uses them only for the 64-bit forms.
    state.ds64DataSize = load<std::uint64_t>(bytes + 8);
    state.ds64SampleCount = load<std::uint64_t>(bytes + 16);
    if (state.rf64) {
        // The 32-bit size field of an RF64 header is a placeholder; without this the chunks after 4 GiB of
        // data (the warp markers of a long recording) would never be reached.
        const std::uint64_t riffSize = load<std::uint64_t>(bytes);
        // Held at the maximum instead of wrapping to a small limit that would stop the scan too
        // early.
        state.limit = riffSize > UINT64_MAX - 8 ? UINT64_MAX : riffSize + 8;
    }
}

bool WaveSampleFile::readDataChunk(ScanState& state, std::uint64_t payload, std::uint32_t size)
{
    // Data ahead of a valid format cannot be divided into frames.
    if (!state.formatValid) {
        state.refused = true;
        return false;
    }
    mDataOffset = static_cast<std::int64_t>(payload);
    state.dataSeen = true;
    const std::uint64_t dataBytes = state.rf64 ? state.ds64DataSize : size;
    // Division drops a partial last frame: 1,000 bytes at 6 bytes per frame are 166 frames.
    // mFrameSize is not zero here, because parseFormatChunk() accepts only formats with at least
    // one channel and a known sample size.
    state.declaredFrames = state.rf64 ? state.ds64SampleCount : size / mFrameSize;
    std::uint64_t skip = 0;
    // A size that wraps around would send the scan back into the samples.
    if (__builtin_add_overflow(dataBytes, dataBytes & 1, &skip) ||
        __builtin_add_overflow(payload, skip, &state.position)) {
        state.refused = true;
        return false;
    }
    if (mRecording) {
        return recoverRecordedData(state, dataBytes);
    }
    return true;
}

bool WaveSampleFile::recoverRecordedData(ScanState& state, std::uint64_t declaredBytes)
{
    // The header was last written at a flush, if ever, so the take runs on to the end of the file, unless the
    // recorder got as far as its trailing chunks: then whole chunks follow the last frame up to the end.
    state.declaredFrames = UINT64_MAX;
    const std::uint64_t dataStart = static_cast<std::uint64_t>(mDataOffset);
    // Without a usable size there is no known place from which to search. The scan ends, and
    // openForReading() lowers the huge frame count to the whole frames present. The inner minimum
    // keeps the subtraction from wrapping when the data would start beyond the end.
    if (declaredBytes == 0 || declaredBytes > state.end - std::min(state.end, dataStart)) {
        return false;
    }
    // The later of the declared end and 1 MiB before the end of the file. With data at 80, 4,000
    // declared bytes and an end at 10,000,000, the search starts at 8,951,424. The check above
    // keeps it from passing the end.
    const std::uint64_t searchStart =
        std::max(dataStart + declaredBytes, state.end - std::min(state.end, TRAILING_SEARCH_BYTES));
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(state.end - searchStart));
    state.read(searchStart, tail.data(), tail.size());
    ChunkChains chains(std::move(tail));
    // Begins with the first frame boundary at or after searchStart. In that example with 6-byte
    // frames it is frame 1,491,891, at 8,951,426.
    for (std::uint64_t frames = (searchStart - dataStart + mFrameSize - 1) / mFrameSize;; ++frames) {
        const std::uint64_t bytes = frames * mFrameSize;
        // Chunks start at even distances from the data, so an odd number of sample bytes is
        // followed by one pad byte.
        const std::uint64_t chunks = dataStart + bytes + (bytes & 1);
        // No chain of chunks was found: the rest of the file counts as samples, and declaredFrames
        // keeps its maximum.
        if (chunks >= state.end) {
            return false;
        }
        // The earliest frame boundary from which whole chunks fill the file to its end is taken as
        // the end of the samples.
        if (chains.reachEnd(static_cast<std::size_t>(chunks - searchStart))) {
            state.declaredFrames = frames;
            // Sends the scan on to the recovered chunks. The limit has to move as well, because
            // the RIFF size in an unfinished header may end before them.
            state.position = chunks;
            state.limit = state.end;
            return true;
        }
    }
}

void WaveSampleFile::readRawChunk(ScanState& state, const ChunkId& id, std::uint64_t payload, std::uint32_t size)
{
    // A chunk over the limits is passed over without an error, and the scan goes on behind it.
    // keptBytes never exceeds its maximum, so the subtraction cannot wrap.
    if (state.keptChunks == MAX_KEPT_CHUNKS || size > MAX_KEPT_CHUNK_BYTES - state.keptBytes) {
        return;
    }
    // Checked before allocating, so a false size costs no memory. scanChunks() takes the exception
    // as the end of the file.
    if (size > state.end - std::min(state.end, payload)) {
        throw base::core::EOSException();
    }
    auto chunk = std::make_unique<WaveRawChunk>(id, size);
    state.read(payload, chunk->data(), size);
    // Counted only after the payload has been read in full.
    ++state.keptChunks;
    state.keptBytes += size;
    (state.dataSeen ? mTrailingChunks : mLeadingChunks).push_back(std::move(chunk));
}

std::int64_t WaveSampleFile::framesPresent(std::int64_t fileSize) const noexcept
{
    // fileSize counts from the start of the physical file and mDataOffset from the base offset,
    // hence both are taken off. A 1,000-byte file with base 0, data at 44 and 6-byte frames holds
    // 956 / 6 = 159 frames.
    const std::int64_t bytes = fileSize - mRiffFile.getBaseOffset() - mDataOffset;
    return bytes > 0 ? bytes / mFrameSize : 0;
}

bool WaveSampleFile::parseFormatChunk()
{
    const auto tag = load<std::uint16_t>(mFormatChunk);
    const auto channels = load<std::uint16_t>(mFormatChunk + 2);
    const auto sampleRate = load<std::uint32_t>(mFormatChunk + 4);
    const auto blockAlignment = load<std::uint16_t>(mFormatChunk + 12);
    const auto bits = load<std::uint16_t>(mFormatChunk + 14);
    std::uint16_t kind = tag;
    if (tag == FORMAT_TAG_EXTENSIBLE) {
        // In the extensible form the tag proper is in the first two bytes of the sub-format
        // identifier, and the other 14 must match the standard tail.
        kind = load<std::uint16_t>(mFormatChunk + 24);
        if (std::memcmp(mFormatChunk + 26, SUB_FORMAT_TAIL, sizeof SUB_FORMAT_TAIL) != 0 ||
            (kind != FORMAT_TAG_PCM && kind != FORMAT_TAG_FLOAT)) {
            return false;
        }
    }
    std::int32_t sampleFormat = SAMPLE_FORMAT_NONE;
    if (kind == FORMAT_TAG_FLOAT && bits == 32) {
        sampleFormat = SAMPLE_FORMAT_FLOAT32;
    } else if (kind == FORMAT_TAG_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        // Maps 8, 16, 24 and 32 bits to 0, 1, 2 and 3, the numbering on which decodeChannels() and
        // encodeFrames() base their sample sizes.
        sampleFormat = bits / 8 - 1;
    }
    // No channels or more than a sample block holds would mean a zero frame size or writes beyond the block; a
    // stream plays at the file's rate and steps by its inverse.
    if (sampleFormat == SAMPLE_FORMAT_NONE || channels == 0 || channels > SampleData::MAX_CHANNELS ||
        blockAlignment > MAX_FRAME_SIZE || sampleRate == 0) {
        return false;
    }
    // Assigned only after all checks, so a refused chunk leaves the format as it was.
    mFormat.sampleFormat = sampleFormat;
    mFormat.channelCount = channels;
    mFormat.sampleRate = sampleRate;
    // A larger alignment is kept as the distance between frames, a smaller one is raised to the
    // packed size. For 24-bit stereo, 8 stays 8 and 4 becomes 6.
    mFrameSize = std::max<std::uint32_t>(blockAlignment, channels * bytesPerSample(sampleFormat));
    return true;
}

void WaveSampleFile::close()
{
    const bool finishing = mOpen && mOpenMode == MODE_WRITE;
    // Cleared before finishing, so another close() after a failure does not append the trailing
    // chunks a second time.
    mOpen = false;
    // A failure while finishing leaves the descriptor to the destructor or the next close.
    if (finishing) {
        // The trailing chunks go first because this call may add the warp markers to the list
        // whose size the header counts. The final id also tells a polling reader that the file is
        // complete, so it has to be written last.
        writeTrailingChunks();
        writeHeader(true);
    }
    mRiffFile.close();
}

void WaveSampleFile::flush()
{
    if (mOpen && mOpenMode == MODE_WRITE) {
        // Brings the sizes up to date but keeps the recording id. The file position is left behind
        // the header, which does no harm because appendBytes() seeks before each write.
        writeHeader(false);
    }
}

std::pair<std::int64_t, std::int64_t> WaveSampleFile::getByteRange(std::int64_t start,
                                                                   std::int64_t end) const noexcept
{
    // Relative to the base offset and not checked against the file. With data at 80 and 6-byte
    // frames, frames 10 to 20 are bytes 140 to 200.
    return {mDataOffset + start * mFrameSize, mDataOffset + end * mFrameSize};
}

bool WaveSampleFile::decodeFrames(const std::uint8_t* bytes, SampleData& buffer, std::uint32_t frames) const
{
    BASE_ASSERT(buffer.getChannels() >= mFormat.channelCount && buffer.getFrames() >= frames,
                "the buffer is smaller than the frames to decode");
    const std::uint32_t channels = mFormat.channelCount;
    // Nothing is decoded, so bytes may be null, as it can be for an empty buffer. The result still
    // says whether the format is known.
    if (frames == 0) {
        return bytesPerSample(mFormat.sampleFormat) != 0;
    }
    switch (mFormat.sampleFormat) {
    case SAMPLE_FORMAT_UINT8:
        decodeChannels<SAMPLE_FORMAT_UINT8>(bytes, mFrameSize, channels, buffer, frames);
        return true;
    case SAMPLE_FORMAT_INT16:
        decodeChannels<SAMPLE_FORMAT_INT16>(bytes, mFrameSize, channels, buffer, frames);
        return true;
    case SAMPLE_FORMAT_INT24:
        decodeChannels<SAMPLE_FORMAT_INT24>(bytes, mFrameSize, channels, buffer, frames);
        return true;
    case SAMPLE_FORMAT_INT32:
        decodeChannels<SAMPLE_FORMAT_INT32>(bytes, mFrameSize, channels, buffer, frames);
        return true;
    case SAMPLE_FORMAT_FLOAT32:
        decodeChannels<SAMPLE_FORMAT_FLOAT32>(bytes, mFrameSize, channels, buffer, frames);
        return true;
    default:
        // The buffer is left untouched, so the caller decides what an unknown format reads as.
        return false;
    }
}

void WaveSampleFile::setFormat(const SampleFileFormat& format)
{
    mFormat.sampleFormat = format.sampleFormat;
    mFormat.channelCount = format.channelCount;
    mFormat.sampleRate = format.sampleRate;
    // The count in the given format is ignored: it starts at 0 and grows with the frames that
    // reach the file. mFrameSize follows only when writing starts.
    mFormat.frameCount = 0;
}

std::uint64_t WaveSampleFile::dataBytes() const noexcept
{
    // Widened before multiplying, as long recordings pass 4 GiB.
    return std::uint64_t{frameBytes()} * static_cast<std::uint64_t>(mFormat.frameCount);
}

std::uint32_t WaveSampleFile::frameBytes() const noexcept
{
    // The packed size used for writing. When reading, mFrameSize holds the file's own distance
    // between frames, which may be larger.
    return mFormat.channelCount * bytesPerSample(mFormat.sampleFormat);
}

std::int64_t WaveSampleFile::dataEnd() const noexcept
{
    return mDataOffset + static_cast<std::int64_t>(dataBytes());
}

void WaveSampleFile::checkWriteMode() const
{
    if (!mOpen || mOpenMode != MODE_WRITE) {
        throw base::core::IOException("Wave file not opened in write mode");
    }
}

void WaveSampleFile::writeBuffer(const SampleData& buffer, std::uint32_t frames)
{
    // The lambda hides the layout from writeConverted(): here each channel has an array of its
    // own, while writeFrames() takes interleaved samples.
    writeConverted([&buffer](std::uint32_t frame, std::uint32_t channel) { return buffer.getChannel(channel)[frame]; },
                   frames);
}

void WaveSampleFile::writeFrames(const float* samples, std::uint32_t frames)
{
    const std::uint32_t channels = mFormat.channelCount;
    // In stereo, channel 1 of frame 3 is sample 3 * 2 + 1 = 7.
    writeConverted([samples, channels](std::uint32_t frame,
                                       std::uint32_t channel) { return samples[std::size_t{frame} * channels + channel]; },
                   frames);
}

template <typename Source>
void WaveSampleFile::writeConverted(const Source& source, std::uint32_t frames)
{
    checkWriteMode();
    const std::uint32_t bytes = frameBytes();
    // Sized for the largest batch: 10,000 frames go out as 4,096, 4,096 and 1,808 from one buffer.
    // The frame count rises after each batch, so batches written before a failure stay counted.
    std::vector<std::uint8_t> buffer(std::size_t{std::min(frames, WRITE_BATCH_FRAMES)} * bytes);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(frames - done, WRITE_BATCH_FRAMES);
        encodeFrames(mFormat.sampleFormat, source, done, count, mFormat.channelCount, buffer.data());
        appendBytes(buffer.data(), std::size_t{count} * bytes, count);
        done += count;
    }
}

void WaveSampleFile::writeSilence(std::int64_t frames)
{
    checkWriteMode();
    if (frames <= 0) {
        return;
    }
    // An absolute position, as needed for the comparison with the physical end and for
    // setLength(); dataEnd() alone is relative to the base offset.
    const std::int64_t end = mRiffFile.getBaseOffset() + dataEnd();
    std::int64_t length = 0;
    // length first takes the bytes to add and then the new absolute length of the file. Both steps
    // are checked before anything changes.
    if (__builtin_mul_overflow(frames, std::int64_t{frameBytes()}, &length) ||
        __builtin_add_overflow(length, end, &length)) {
        throw base::core::IOException("Wave file too large");
    }
    // With no bytes after the samples, one change of length covers any number of frames. Otherwise
    // the bytes that follow have to be overwritten batch by batch.
    if (end >= mRiffFile.seek(0, File::SEEK_FROM_END)) {
        mRiffFile.setLength(length);
        mFormat.frameCount += frames;
        return;
    }
    const std::vector<std::uint8_t> zeros(std::size_t{WRITE_BATCH_FRAMES} * frameBytes());
    while (frames > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, WRITE_BATCH_FRAMES));
        appendBytes(zeros.data(), std::size_t{count} * frameBytes(), count);
        frames -= count;
    }
}

void WaveSampleFile::appendBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t frames)
{
    // The place to write is computed from the frame count each time, because flush() and
    // writeHeader() move the file position.
    const std::int64_t end = dataEnd();
    mRiffFile.seek(end, File::SEEK_FROM_BASE);
    try {
        mRiffFile.write(bytes, count);
    } catch (const base::core::IOException&) {
        // Drop the part of the frames that did reach the disk, so the file ends with the frames counted; when
        // even that fails, the write's own error is the one to report.
        try {
            // setLength() takes an absolute length, whereas the seek above is relative to the
            // base, so the base offset is added here.
            mRiffFile.setLength(mRiffFile.getBaseOffset() + end);
        } catch (const base::core::IOException&) {
        }
        throw;
    }
    // Reached only after a complete write, so dataEnd() keeps pointing at the end of the frames
    // that count.
    mFormat.frameCount += frames;
}

std::int64_t WaveSampleFile::writeHeader(bool final)
{
    const std::uint64_t leading = chunkListBytes(mLeadingChunks);
    const std::uint64_t data = dataBytes();
    // The size of the whole file with padding. It decides between the 32-bit and 64-bit forms, so
    // the trailing chunks must be in their list before the final call.
    const std::uint64_t total = HEADER_BYTES + leading + data + (data & 1) + chunkListBytes(mTrailingChunks);
    const bool rf64 = needsRf64(total);
    const std::uint32_t alignment = frameBytes();

    std::uint8_t header[FIXED_HEADER_BYTES] = {};
    // The id carries two facts: whether the file is finished and whether its sizes are in the ds64
    // chunk. refreshRecordingHeader() waits for one of the two finished ids.
    storeId(header, final ? (rf64 ? RF64_ID : RIFF_ID) : (rf64 ? RR64_ID : RREC_ID));
    store(header + 4, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total - 8));
    storeId(header + 8, WAVE_ID);
    // The JUNK chunk reserves exactly the room of a ds64 chunk. A recording that outgrows 32 bits
    // can thus change form at a later header write without moving its samples.
    storeId(header + 12, rf64 ? DS64_ID : JUNK_ID);
    store(header + 16, static_cast<std::uint32_t>(DS64_BYTES));
    if (rf64) {
        // The payload starts at 12 + 8 = 20, which puts the frame count at 36, where
        // refreshRecordingHeader() reads it.
        store(header + 20, total - 8);
        store(header + 28, data);
        store(header + 36, static_cast<std::uint64_t>(mFormat.frameCount));
    }
    storeId(header + 48, FMT_ID);
    store(header + 52, std::uint32_t{16});
    store(header + 56, mFormat.sampleFormat == SAMPLE_FORMAT_FLOAT32 ? FORMAT_TAG_FLOAT : FORMAT_TAG_PCM);
    store(header + 58, static_cast<std::uint16_t>(mFormat.channelCount));
    store(header + 60, mFormat.sampleRate);
    // Bytes per second: 44,100 Hz with 6-byte frames gives 264,600.
    store(header + 64, mFormat.sampleRate * alignment);
    store(header + 68, static_cast<std::uint16_t>(alignment));
    store(header + 70, static_cast<std::uint16_t>(8 * bytesPerSample(mFormat.sampleFormat)));
    mRiffFile.seek(0, File::SEEK_FROM_BASE);
    mRiffFile.write(header, sizeof header);
    // Rewritten with each header, so their total size must not change once samples follow them.
    for (const auto& chunk : mLeadingChunks) {
        writeChunk(*chunk);
    }
    std::uint8_t dataHeader[CHUNK_HEADER_BYTES];
    storeId(dataHeader, DATA_ID);
    // These four bytes lie directly before the samples, and refreshRecordingHeader() finds them at
    // mDataOffset - 4.
    store(dataHeader + 4, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data));
    mRiffFile.write(dataHeader, sizeof dataHeader);
    return static_cast<std::int64_t>(HEADER_BYTES + leading);
}

void WaveSampleFile::writeTrailingChunks()
{
    const std::uint64_t data = dataBytes();
    mRiffFile.seek(mDataOffset + static_cast<std::int64_t>(data), File::SEEK_FROM_BASE);
    // The pad byte keeps the following chunks at an even distance. It is left out of the data size
    // but counted in the total.
    if (data & 1) {
        const std::uint8_t pad = 0;
        mRiffFile.write(&pad, 1);
    }
    // Fewer than two markers are not written. The list is cleared once its chunk exists, so the
    // markers cannot be added again.
    if (mWarpMarkers.size() >= 2) {
        mTrailingChunks.push_back(std::make_unique<ZelkovaWarpMarkerChunk>(mWarpMarkers));
        mWarpMarkers.clear();
    }
    for (const auto& chunk : mTrailingChunks) {
        writeChunk(*chunk);
    }
}

void WaveSampleFile::writeChunk(const SampleFileMetaChunk& chunk)
{
    const std::uint64_t size = chunk.getSize();
    // Header, payload and padding go out in a single write. The vector starts zeroed, which
    // already provides the pad byte.
    std::vector<std::uint8_t> bytes(CHUNK_HEADER_BYTES + size + (size & 1));
    storeId(bytes.data(), chunk.getId());
    store(bytes.data() + 4, static_cast<std::uint32_t>(size));
    chunk.copyData(bytes.data() + CHUNK_HEADER_BYTES);
    mRiffFile.write(bytes.data(), bytes.size());
}

void WaveSampleFile::appendWarpMarker(WarpMarkerList& markers, double beats, double seconds)
{
    // Beats and seconds must both rise strictly; other markers are dropped. This also keeps the
    // divisor below from being zero.
    if (!markers.empty() && (beats <= markers.back().beats || seconds <= markers.back().seconds)) {
        return;
    }
    if (markers.size() >= 2) {
        const WarpMarker& before = markers[markers.size() - 2];
        const WarpMarker& last = markers.back();
        // The time the last marker would have on a straight line from the one before it to the new
        // one. After (0, 0) and (4, 2), a new (8, 4) gives 4 * 4 / 8 = 2, so the middle marker
        // adds nothing and goes. A new (8, 5) gives 2.5, and it stays.
        const double onLine =
            before.seconds + (seconds - before.seconds) * (last.beats - before.beats) / (beats - before.beats);
        // The marker may be off the line by up to 50 microseconds.
        if (std::fabs(last.seconds - onLine) <= 0.00005) {
            markers.pop_back();
        }
    }
    markers.push_back({beats, seconds});
}

void WaveSampleFile::refreshRecordingHeader()
{
    std::uint8_t header[12];
    mRiffFile.seek(0, File::SEEK_FROM_BASE);
    mRiffFile.read(header, sizeof header);
    mRiffFile.setSize(std::int64_t{load<std::uint32_t>(header + 4)} + 8);
    const ChunkId id = loadId(header);
    std::uint64_t frames = 0;
    if (id == RIFF_ID) {
        std::uint8_t size[4];
        // The size field of the data chunk; mDataOffset was found when the file was opened and has
        // not moved since.
        mRiffFile.seek(mDataOffset - 4, File::SEEK_FROM_BASE);
        mRiffFile.read(size, sizeof size);
        frames = load<std::uint32_t>(size) / mFrameSize;
    } else if (id == RF64_ID) {
        std::uint8_t count[8];
        // Relies on the ds64 chunk directly following the 12-byte RIFF header, as writeHeader()
        // places it: 12 + 8 + 16 = 36.
        mRiffFile.seek(36, File::SEEK_FROM_BASE);
        mRiffFile.read(count, sizeof count);
        frames = load<std::uint64_t>(count);
    } else {
        // Still a recording id: the flag and the frame count stay as they are, and the caller may
        // poll again.
        return;
    }
    // Cleared only after the count could be read. The chunk lists remain as they were found at
    // opening.
    mRecording = false;
    // The header's count is again limited to the whole frames that the file holds now.
    const std::int64_t present = framesPresent(mRiffFile.seek(0, File::SEEK_FROM_END));
    mFormat.frameCount = static_cast<std::int64_t>(std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(present)));
}

} // namespace engine

// engine/media/WaveSampleFile.h — reads and writes the system's audio files: RIFF/WAVE, switching to RF64 once
// the file passes 4 GiB. The header always has the same layout: a 28-byte "JUNK" chunk in a RIFF file stands
// where an RF64 file has its "ds64" chunk, followed by a 16-byte "fmt " chunk, the leading chunks and "data".
// While a recording is being written the header carries "RREC" (or "RR64") instead of "RIFF" ("RF64"), so a
// reader can tell an unfinished file. Warp markers travel in a "ZKBM" chunk after the data; other chunks are
// kept in file order as raw chunks, before or after the data.
//
// Files are outside input: the reader checks every size and count it takes from them, keeps a bounded number
// and size of raw chunks, never counts frames beyond the end of the file, and refuses a file without a usable
// format with "Could not read wav File header.". One thread uses an object at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/media/RiffFile.h"
#include "engine/media/SampleFileMetaChunk.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

class SampleData;

/// The format as the writer sets it; sampleFormat is one of WaveSampleFile's SAMPLE_FORMAT_ values.
struct SampleFileFormat {
    std::int64_t frameCount = 0;
    std::int32_t sampleFormat = 5;
    std::uint32_t channelCount = 0;
    std::uint32_t sampleRate = 0;
};

using SampleFileMetaChunkList = std::vector<std::unique_ptr<SampleFileMetaChunk>>;

class WaveSampleFile final : private base::core::NonCopyable {
public:
    static constexpr std::int32_t SAMPLE_FORMAT_UINT8 = 0;
    static constexpr std::int32_t SAMPLE_FORMAT_INT16 = 1;
    /// Packed in 3 bytes, least significant first.
    static constexpr std::int32_t SAMPLE_FORMAT_INT24 = 2;
    static constexpr std::int32_t SAMPLE_FORMAT_INT32 = 3;
    static constexpr std::int32_t SAMPLE_FORMAT_FLOAT32 = 4;
    /// No format set: a new object, or a file that was not read.
    static constexpr std::int32_t SAMPLE_FORMAT_NONE = 5;

    /// Opens the descriptor for reading and writing; nothing in the file is changed.
    static constexpr std::int32_t MODE_UPDATE = 0;
    static constexpr std::int32_t MODE_READ = 1;
    /// Reads like MODE_READ.
    static constexpr std::int32_t MODE_READ_ONLY = 2;
    static constexpr std::int32_t MODE_WRITE = 3;
    static constexpr std::int32_t MODE_CLOSED = 4;

    /// The fixed header with the "data" chunk header: the size of a file without chunks or samples.
    static constexpr std::uint64_t HEADER_BYTES = 80;
    /// The largest total size that the RIFF form can describe.
    static constexpr std::uint64_t RIFF_LIMIT = 0xFFFFFFFFu;

    /// 1, 2, 3, 4, 4 for the formats 0 to 4, and 0 for any other.
    static std::uint32_t bytesPerSample(std::int32_t sampleFormat) noexcept;
    /// Whether a file of this total size is written in the RF64 form.
    static bool needsRf64(std::uint64_t totalSize) noexcept { return totalSize > RIFF_LIMIT; }

    WaveSampleFile();
    /// Closes the descriptor without writing anything.
    ~WaveSampleFile();

    /// MODE_WRITE creates the file (truncating an existing one) and writes a provisional header; the format
    /// must have been set. The read modes read the header at baseOffset. base::core::IOException: "Invalid File
    /// mode", "Invalid wav File format", "Could not read wav File header." or a failure of the descriptor.
    void open(const base::core::String& path, std::int64_t baseOffset, std::int32_t mode);
    /// In MODE_WRITE writes the trailing chunks and the final header first; always closes the descriptor.
    void close();
    /// As open(name, 0, MODE_WRITE), but the file is made new inside the directory descriptor (see
    /// File::createExclusive).
    void createInDirectory(int directory, const base::core::String& name);
    /// In MODE_WRITE rewrites the provisional header with the counts so far; otherwise nothing.
    void flush();

    /// The bytes of frames [start, end) relative to the base offset.
    std::pair<std::int64_t, std::int64_t> getByteRange(std::int64_t start, std::int64_t end) const noexcept;
    /// Converts frames interleaved frames (getFrameSize() bytes apart) into channel arrays of buffer, which
    /// needs at least the file's channels and frames. false, with nothing written, when no format is known.
    bool decodeFrames(const std::uint8_t* bytes, SampleData& buffer, std::uint32_t frames) const;
    RiffFile& getRiffFile() noexcept { return mRiffFile; }

    /// Takes sample format, channel count and sample rate; the frame count starts at 0.
    void setFormat(const SampleFileFormat& format);
    /// Writers append at the end of the data. Only frames that reached the file are counted: after a failed
    /// write the file ends with the frames counted, and the exception passes on. They throw
    /// base::core::IOException "Wave file not opened in write mode" unless opened with MODE_WRITE.
    void writeBuffer(const SampleData& buffer, std::uint32_t frames);
    /// frames interleaved frames of channel-count floats.
    void writeFrames(const float* samples, std::uint32_t frames);
    /// Silence at the end of the file takes no disk space until it is overwritten.
    void writeSilence(std::int64_t frames);

    /// Writes the header at the base offset with final or provisional ids and returns the data offset.
    std::int64_t writeHeader(bool final);
    /// The pad byte after odd data, the "ZKBM" chunk when two or more markers are due, the trailing chunks.
    void writeTrailingChunks();

    void addWarpMarker(double beats, double seconds) { appendWarpMarker(mWarpMarkers, beats, seconds); }
    /// Appends (beats, seconds) unless it fails to increase both coordinates; drops the previous last marker
    /// when it lies on the line from the one before it to the new one.
    static void appendWarpMarker(WarpMarkerList& markers, double beats, double seconds);

    /// Interprets the stored "fmt " bytes; false for a format that this class cannot read.
    bool parseFormatChunk();

    /// Reads the header of a file opened while it was being recorded. Once the recorder has written the final
    /// header, takes its frame count and clears the recording flag; while it has not, changes nothing.
    void refreshRecordingHeader();

    bool isOpen() const noexcept { return mOpen; }
    std::int32_t getOpenMode() const noexcept { return mOpenMode; }
    const SampleFileFormat& getFormat() const noexcept { return mFormat; }
    std::int64_t getFrameCount() const noexcept { return mFormat.frameCount; }
    std::int32_t getSampleFormat() const noexcept { return mFormat.sampleFormat; }
    std::uint32_t getChannelCount() const noexcept { return mFormat.channelCount; }
    std::uint32_t getSampleRate() const noexcept { return mFormat.sampleRate; }
    std::int64_t getDataOffset() const noexcept { return mDataOffset; }
    std::uint32_t getFrameSize() const noexcept { return mFrameSize; }
    bool isRecording() const noexcept { return mRecording; }
    const WarpMarkerList& getWarpMarkers() const noexcept { return mWarpMarkers; }
    SampleFileMetaChunkList& getLeadingChunks() noexcept { return mLeadingChunks; }
    SampleFileMetaChunkList& getTrailingChunks() noexcept { return mTrailingChunks; }

private:
    struct ScanState;

    void openForWriting(const base::core::String& path);
    void checkWritableFormat() const;
    void startWriting();
    void openForReading(const base::core::String& path, std::int64_t baseOffset, std::int32_t mode);
    void scanChunks(ScanState& state);
    bool readChunk(ScanState& state);
    bool readFormatChunk(ScanState& state, std::uint64_t payload, std::uint64_t paddedSize);
    void readDs64Chunk(ScanState& state, std::uint64_t payload, std::uint64_t paddedSize);
    bool readDataChunk(ScanState& state, std::uint64_t payload, std::uint32_t size);
    /// For a file still headed as a recording: where its take ends, and whether chunks follow it.
    bool recoverRecordedData(ScanState& state, std::uint64_t declaredBytes);
    void readRawChunk(ScanState& state, const ChunkId& id, std::uint64_t payload, std::uint32_t size);
    std::int64_t framesPresent(std::int64_t fileSize) const noexcept;

    std::uint64_t dataBytes() const noexcept;
    std::uint32_t frameBytes() const noexcept;
    void checkWriteMode() const;
    std::int64_t dataEnd() const noexcept;
    template <typename Source>
    void writeConverted(const Source& source, std::uint32_t frames);
    void appendBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t frames);
    void writeChunk(const SampleFileMetaChunk& chunk);

    bool mOpen = false;
    SampleFileFormat mFormat;
    std::int32_t mOpenMode = MODE_CLOSED;
    std::int64_t mDataOffset = 0;
    std::uint32_t mFrameSize = 0;
    std::uint8_t mFormatChunk[40] = {};
    RiffFile mRiffFile;
    bool mRecording = false;
    WarpMarkerList mWarpMarkers;
    SampleFileMetaChunkList mLeadingChunks;
    SampleFileMetaChunkList mTrailingChunks;
};

} // namespace engine

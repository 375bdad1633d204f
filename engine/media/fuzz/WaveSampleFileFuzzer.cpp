// Feeds arbitrary bytes to the wave reader as a file: the header scan, the chunk lists, the warp-marker chunk and
// the sample decoding must refuse or read them without a crash, a hang or a huge allocation, and a file that
// opens must have a rate to play at and claim only frames that lie inside it.
#include "base/core/Exception.h"
#include "base/core/String.h"
#include "engine/media/SampleData.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

/// One in-memory file for all inputs, opened by path as the engine opens sample files.
int inputFile()
{
    static const int descriptor = memfd_create("wave-fuzz-input", 0);
    return descriptor;
}

/// A stream steps by the inverse of the rate, and reads every frame that the file claims.
void checkOpenedFile(const engine::WaveSampleFile& file, std::size_t size)
{
    const std::int64_t end = file.getByteRange(0, file.getFrameCount()).second;
    if (file.getSampleRate() == 0 || end > static_cast<std::int64_t>(size)) {
        std::abort();
    }
}

void readEverything(engine::WaveSampleFile& file, std::size_t size)
{
    checkOpenedFile(file, size);
    constexpr std::int64_t MAX_FRAMES = 4096;
    const auto frames = static_cast<std::uint32_t>(std::min(file.getFrameCount(), MAX_FRAMES));
    const auto [from, to] = file.getByteRange(0, frames);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    file.getRiffFile().seek(from, engine::File::SEEK_FROM_BASE);
    file.getRiffFile().read(bytes.data(), bytes.size());
    engine::SampleData buffer(frames, file.getChannelCount());
    file.decodeFrames(bytes.data(), buffer, frames);
    for (auto* chunks : {&file.getLeadingChunks(), &file.getTrailingChunks()}) {
        for (const auto& chunk : *chunks) {
            if (chunk->getId() == engine::ZelkovaWarpMarkerChunk::ID) {
                engine::ZelkovaWarpMarkerChunk::decode(*chunk);
            }
        }
    }
    if (file.isRecording()) {
        file.refreshRecordingHeader();
        checkOpenedFile(file, size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int descriptor = inputFile();
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    engine::WaveSampleFile file;
    try {
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_READ_ONLY);
        readEverything(file, size);
    } catch (const base::core::IOException&) {
    }
    return 0;
}

// engine/media/RiffFile.h — the file handle as a RIFF container uses it: the base offset is where the RIFF
// header starts inside the physical file, and the size is replaced by the end of the RIFF data once the header
// has been read. One thread at a time.
#pragma once

#include "engine/media/File.h"

namespace engine {

class RiffFile final : public File {};

} // namespace engine

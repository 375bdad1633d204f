// pluginhost/vst3/FileStreamWithCloseMethod.h — an IBStream over an open standard-library file, for preset files.
// The creator opens the file ("rb" or "wb") and hands it in with its path; close reports a failing close, and
// destruction closes a file that is still open, silently. Used by one thread at a time.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"

#include "base/core/String.h"

#include <cstdio>

namespace pluginhost {

class FileStreamWithCloseMethod final : public Vst3Object<Steinberg::IBStream> {
public:
    /// Takes ownership of `file` (which may be null: the stream then answers kResultFalse).
    FileStreamWithCloseMethod(std::FILE* file, const base::core::String& path) noexcept;

    /// Reads until numBytes arrived or a read yields nothing; numBytesRead follows the running total. kResultOk
    /// when all arrived (and for numBytes <= 0, which reads nothing), else kResultFalse.
    Steinberg::tresult read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    /// As read, with writing.
    Steinberg::tresult write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult tell(Steinberg::int64* pos) override;

    /// Closes and forgets the file; IOException "Could not close <path>: errno = <n>" when closing fails. A
    /// file is never closed twice.
    void close();

private:
    ~FileStreamWithCloseMethod() override;

    /// The checks that read and write share, then `transfer` repeated as transferAll does.
    template <typename Transfer>
    Steinberg::tresult transferFile(const void* buffer, Steinberg::int32 numBytes, Steinberg::int32* done,
                                    Transfer transfer);

    std::FILE* mFile;
    base::core::String mPath;
};

} // namespace pluginhost

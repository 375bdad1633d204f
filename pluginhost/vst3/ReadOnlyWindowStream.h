// pluginhost/vst3/ReadOnlyWindowStream.h — a read-only IBStream over a range of another stream, so that a plug-in
// handed one chunk of a preset file sees that chunk as a whole stream of its own: positions start at the range's
// first byte and reading stops at its last. Used by one thread at a time; it holds a reference to the source.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"

namespace pluginhost {

class ReadOnlyWindowStream final : public Vst3Object<Steinberg::IBStream> {
public:
    /// The size bytes of the source from offset on (both at least 0).
    ReadOnlyWindowStream(Steinberg::IBStream* source, Steinberg::int64 offset, Steinberg::int64 size) noexcept;

    /// Up to numBytes from the position, never past the range; numBytesRead gets the count. kResultOk unless
    /// the source fails.
    Steinberg::tresult read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    /// kNotImplemented: the range is read-only.
    Steinberg::tresult write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    /// Moves the position within the range (clamped to 0..size).
    Steinberg::tresult seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult tell(Steinberg::int64* pos) override;

private:
    ~ReadOnlyWindowStream() override;

    Steinberg::IBStream* mSource;
    Steinberg::int64 mOffset;
    Steinberg::int64 mSize;
    Steinberg::int64 mPosition = 0;
};

} // namespace pluginhost

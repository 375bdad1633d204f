/*
 * Loads a wavetable's samples from its file, turning failures into an error line, and releases the
 * derived data before the samples at the end.
 */
#include "engine/sampling/EngineWavetable.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <new>

namespace kst::core {

EngineWavetable::~EngineWavetable()
{
    for (auto& slot : mPlayback) {
        slot = nullptr;
    }
    mSpectral.clear();
    mData = nullptr;
}

void EngineWavetable::onRead()
{
    const base::core::String& path = getEngineWavetablePath();
    const auto report = [&path](const base::core::String& message) {
        base::core::System::getErrorStream()->println(base::core::String("Error loading wavetable ") + path + ": " +
                                                      message);
    };
    try {
        // The assignment happens only after read returns, so an exception leaves the earlier
        // samples in place.
        mData = WavetableData::read(path);
    } catch (const base::core::Exception& error) {
        report(error.getMessage());
    } catch (const std::bad_alloc&) {
        report("out of memory");
    }
}

} // namespace kst::core

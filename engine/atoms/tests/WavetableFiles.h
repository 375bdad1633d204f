// engine/atoms/tests/WavetableFiles.h — wavetable files that the wavetable atoms' tests write (the loader's float
// layout: 4 bytes not read, int32 cycle size, int16 frame count, int16 flags 0, the frames' samples) and the
// engine wavetables that read them.
#pragma once

#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/sampling/EngineWavetable.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kst::common_atoms::test {

/// samples holds the frames one after the other, cycleSize each.
inline void writeWavetableFile(const std::string& path, std::int32_t cycleSize, const std::vector<float>& samples)
{
    std::ofstream file(path, std::ios::binary);
    const std::int32_t header[2] = {0, cycleSize};
    const std::int16_t sizes[2] = {static_cast<std::int16_t>(samples.size() / static_cast<std::size_t>(cycleSize)), 0};
    file.write(reinterpret_cast<const char*>(header), sizeof(header));
    file.write(reinterpret_cast<const char*>(sizes), sizeof(sizes));
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

/// An engine wavetable that has read the file at path.
inline base::core::SmartPtr<core::EngineWavetable> readEngineWavetable(const std::string& path)
{
    auto wavetable = newObject<core::EngineWavetable>("kestrel_core.engine_wavetable");
    core::EngineWavetableClass::EngineWavetablePathAttributeDefinition::in(*wavetable->getClassDefinition())
        .setValueSilently(*wavetable, base::core::String(path.c_str()));
    wavetable->onRead();
    return wavetable;
}

} // namespace kst::common_atoms::test

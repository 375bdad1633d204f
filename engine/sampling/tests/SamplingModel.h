// engine/sampling/tests/SamplingModel.h — the core modules registered once for the binary with the sampling
// records installed, new objects of its classes by wire name, attributes set as the reader sets them, and
// wavetable files written by the tests.
#pragma once

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/sampling/SamplingRecords.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kst::sampling_test {

using base::core::SmartPtr;

inline orrery::core::Model& coreModel()
{
    static const SmartPtr<orrery::core::Model> model = [] {
        core::installSamplingRecords();
        SmartPtr<orrery::core::Model> registered(new orrery::core::Model());
        core::KestrelCoreModule::registerIn(*registered);
        return registered;
    }();
    return *model;
}

/// A new "kestrel_core" object of that class with its defaults.
template <typename T>
SmartPtr<T> make(const std::string& className)
{
    SmartPtr<orrery::core::ModelObject> object(
        coreModel().getClass(base::core::String(("kestrel_core." + className).c_str()))->newInstance());
    object->initializeProperties();
    return SmartPtr<T>(&dynamic_cast<T&>(*object));
}

/// Stores value in the attribute Member of object, as the reader stores what it reads.
template <typename Member, typename Value>
void setAsRead(orrery::core::ModelObject& object, const Value& value)
{
    Member::in(*object.getClassDefinition()).setValueSilently(object, value);
}

/// A wavetable file: the 12-byte header, then the samples' bytes as given (floats or int16 by the flags).
struct WavetableFile {
    std::int32_t cycleSize;
    std::int16_t tables;
    std::int16_t flags;
    std::vector<float> floats;
    std::vector<std::int16_t> integers;

    void write(const std::string& path, std::size_t dropBytes = 0) const
    {
        std::string bytes(12, '\0');
        std::memcpy(bytes.data() + 4, &cycleSize, 4);
        std::memcpy(bytes.data() + 8, &tables, 2);
        std::memcpy(bytes.data() + 10, &flags, 2);
        bytes.append(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
        bytes.append(reinterpret_cast<const char*>(integers.data()), integers.size() * sizeof(std::int16_t));
        bytes.resize(bytes.size() - dropBytes);
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

} // namespace kst::sampling_test

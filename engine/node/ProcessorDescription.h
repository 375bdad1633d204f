// engine/node/ProcessorDescription.h — what an atom tells its processor factory: the oversampling code, the port
// kind of each in- and out-port in order, the creator and the atom. Made on the document thread and kept by the
// atom's node; the kinds keep up to four entries in place, so most descriptions are one block.
#pragma once

#include "engine/graph/ProcessorPortLayout.h"

#include <array>
#include <cstdint>
#include <memory>

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

class EngineObjectInterface;

/// A list of port kinds, in place up to IN_PLACE entries and in an array of its own beyond.
class PortKinds {
public:
    static constexpr std::uint32_t IN_PLACE = 4;

    PortKinds() noexcept = default;
    PortKinds(const std::int32_t* kinds, std::uint32_t count);

    std::uint32_t size() const noexcept { return mSize; }
    const std::int32_t* data() const noexcept { return mSize > IN_PLACE ? mSpilled.get() : mInPlace.data(); }
    std::int32_t operator[](std::uint32_t index) const noexcept { return data()[index]; }

private:
    std::array<std::int32_t, IN_PLACE> mInPlace{};
    std::unique_ptr<std::int32_t[]> mSpilled;
    std::uint32_t mSize = 0;
};

struct ProcessorDescription {
    std::int32_t oversampling = 0;
    PortKinds inportKinds;
    PortKinds outportKinds;
    const engine::ProcessorCreatorSingletonBase* creator = nullptr;
    /// The model atom; not owned.
    EngineObjectInterface* atom = nullptr;

    /// The layout the creator builds a processor from.
    engine::ProcessorPortLayout portLayout() const;
};

} // namespace kst::core

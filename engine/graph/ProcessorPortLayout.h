// engine/graph/ProcessorPortLayout.h — the record from which processors are built: the oversampling shift at
// which the processor runs (the engine's rate times 2^shift) and the port type codes (PortTypeCode.h) of its
// inports and outports, first port first.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct ProcessorPortLayout {
    std::uint8_t oversamplingShift = 0;
    std::vector<std::int32_t> inportCodes;
    std::vector<std::int32_t> outportCodes;
};

} // namespace engine

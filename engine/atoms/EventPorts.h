// engine/atoms/EventPorts.h — what the event and note atoms' processors share about their ports: an outport's
// buffer of one record type, the process function chosen when the ports fit, and a setting read from audio as an
// int32. For process functions (audio thread) and constructors alike; nothing here allocates.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kst::common_atoms {

/// The outport's buffer of Record; null when it is none.
template <typename Record>
engine::EventBuffer<Record>* outputOf(engine::Outport* outport) noexcept
{
    auto* events = dynamic_cast<engine::EventOutport*>(outport);
    engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(Record)
               ? static_cast<engine::EventBuffer<Record>*>(buffer)
               : nullptr;
}

/// P's process function when ready, else none.
template <class P>
engine::ProcessableAndProcessFunc processOf(P* processor, bool ready) noexcept
{
    return ready ? engine::ProcessableAndProcessFunc::of(processor, &P::process) : engine::ProcessableAndProcessFunc();
}

/// x limited to the int32 range, truncated; 0 for NaN.
inline std::int32_t truncatedInt32(double x) noexcept
{
    if (!(x == x)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(x, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace kst::common_atoms

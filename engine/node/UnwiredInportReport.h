// engine/node/UnwiredInportReport.h — the error line about a connection the graph could not make, carried off the
// thread that found it: relinking runs in the processing thread, which may neither read document objects nor
// write to a stream. The node sends its object a message with the inport and a reason; the object writes the line
// naming its class and id when the document thread delivers the message.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class EngineObjectInterface;
class EngineObjectNode;

struct UnwiredInportReport {
    /// An object message: int32 inport (for a proxy reason, the proxy list's item), int32 reason. Any class's
    /// object may get it, so its number lies outside the range from 0x10000000 that the messages of component
    /// and atom nodes and their objects share.
    static constexpr std::uint32_t MESSAGE = 0x30000000;

    enum Reason : std::int32_t {
        SOURCE_IS_NO_COMPONENT,
        SOURCE_LACKS_OUTPORT,
        SEVERAL_VOICES_INTO_ONE,
        AUDIO_AND_EVENTS,
        NO_CONVERTER_FOR_TYPES,
        SOURCE_NOT_EXECUTED,
        NO_CONVERTER_MAKER,
        CONVERTER_NOT_MADE,
        NOT_AN_AUDIO_PROXY,
        NOT_A_NOTES_PROXY,
        REASON_COUNT
    };

    /// Queues the report for node's object; nothing without an object, and nothing when no message can be had
    /// without the heap (the node manager counts it). Thread-safe: yes. Realtime-safe: yes.
    static void send(const EngineObjectNode& node, std::uint32_t inport, Reason reason) noexcept;
    /// The line about object for a report's arguments; empty for arguments that are no report. Document thread.
    static base::core::String lineFor(EngineObjectInterface& object, const engine::Arguments* arguments);
};

} // namespace kst::core

// engine/model/core/DelayMessageMaker.h — what a node with a delay line offers the record that sets its delay: the
// message whose line is built on the document thread, so that the audio thread only swaps it in. A record sends it
// for every store of the delay (sendDelayMessage), a bare value when the node offers none or the delay is longer
// than a line takes, which the node's delay then ignores.
//
// Document thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
}

namespace kst::core {

class EngineObjectNode;

class DelayMessageMaker {
public:
    /// The longest delay a line takes, in frames.
    static constexpr std::int32_t MAX_DELAY = 1 << 20;

    /// The message for frames (0 to MAX_DELAY; a negative delay counts as none), its line built here. Throws
    /// std::bad_alloc.
    virtual std::unique_ptr<engine::Arguments> makeDelayMessage(std::int32_t frames) const = 0;

protected:
    ~DelayMessageMaker() = default;
};

/// Sends node message messageId for a stored delay: the node's own record when it makes one and the delay fits a
/// line, else the bare int32. Nothing without a node.
void sendDelayMessage(EngineObjectNode* node, std::uint32_t messageId, std::int32_t frames);

} // namespace kst::core

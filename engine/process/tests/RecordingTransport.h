// engine/process/tests/RecordingTransport.h — a project's transport object that keeps the ids of the messages its
// node sends it, in the order the document thread's tick delivers them.
#pragma once

#include "engine/transport/Transport.h"

#include <cstdint>
#include <vector>

namespace kst::process_test {

class RecordingTransport final : public core::Transport {
public:
    using Messages = std::vector<std::uint32_t>;

    using Transport::Transport;

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments*) override { mMessages.push_back(messageId); }
    const Messages& messages() const noexcept { return mMessages; }

private:
    Messages mMessages;
};

} // namespace kst::process_test

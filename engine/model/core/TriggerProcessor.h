// engine/model/core/TriggerProcessor.h — the per-voice processor of a trigger atom: each fire from the front end
// becomes one event at the start of the next block on its first outport, however often it fired in between.
// Built off the audio thread; messages between blocks and processing on the audio thread, without locks or
// allocation.
#pragma once

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::core {

class TriggerProcessor final : public engine::DynamicPortsProcessor {
public:
    /// Message 0 fires the trigger; message 1 carries an int32 of which the low 7 bits are kept.
    static constexpr std::uint32_t FIRE_MESSAGE = 0;
    static constexpr std::uint32_t VALUE_MESSAGE = 1;

    /// Throws as createPorts does.
    explicit TriggerProcessor(const engine::ProcessorPortLayout& layout);

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// Empties the first outport's events and, when fired since the last block, writes one event at 0.
    void process(const engine::Context* context);

    bool isFired() const noexcept { return mFired; }
    std::uint8_t getValue() const noexcept { return mValue; }

private:
    engine::EventOutport* mOutport = nullptr;   // the first outport, null when the layout gave no event outport
    bool mFired = false;
    std::uint8_t mValue = 0;
};

} // namespace kst::core

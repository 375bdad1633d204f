// engine/devices/internal/PairedDelayLines.h — the record of a message that sets an audio delay and a note delay
// together (a device's dry path, a chain's input): both lines are built on the document thread, so that the
// audio thread only swaps them in, and each delay's record keeps the line it replaced, so the old lines are freed
// with this record on the thread that frees it. Private to the devices domain.
#pragma once

#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kst::core::device_parts {

using NoteDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;

class PairedDelayLines final : public engine::Arguments {
public:
    /// The lines for frames: the audio one only when audio is given (a delay without channels takes none).
    /// Document thread. Throws base::core::RuntimeException beyond the delays' range, std::bad_alloc.
    static std::unique_ptr<PairedDelayLines> make(std::int32_t frames, const engine::FixedDelayProcessor* audio,
                                                  const NoteDelay& notes)
    {
        return std::unique_ptr<PairedDelayLines>(new PairedDelayLines(
            frames, audio != nullptr ? audio->makeDelayMessage(frames) : nullptr, notes.makeDelayMessage(frames)));
    }

    /// Swaps the lines into the delays (the audio one only when both are there); allocates nothing. Audio thread.
    void applyTo(engine::FixedDelayProcessor* audio, NoteDelay& notes)
    {
        if (audio != nullptr && mAudio != nullptr) {
            audio->handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, mAudio.get());
        }
        notes.handleMessage(NoteDelay::SET_DELAY_MESSAGE, mNotes.get());
    }

private:
    PairedDelayLines(std::int32_t frames, std::unique_ptr<engine::Arguments> audio,
                     std::unique_ptr<engine::Arguments> notes)
        : mAudio(std::move(audio)), mNotes(std::move(notes))
    {
        addInt32(frames);
    }

    std::unique_ptr<engine::Arguments> mAudio;
    std::unique_ptr<engine::Arguments> mNotes;
};

} // namespace kst::core::device_parts

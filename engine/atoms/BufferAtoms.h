// engine/atoms/BufferAtoms.h — the records of the buffer atoms. The writer owns one ring per voice index
// (SharedAudioBuffer), made and sized on the document thread the first time a writer's or a reader's processor of
// that voice is made, sized by "buffer_length", "oversample" and "channel_count" as they stand then and never
// resized; its processors record each voice's input into that voice's ring. A reader names its writer through
// "buffer"; its processors read back the ring of their own voice, holding it by a counted reference.
//
// Document thread only, like every document object.
#pragma once

#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/model/common_atoms/BufferReaderAtomBase.h"
#include "engine/model/common_atoms/BufferWriterAtomBase.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::common_atoms {

class BufferWriterAtom final : public BufferWriterAtomBase {
public:
    using BufferWriterAtomBase::BufferWriterAtomBase;
    /// Releases the rings, the last first.
    ~BufferWriterAtom() override;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors, each with the ring of its voice (made when missing) and the atom's "oversample".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    /// The ring of voice (0 or more), with the rings before it made first where missing, each sized at the
    /// running engine's rate. Throws std::bad_alloc.
    SharedAudioBuffer& addVoiceBuffer(std::int32_t voice);
    /// Null for a voice without a ring yet.
    SharedAudioBuffer* getVoiceBuffer(std::int32_t voice) const noexcept;
    std::size_t getVoiceBufferCount() const noexcept { return mVoiceBuffers.size(); }
    /// 2 when the recorded signal is stereo by "oversample" and "channel_count", else 1.
    std::int32_t ringChannelCount() const noexcept;

private:
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> mVoiceBuffers;
};

class BufferReaderAtom final : public BufferReaderAtomBase {
public:
    using BufferReaderAtomBase::BufferReaderAtomBase;

    /// Stores the writer, then sends the node its rings for every voice the reader runs (none for a null or
    /// another object) as message 0, changed or not.
    void setBuffer(orrery::core::ModelObject* value) override;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors, each with its voice's ring of the writer "buffer" names (made there when missing; none
    /// without a writer), "interpolation_mode", "oversample" and "time_is_scalar".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

private:
    /// The rings of the writer "buffer" names for voices 0 to the reader's voice count (at least one), made there
    /// where missing; null without a writer.
    base::core::SmartPtr<SharedAudioBufferSet> writerRings();

    /// The rings the reader's processors were last given, kept until the next ones reach them.
    base::core::SmartPtr<SharedAudioBufferSet> mRings;
};

} // namespace kst::common_atoms

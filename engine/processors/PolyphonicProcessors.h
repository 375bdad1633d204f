// engine/processors/PolyphonicProcessors.h — the two borders of the region of a polyphonic device in which
// every voice runs its own copy of the voice subgraph. An expander takes plain inports and offers each of its
// outport kinds once per voice, so each voice's copy reads its own outport; a reducer offers each inport kind
// once per voice and writes plain outports (how the voices combine is its subclass's work). Ports are kept as a
// matrix, kind by kind: the port of kind k and voice v is number k × voiceCount + v. The graph asks
// isPolyphonicExpander or isPolyphonicReducer and then uses the voice-indexed operations. The matrix is fixed at
// construction (off the audio thread); a new voice count means a new processor. Subclasses choose the process
// function.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class PolyphonicExpanderProcessor : public Processor {
public:
    ~PolyphonicExpanderProcessor() override;

    /// The outport of kind 0 for voice 0 of the kind; an index beyond the kinds throws std::out_of_range.
    Outport* getOutport(std::uint32_t index) override;
    /// Throws std::out_of_range beyond the inports.
    Inport* getInport(std::uint32_t index) override;
    std::uint32_t getNumInports() const override { return static_cast<std::uint32_t>(mInports.size()); }
    /// The number of kinds, not of outports.
    std::uint32_t getNumOutports() const override { return mPortKinds; }
    bool isPolyphonicExpander() const override { return true; }
    bool isPolyphonicReducer() const override { return false; }
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// The outport of the kind for the voice; both must be below their counts (null otherwise).
    virtual Outport* getVoiceOutport(std::uint32_t kind, std::uint32_t voice);
    virtual std::uint32_t getVoiceCount() const { return mVoiceCount; }

protected:
    /// One inport per inport code; per outport code, one outport per voice with a buffer of one chunk at the
    /// layout's shift. Throws std::bad_alloc, base::core::RuntimeException for a shift out of range.
    PolyphonicExpanderProcessor(const ProcessorPortLayout& layout, std::uint32_t voiceCount);

    std::uint32_t getPortKinds() const noexcept { return mPortKinds; }

private:
    std::uint16_t mPortKinds;
    std::uint16_t mVoiceCount;
    std::vector<std::unique_ptr<Inport>> mInports;
    std::vector<std::unique_ptr<Outport>> mOutports;
};

class PolyphonicReducerProcessor : public Processor {
public:
    ~PolyphonicReducerProcessor() override;

    /// index must be below the outport count (null otherwise).
    Outport* getOutport(std::uint32_t index) override;
    /// The inport of kind index for voice 0, as the expander answers its outports; null beyond the kinds and
    /// without voices.
    Inport* getInport(std::uint32_t index) override;
    /// The number of kinds, not of inports.
    std::uint32_t getNumInports() const override { return mPortKinds; }
    std::uint32_t getNumOutports() const override { return static_cast<std::uint32_t>(mOutports.size()); }
    bool isPolyphonicExpander() const override { return false; }
    bool isPolyphonicReducer() const override { return true; }
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// The inport of the kind for the voice; both must be below their counts (null otherwise).
    virtual Inport* getVoiceInport(std::uint32_t kind, std::uint32_t voice);
    virtual std::uint32_t getVoiceCount() const { return mVoiceCount; }

protected:
    /// Per inport code, one inport per voice; one outport per outport code with a buffer of one chunk at the
    /// layout's shift. Throws std::bad_alloc, base::core::RuntimeException for a shift out of range.
    PolyphonicReducerProcessor(const ProcessorPortLayout& layout, std::uint32_t voiceCount);

private:
    std::uint16_t mPortKinds;
    std::uint16_t mVoiceCount;
    std::vector<std::unique_ptr<Inport>> mInports;
    std::vector<std::unique_ptr<Outport>> mOutports;
};

} // namespace engine

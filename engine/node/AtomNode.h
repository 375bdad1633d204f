// engine/node/AtomNode.h — the node of an atom: a processor description and one processor per voice (or a single
// one), handed over by the atom in one message and run by one of four voice loops, or, for a single voice
// without oversampling, by the processor's own process function taken over as the node's. Once a root generic
// module runs it (and gave it its voice table), the gated loops skip the voices the table marks inactive. Replaced and dropped
// processors go back to the document thread (RetiredProcessors).
#pragma once

#include "engine/node/ComponentNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"

#include <cstdint>
#include <utility>

namespace engine {
class Processor;
}

namespace kst::core {

/// What an atom node asks of its atom, a document object above this module, when it is refreshed.
class AtomInterface {
public:
    virtual bool needsProcessors() const = 0;
    /// A new description, owned by the caller.
    virtual ProcessorDescription* makeProcessorDescription() = 0;
    /// A new list of new processors built from description, owned by the caller.
    virtual ProcessorList* createProcessors(const ProcessorDescription& description) = 0;

protected:
    ~AtomInterface() = default;
};

/// The arguments of the processors message: they own the description and the list (with its processors) until
/// a node takes them, so a message dropped on the way frees them.
class ProcessorsArguments final : public engine::Arguments {
public:
    ProcessorsArguments(ProcessorDescription* description, ProcessorList* processors) noexcept
        : mDescription(description), mProcessors(processors)
    {
    }
    ~ProcessorsArguments() override;

    ProcessorDescription* takeDescription() noexcept { return std::exchange(mDescription, nullptr); }
    ProcessorList* takeProcessors() noexcept { return std::exchange(mProcessors, nullptr); }

private:
    ProcessorDescription* mDescription;
    ProcessorList* mProcessors;
};

class RootGenericModuleNode;

class AbstractAtomNode : public ComponentNode {
public:
    /// ProcessorsArguments: a new description and a new processor list.
    static constexpr std::uint32_t PROCESSORS_MESSAGE = 0x10000002;

    /// Deletes the description, then the processors, last first.
    ~AbstractAtomNode() override;

    virtual bool canGateVoices() const { return true; }
    /// Whether the module may run the voices' processors on separate threads, each voice's alone.
    virtual bool allowsParallelVoices() const { return true; }
    virtual void forwardMessageToVoices(std::uint32_t messageId, engine::Arguments* arguments);
    /// Called for every new processor before the node owns it.
    virtual void attachProcessor(engine::Processor*) {}
    virtual void setPolyphonic(bool) {}

    /// Takes the list and its processors; the old ones are retired.
    void setProcessors(ProcessorList* processors);
    /// Takes the description in place of the current one, which is retired, and its oversampling code.
    void setDescription(ProcessorDescription* description);

    const ProcessorList& getProcessors() const noexcept { return *mProcessors; }
    const ProcessorDescription* getDescription() const noexcept { return mDescription; }
    bool areInportsReady() const noexcept { return mInportsReady; }
    bool runsAllVoices() const noexcept { return mRunsAllVoices; }

    engine::Outport* getOutport(std::uint32_t index) override;
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::Outport* getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice) override;
    void connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice, const engine::Outport* outport) override;
    bool hasVoiceInports() const override { return getVoiceCount() > 1; }
    bool hasVoiceOutports() const override { return getVoiceCount() > 1; }
    std::uint32_t getNumInports() const override;
    std::uint32_t getNumOutports() const override;
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    void setVoiceCount(std::uint32_t count) override;
    void start() override;
    void stop() override;
    void startVoice(std::uint32_t voice) override;
    void stopVoice(std::uint32_t voice) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Document thread, before the node is in the graph: the voice count, then a new description and, for an
    /// atom that needs them, new processors from the atom; what they replace is deleted at once, not retired.
    void refresh() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

protected:
    explicit AbstractAtomNode(EngineObjectInterface* object = nullptr);

    /// Subclasses set it to run their own voice loop even with one voice.
    void setOwnVoiceLoop(bool ownVoiceLoop) noexcept { mOwnVoiceLoop = ownVoiceLoop; }
    /// Whether the voice table, when there is one, has voice active.
    bool isVoiceActive(std::uint32_t voice) const noexcept;
    /// For a node that has its one outport whatever the document lists: the described kind where the
    /// description lists the port, else ownKind for outport 0.
    std::uint32_t describedOrOwnOutportKind(std::uint32_t index, std::uint32_t ownKind) const;

private:
    template <bool GATED, bool OVERSAMPLED>
    void processVoices(const engine::Context* context);
    /// The owner when it is a root generic module node, which keeps what it wired of the node's voices.
    RootGenericModuleNode* owningModule() const noexcept;
    /// setDescription and setProcessors without letting go of what they replace: the old description, and the
    /// old list with its processors (null when processors is null, which changes nothing), go to the caller.
    ProcessorDescription* installDescription(ProcessorDescription* description);
    ProcessorList* installProcessors(ProcessorList* processors);

    ProcessorList* mProcessors;
    ProcessorDescription* mDescription = nullptr;
    bool mInportsReady = true;
    bool mVoiceInports = false;
    bool mVoiceOutports = false;
    bool mOwnVoiceLoop = false;
    bool mRunsAllVoices = true;
};

/// The default node of atoms.
class AtomNode : public AbstractAtomNode {
public:
    explicit AtomNode(EngineObjectInterface* object = nullptr) : AbstractAtomNode(object) {}
};

/// The base of the value-atom nodes (ValueAtomNode.h).
class ControlAtomNode : public AbstractAtomNode {
protected:
    explicit ControlAtomNode(EngineObjectInterface* object = nullptr) : AbstractAtomNode(object) {}
};

} // namespace kst::core

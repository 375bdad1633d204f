// engine/modulation/tests/SourceRig.h — a modulation source node with its real processors, one per voice, whose
// inports the test feeds, optionally inside a device's root module whose voice table says which voices play;
// and a one-channel target for the mappings to modulate.
#pragma once

#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/ModulationSourceAtomProcessor.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kst::modulation_test {

/// A device's root module, used for its voice table only.
class VoiceModule final : public core::RootGenericModuleNode {
public:
    explicit VoiceModule(std::uint32_t voices) { setVoiceCount(voices); }

    /// Exactly these voices play.
    void play(std::initializer_list<std::uint32_t> voices)
    {
        for (std::uint32_t voice = 0; voice < getVoiceTableSize(); ++voice) {
            setVoiceState(voice, core::VoiceTable::FREE);
        }
        for (const std::uint32_t voice : voices) {
            setVoiceState(voice, core::VoiceTable::HELD);
        }
    }

private:
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// A source node of voices processors (none for 0), run by module when there is one.
class SourceRig {
public:
    static constexpr std::int32_t MONO = 0;   // the port code of a mono audio port

    explicit SourceRig(std::uint32_t voices, VoiceModule* module = nullptr) : node(nullptr)
    {
        node.setVoiceCount(voices == 0 ? 1 : voices);
        replaceProcessors(voices);
        if (module != nullptr) {
            node.setVoiceTable(&module->getVoiceTable());
            node.setOwner(module);
        }
    }
    ~SourceRig() { core::RetiredProcessors::instance().deleteRetired(); }

    void feed(std::uint32_t voice, const engine::Outport& outport) { node.connectVoiceInport(0, voice, &outport); }

    /// New, unconnected processors for voices, in one processors message as the atom sends them.
    void replaceProcessors(std::uint32_t voices)
    {
        auto* description = new core::ProcessorDescription();
        description->inportKinds = core::PortKinds(&MONO, 1);
        description->outportKinds = core::PortKinds(&MONO, 1);
        description->creator = &engine::ProcessorCreatorSingleton<core::ModulationSourceAtomProcessor>::instance();
        auto* processors = new core::ProcessorList();
        for (std::uint32_t voice = 0; voice < voices; ++voice) {
            processors->push_back(description->creator->create(description->portLayout()));
        }
        core::ProcessorsArguments arguments(description, processors);
        node.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    }

    core::ModulationSourceAtomNode node;
};

/// A one-channel block of up to 1,024 frames.
struct Target {
    Target() : port(1024, 1) {}

    engine::AudioBuffer& buffer() { return *port.getBuffer(); }
    float at(std::uint32_t frame) { return buffer().getSamples()[buffer().isConstant() ? 0 : frame]; }

    engine::AudioOutport port;
};

} // namespace kst::modulation_test

// engine/model/core/PortHolderAtomProcessors.h — the processors of the port-holding atoms: each builds the ports
// of its layout and processes nothing, so an audio outport keeps its constant zero and an event outport stays
// empty. One class per atom class, since a processor type is known by its run-time type name. Built off the
// audio thread; processes on it, without locks or allocation.
#pragma once

#include "engine/graph/Context.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Processable.h"
#include "engine/graph/ProcessorPortLayout.h"

namespace kst::core {

// Each constructor throws as createPorts does; the ports already built go with the processor's base.

class AudioSourceAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit AudioSourceAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &AudioSourceAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

class NoteSourceAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit NoteSourceAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &NoteSourceAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

class AudioDestinationAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit AudioDestinationAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &AudioDestinationAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

class NoteDestinationAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit NoteDestinationAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &NoteDestinationAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

class DeviceInputProxyAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit DeviceInputProxyAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &DeviceInputProxyAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

class DeviceOutputProxyAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    explicit DeviceOutputProxyAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &DeviceOutputProxyAtomProcessor::process);
    }
    void process(const engine::Context*) {}
};

} // namespace kst::core

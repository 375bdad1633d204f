// engine/devices/tests/WiringTestRig.h — components for wiring tests inside a device contents node: a port node
// with the port types, oversampling shift and voices a test gives it, which records the outport each inport (of
// each voice) was connected to, and helpers that give a component its connection records.
#pragma once

#include "engine/devices/tests/RootModuleTestRig.h"

#include "engine/node/ComponentSettingsNode.h"

#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::devices_test {

/// Inport connections are recorded per voice; outports are made per voice from their codes.
class PortNode final : public core::ComponentNode {
public:
    struct Ports {
        std::vector<std::int32_t> outports{};
        std::vector<std::int32_t> inports{};
        std::int32_t shift = 0;
        std::uint32_t voices = 1;
        bool voiceInports = false;
        bool voiceOutports = false;
        /// Whether the node has a process function, which does nothing.
        bool runs = false;
    };

    explicit PortNode(Ports ports) : mPorts(std::move(ports))
    {
        setOversampling(mPorts.shift);
        renewOutports();
        mConnected.assign(mPorts.inports.size(), std::vector<const engine::Outport*>(mPorts.voices, nullptr));
        mVoiceConnects.assign(mPorts.inports.size(), 0);
    }

    /// What inport index of voice reads; NOT_CONNECTED before the first connection.
    const engine::Outport* connected(std::uint32_t index, std::uint32_t voice = 0) const
    {
        return mConnected[index][voice];
    }
    int voiceConnects(std::uint32_t index) const { return mVoiceConnects[index]; }
    engine::Outport* outport(std::uint32_t index, std::uint32_t voice = 0) const
    {
        return mOutports[voice][index].get();
    }

    /// Frees the outports and makes new ones, as a node whose processors were replaced.
    void renewOutports()
    {
        mOutports.clear();
        mOutports.resize(mPorts.voices);
        for (auto& outports : mOutports) {
            for (const std::int32_t code : mPorts.outports) {
                outports.push_back(engine::createOutport(code, BLOCK_FRAMES));
            }
        }
    }

    std::uint32_t getNumInports() const override { return static_cast<std::uint32_t>(mPorts.inports.size()); }
    std::uint32_t getNumOutports() const override { return static_cast<std::uint32_t>(mPorts.outports.size()); }
    std::uint32_t getInportKind(std::uint32_t index) const override
    {
        // Real components stop the engine when asked for a port they lack.
        if (index >= mPorts.inports.size()) {
            ADD_FAILURE() << "asked for the kind of inport " << index << " of " << mPorts.inports.size();
            return 30;
        }
        return static_cast<std::uint32_t>(mPorts.inports[index]);
    }
    std::uint32_t getOutportKind(std::uint32_t index) const override
    {
        return index < mPorts.outports.size() ? static_cast<std::uint32_t>(mPorts.outports[index]) : 30;
    }
    bool hasVoiceInports() const override { return mPorts.voiceInports; }
    bool hasVoiceOutports() const override { return mPorts.voiceOutports; }
    engine::Outport* getOutport(std::uint32_t index) override
    {
        return index < mPorts.outports.size() ? mOutports[0][index].get() : nullptr;
    }
    engine::Outport* getVoiceOutport(std::uint32_t index, std::uint32_t voice) override
    {
        return index < mPorts.outports.size() && voice < mPorts.voices ? mOutports[voice][index].get() : nullptr;
    }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override
    {
        if (index < mConnected.size()) {
            mConnected[index].assign(mPorts.voices, outport);
        }
    }
    void connectVoiceInport(std::uint32_t index, std::uint32_t voice, const engine::Outport* outport) override
    {
        if (index < mConnected.size() && voice < mPorts.voices) {
            mConnected[index][voice] = outport;
            ++mVoiceConnects[index];
        }
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return mPorts.runs ? engine::ProcessableAndProcessFunc::of(this, &PortNode::process)
                           : engine::ProcessableAndProcessFunc();
    }

    static inline const engine::Outport* const NOT_CONNECTED = nullptr;

private:
    void process(const engine::Context*) {}

    Ports mPorts;
    std::vector<std::vector<std::unique_ptr<engine::Outport>>> mOutports;
    std::vector<std::vector<const engine::Outport*>> mConnected;
    std::vector<int> mVoiceConnects;
};

/// One connection record: from outport of source (null: unconnected, reading value).
struct Wire {
    core::EngineObjectNode* source = nullptr;
    std::int32_t outport = 0;
    bool highQuality = false;
    double value = 0.0;
};

/// Gives node a settings node with these records, as the settings object's message does; the node deletes it.
inline core::ComponentSettingsNode& wire(core::ComponentNode& node, const std::vector<Wire>& wires)
{
    auto* settings = new core::ComponentSettingsNode(nullptr, false, wires.size());
    for (const Wire& w : wires) {
        settings->appendEntry({w.source, w.outport, static_cast<std::uint8_t>(w.highQuality), w.value});
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(settings);
    deliver(node, core::ComponentNode::SETTINGS_NODE_MESSAGE, arguments);
    return *settings;
}

/// The five values of a connection record at index, as messages 0 and 3 of a settings node carry them.
inline engine::Arguments* recordArguments(std::int32_t index, const Wire& w)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(index);
    arguments->addEngineObject(w.source);
    arguments->addInt32(w.outport);
    arguments->addBool(w.highQuality);
    arguments->addDouble(w.value);
    return arguments;
}

} // namespace kst::devices_test

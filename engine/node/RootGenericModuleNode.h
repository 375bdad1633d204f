// engine/node/RootGenericModuleNode.h — the node of a device's outermost module (a native device's contents, a
// plug-in device's own module), which runs the device's voices. Besides the module's lists 0 to 2 it keeps list 3,
// the nodes of the components to execute, in the order it runs them; they are owned by the lists of the modules
// that hold the components, so list 3 never sets or clears an owner. Its voice table keeps a state byte per voice,
// 0 for a free voice and anything else for one that plays; atom nodes owned by the module read these bytes as
// their voices' active flags, so that gated atoms run, start and stop only the voices in use. An atom node whose
// processors changed tells its module, which drops what it kept of that node's voice connections.
//
// The module's messages: 0 marks its flat graph for rebuilding, 1 wakes it, 2 sets the sleep threshold from
// decibels, 3 the sleep timeout from seconds, 6 the processing strategy by its number.
//
// The table lives inside the node with room for MAX_VOICES voices, so that a voice count arriving on the audio
// thread never allocates. Document thread while the node is built; audio thread once it is in the graph.
#pragma once

#include "engine/node/GenericModuleNodeBase.h"
#include "engine/node/NodeChildContainer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class RootGenericModuleNode : public GenericModuleNodeBase {
public:
    static constexpr std::uint32_t COMPONENTS_TO_EXECUTE_LIST = 3;
    static constexpr std::uint32_t REBUILD_GRAPH_MESSAGE = 0;
    static constexpr std::uint32_t WAKE_UP_MESSAGE = 1;
    /// One double: decibels.
    static constexpr std::uint32_t SLEEP_THRESHOLD_MESSAGE = 2;
    /// One double: seconds.
    static constexpr std::uint32_t SLEEP_TIMEOUT_MESSAGE = 3;
    /// One int32: the strategy's number ("straight" 0, "parallel_voices" 1, "parallel_components" 2).
    static constexpr std::uint32_t PROCESSING_STRATEGY_MESSAGE = 6;
    static constexpr double DEFAULT_SLEEP_THRESHOLD_DECIBELS = -96.0;
    static constexpr double DEFAULT_SLEEP_TIMEOUT_SECONDS = 0.05;

    /// The room of the voice table; a device allocates fewer voices than this.
    static constexpr std::uint32_t MAX_VOICES = 1024;
    /// The state of a voice that does not play.
    static constexpr std::uint8_t FREE_VOICE = 0;

    /// One state byte per voice of the table, FREE_VOICE for an inactive voice; getVoiceTableSize() of them.
    const std::uint8_t* getActiveVoiceFlags() const noexcept { return mVoiceStates.data(); }
    std::uint32_t getVoiceTableSize() const noexcept { return mVoiceTableSize; }
    /// Voices outside the table are inactive.
    bool isVoiceActive(std::uint32_t voice) const noexcept
    {
        return voice < mVoiceTableSize && mVoiceStates[voice] != FREE_VOICE;
    }
    /// Ignores a voice outside the table.
    void setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept;

    /// Drops what the module kept of node's voice connections, whose processors changed; nothing kept here.
    virtual void discardVoiceConnections(const ComponentNode*) {}

    /// A fresh table with every voice free; voices that played are dropped without being stopped. A count above
    /// MAX_VOICES is a programming error and keeps MAX_VOICES.
    void setVoiceCount(std::uint32_t count) override;

    /// Whether stereo is processed as true mono; a plain module's node answers yes.
    virtual bool isTrueMono() const { return true; }

    /// The samples of timeout seconds at sampleRate, rounded; 0 for a negative or undefined product, and at most
    /// what an int32 holds.
    static std::int32_t timeoutInSamples(double seconds, double sampleRate) noexcept;
    /// The level below which the module may sleep: 10^(decibels / 20).
    void setSleepThreshold(double decibels) noexcept;
    /// Takes the engine's current rate; without an engine the timeout counts no samples.
    void setSleepTimeout(double seconds) noexcept;
    void setProcessingStrategy(std::int32_t strategy) noexcept { mProcessingStrategy = strategy; }
    double getSleepThreshold() const noexcept { return mSleepThreshold; }
    std::int32_t getSleepTimeoutSamples() const noexcept { return mSleepTimeoutSamples; }
    std::int32_t getProcessingStrategy() const noexcept { return mProcessingStrategy; }
    /// Set by message 0 until the processing rebuilds the flat graph.
    bool isGraphRebuildPending() const noexcept { return mGraphRebuildPending; }
    void clearGraphRebuildPending() noexcept { mGraphRebuildPending = false; }
    bool isSleeping() const noexcept { return mSleeping; }
    /// Ends a sleep at once; the module's own request and every child's reach it.
    void wakeUp() noexcept { mSleeping = false; }
    void requestWakeUp() override { wakeUp(); }

    const SharedNodeChildContainer<EngineObjectNode>& getComponentsToExecute() const noexcept
    {
        return mComponentsToExecute;
    }
    /// Lists 0 to 3.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override;
    /// List 3 leaves the owners of its nodes alone.
    void clearChildNodes(std::uint32_t childList) override;
    /// Runs the components to execute, in order.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Messages 0 to 3 and 6 and the component's; another id is a programming error of the sender.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    explicit RootGenericModuleNode(EngineObjectInterface* object = nullptr);

    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// For the processing that puts the module to sleep.
    void setSleeping() noexcept { mSleeping = true; }

private:
    void processComponentsToExecute(const engine::Context* context);

    SharedNodeChildContainer<EngineObjectNode> mComponentsToExecute;
    std::array<std::uint8_t, MAX_VOICES> mVoiceStates{};
    std::uint32_t mVoiceTableSize = 0;
    double mSleepThreshold;
    std::int32_t mSleepTimeoutSamples;
    std::int32_t mProcessingStrategy = 0;
    bool mGraphRebuildPending = false;
    bool mSleeping = false;
};

} // namespace kst::core

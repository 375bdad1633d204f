// engine/process/tests/RoutedProject.h — a project that plays two device inputs back on two device outputs: one
// hardware source reads the inputs, one hardware destination sums it and writes the outputs, and a project engine
// on the device runs the document node as it does after a login. The routings are the objects' "channel_routing"
// and the source reaches the destination through its "sources", as a document read from the front end has them.
#pragma once

#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/routing/RoutingNodes.h"

#include "engine/model/core/AudioDestination.h"
#include "engine/model/core/AudioSource.h"
#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kst::process_test {

class RoutedProject {
public:
    /// Puts objects of the test's own into the document before its node is built.
    using Preparation = std::function<void(ProjectModel&)>;

    /// The device must be open; the engine attaches to it and runs at once. A clock given replaces the
    /// document node's load clock, which it reads at the start and the end of every block. The process has the
    /// core modules in one model at a time: a test whose model holds them already passes it.
    RoutedProject(base::core::SmartPtr<engine::IoDevice> device, std::array<std::uint8_t, 2> inputs,
                  std::array<std::uint8_t, 2> outputs, core::KestrelDocumentNode::Clock clock = nullptr,
                  SmartPtr<orrery::core::Model> model = SmartPtr<orrery::core::Model>(new orrery::core::Model()),
                  const Preparation& prepare = nullptr)
        : mProject(std::move(model))
    {
        core::KestrelDocument& document = mProject.document();
        const SmartPtr<ModelObject> source = mProject.make("engine_hardware_audio_source");
        const SmartPtr<ModelObject> destination = mProject.make("engine_hardware_audio_destination");
        setChannelRouting(*source, {inputs.begin(), inputs.end()});
        setChannelRouting(*destination, {outputs.begin(), outputs.end()});
        dynamic_cast<core::AudioSourceBase&>(*source).setAudioBusType(&core::AudioBusType::STEREO);
        dynamic_cast<core::AudioDestinationBase&>(*destination).setAudioBusType(&core::AudioBusType::STEREO);
        document.insertIntoEngineHardwareAudioSources(source.get(), 0);
        document.insertIntoEngineHardwareAudioDestinations(destination.get(), 0);
        dynamic_cast<core::DestinationIoBus&>(*destination).insertIntoSources(source.get(), 0);
        if (prepare) {
            prepare(mProject);
        }
        mEngine.emplace(std::move(device), &document);
        // Built while the project engine is current, so that the node sizes its outputs for this device.
        core::KestrelDocumentNode& root = mProject.build();
        if (clock != nullptr) {
            root.setClock(clock);
        }
        auto* sourceNode = onlyNode<core::EngineHardwareAudioSourceNode>(
            root, core::KestrelDocument::ENGINE_HARDWARE_AUDIO_SOURCES);
        auto* destinationNode = onlyNode<core::EngineHardwareAudioDestinationNode>(
            root, core::KestrelDocument::ENGINE_HARDWARE_AUDIO_DESTINATIONS);
        if (sourceNode == nullptr || destinationNode == nullptr || destinationNode->getSourceCount() != 1 ||
            destinationNode->getSource(0) != sourceNode) {
            ADD_FAILURE() << "the document made no hardware source or destination node, or did not connect them";
            return;
        }
        mProject.action([this] { mEngine->init(); });
        // The engine has no manager of its own here: the project's applies the edits.
        core::NodeManager::setRunning(&mProject.manager());
        mRunning = true;
    }

    /// Whether the engine runs the document node: false after a failure of the set-up.
    bool isRunning() const { return mRunning; }
    /// The test's thread plays the document thread with it: actions, ticks.
    ProjectModel& project() noexcept { return mProject; }

    /// Stores routing as the object's "channel_routing", as reading a document does.
    static void setChannelRouting(ModelObject& object, std::vector<std::uint8_t> routing)
    {
        auto& member = dynamic_cast<orrery::core::ByteArrayAttributeDefinition&>(
            *object.getClassDefinition()->getMember(base::core::String("channel_routing")));
        member.setValueSilently(object, std::move(routing));
    }

private:
    template <typename T>
    static T* onlyNode(const core::KestrelDocumentNode& root, std::uint32_t list)
    {
        const core::NodeChildContainerBase& nodes = root.getChildList(list);
        return nodes.size() == 1 ? dynamic_cast<T*>(nodes.at(0)) : nullptr;
    }

    ProjectModel mProject;
    // Destroyed first: detached from the device before the document lets its node go.
    std::optional<core::KestrelEngine> mEngine;
    bool mRunning = false;
};

} // namespace kst::process_test

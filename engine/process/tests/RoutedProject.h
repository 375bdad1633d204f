// engine/process/tests/RoutedProject.h — a project that plays two device inputs back on two device outputs: one
// hardware source reads the inputs, one hardware destination sums it and writes the outputs, and a project engine
// on the device runs the document node as it does after a login. The model has no members for the routings, so
// they are set on the nodes the document made.
#pragma once

#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/routing/RoutingNodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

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
        document.insertIntoEngineHardwareAudioSources(mProject.make("engine_hardware_audio_source").get(), 0);
        document.insertIntoEngineHardwareAudioDestinations(mProject.make("engine_hardware_audio_destination").get(),
                                                           0);
        if (prepare) {
            prepare(mProject);
        }
        mEngine.emplace(std::move(device), &document);
        // Built while the project engine is current, so that the node sizes its outputs for this device.
        core::KestrelDocumentNode& root = mProject.build();
        if (clock != nullptr) {
            root.setClock(clock);
        }
        auto* source = onlyNode<core::EngineHardwareAudioSourceNode>(
            root, core::KestrelDocument::ENGINE_HARDWARE_AUDIO_SOURCES);
        auto* destination = onlyNode<core::EngineHardwareAudioDestinationNode>(
            root, core::KestrelDocument::ENGINE_HARDWARE_AUDIO_DESTINATIONS);
        if (source == nullptr || destination == nullptr) {
            ADD_FAILURE() << "the document made no hardware source or destination node";
            return;
        }
        EXPECT_TRUE(source->setChannelRouting(inputs.data(), inputs.size()));
        EXPECT_TRUE(destination->setChannelRouting(outputs.data(), outputs.size()));
        EXPECT_TRUE(destination->insertSource(0, static_cast<const engine::AudioOutport*>(source->getOutport(0))));
        mProject.action([this] { mEngine->init(); });
        // The engine has no manager of its own here: the project's applies the edits.
        core::NodeManager::setRunning(&mProject.manager());
        mRunning = true;
    }

    /// Whether the engine runs the document node: false after a failure of the set-up.
    bool isRunning() const { return mRunning; }
    /// The test's thread plays the document thread with it: actions, ticks.
    ProjectModel& project() noexcept { return mProject; }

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

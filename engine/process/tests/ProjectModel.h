// engine/process/tests/ProjectModel.h — a project document with its root node built as a project engine builds
// it, over a real node manager: the test's thread plays the document thread's actions and ticks, and the audio
// thread's step before a chunk (or a thread of its own runs that step). The core modules exist once per process,
// so each fixture makes its own model and releases it when it ends.
#pragma once

#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/ProjectNodes.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/midi/MidiProvider.h"

#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include "tools/frontend/tests/RecordValues.h"
#include "tools/frontend/tests/RequiredRelationships.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kst::process_test {

using base::core::SmartPtr;
using orrery::core::ModelObject;

class ProjectModel {
public:
    static constexpr double SAMPLE_RATE = 48000.0;

    ProjectModel() : ProjectModel(SmartPtr<orrery::core::Model>(new orrery::core::Model())) {}
    /// In a model of the test's, which holds the core modules when another module of it brought them along.
    explicit ProjectModel(SmartPtr<orrery::core::Model> model) : mModel(std::move(model))
    {
        core::installProjectNodes();
        core::registerKestrelCoreModule(*mModel);
        core::NodeManager::setRunning(mManager.get());
        SmartPtr<ModelObject> root = newObject("kestrel_document", 1, 2);
        mDocument = SmartPtr<core::KestrelDocument>(&dynamic_cast<core::KestrelDocument&>(*root));
    }
    /// Releases the document inside an action, so that its node goes through the audio side first. The MIDI
    /// sender's queue is the process's: what the project's nodes queued in it (opened and closed ports, notes) is
    /// taken here, while the pools it came from stand, not left to leak or to the next test's new pools.
    ~ProjectModel()
    {
        if (mDocument) {
            edit([this] { dropDocument(); });
        }
        core::NodeManager::setRunning(nullptr);
        engine::MidiProvider::performSenderCommands();
    }
    ProjectModel(const ProjectModel&) = delete;
    ProjectModel& operator=(const ProjectModel&) = delete;

    orrery::core::Model& model() noexcept { return *mModel; }
    core::NodeManager& manager() noexcept { return *mManager; }
    core::KestrelDocument& document() noexcept { return *mDocument; }
    /// Null until build.
    core::KestrelDocumentNode* node() const noexcept
    {
        return mDocument ? static_cast<core::KestrelDocumentNode*>(mDocument->getNode()) : nullptr;
    }

    /// A new core object of that class, its required single relationships filled, numbered from id on.
    SmartPtr<ModelObject> make(const char* className)
    {
        const std::int32_t id = mNextId;
        mNextId += 100;
        return newObject(className, id, id + 1);
    }
    /// As make, as a record of the test's own: T derives from the class's generated base.
    template <typename T>
    SmartPtr<T> makeAs(const char* className)
    {
        const std::int32_t id = mNextId;
        mNextId += 100;
        SmartPtr<T> object(new T(classNamed(className)));
        fill(*object, id, id + 1);
        return object;
    }

    /// A "rendering_task" of the beats from start to end, as make gives it otherwise.
    SmartPtr<ModelObject> makeRenderingTask(double start, double end)
    {
        SmartPtr<ModelObject> task = make("rendering_task");
        for (const auto& [name, value] : {std::pair{"start_beat_time", start}, {"end_beat_time", end}}) {
            frontend::tests::definitionOf<orrery::core::DoubleAttributeDefinition>(*task, name)
                .setValueSilently(*task, value);
        }
        return task;
    }

    /// The project engine's step: the root node, made and refreshed inside an action.
    core::KestrelDocumentNode& build()
    {
        action([this] { mDocument->createNode<core::KestrelDocumentNode>(); });
        return *node();
    }

    /// One action of the document thread: a batch opened, published when f returns.
    template <typename F>
    void action(F&& f)
    {
        const core::NodeManager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        std::forward<F>(f)();
        mManager->publishBatch();
    }
    /// The audio thread's step before a chunk.
    void chunk()
    {
        if (core::KestrelDocumentNode* root = node()) {
            root->prepareBlock();
        } else {
            mManager->applyPublishedBatchesRtSafe();
        }
    }
    /// The document thread's tick: messages delivered, released nodes deleted with their objects.
    void tick()
    {
        action([this] { mManager->deliverComponentMessages(); });
    }
    /// An action, the chunk after it and the tick after that.
    template <typename F>
    void edit(F&& f)
    {
        action(std::forward<F>(f));
        chunk();
        tick();
    }

    /// Lets the document go; inside an action, its node goes through the audio side first.
    void dropDocument() { mDocument = nullptr; }

private:
    /// A new core object of className with id, its single relationships that refuse null filled with objects
    /// numbered from firstFilledId on, as the front end sends them.
    SmartPtr<ModelObject> newObject(const char* className, std::int32_t id, std::int32_t firstFilledId)
    {
        SmartPtr<ModelObject> object(classNamed(className).newInstance());
        fill(*object, id, firstFilledId);
        return object;
    }
    orrery::core::ClassDefinition& classNamed(const char* className)
    {
        return *mModel->getClass(base::core::String("kestrel_core.") + className);
    }
    void fill(ModelObject& object, std::int32_t id, std::int32_t firstFilledId)
    {
        object.initializeProperties();
        object.setObjectId(id);
        std::int32_t nextId = firstFilledId;
        frontend::testing::fillRequiredRelationships(*mModel, object, nextId);
    }

    const node_test::NodeEditsEnabled mEdits;
    engine::tests::TestEngine mEngine{256, SAMPLE_RATE};
    SmartPtr<orrery::core::Model> mModel;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
    std::int32_t mNextId = 1000;
    SmartPtr<core::KestrelDocument> mDocument;
};

} // namespace kst::process_test

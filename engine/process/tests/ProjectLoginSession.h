// engine/process/tests/ProjectLoginSession.h — one project connection's both ends in one process: the engine's
// project client on its "Object Manager" thread with an owner and an open scripted device, and the scripted front
// end serving the document over real TCP. The client tests and the login benchmark share it.
#pragma once

#include "engine/process/EngineDocumentClient.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/graph/AudioBlockSignals.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/EventDrivenThread.h"

#include "tools/frontend/EngineHarness.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kst::core::login_test {

inline constexpr std::chrono::seconds LOGIN_PATIENCE{20};
inline constexpr std::int32_t PROJECT_ID = 5;
inline constexpr std::int32_t DOCUMENT_OBJECT_ID = 1;

/// The engine configuration's side: it hears of the login's outcome on the "Object Manager" thread.
class RecordingOwner final : public ProjectOwner {
public:
    void onProjectConnected(EngineDocumentClient& client) override { record("connected", client); }
    void onProjectLoginRefused(EngineDocumentClient& client) override { record("refused", client); }

    /// The first outcome, or nothing after LOGIN_PATIENCE.
    std::optional<std::string> waitForOutcome()
    {
        std::unique_lock lock(mMutex);
        if (!mChanged.wait_for(lock, LOGIN_PATIENCE, [this] { return !mOutcomes.empty(); })) {
            return std::nullopt;
        }
        return mOutcomes.front();
    }

    bool wasAttachedWhenConnected() const
    {
        const std::lock_guard lock(mMutex);
        return mAttached;
    }

private:
    void record(const char* outcome, EngineDocumentClient& client)
    {
        const std::lock_guard lock(mMutex);
        mOutcomes.emplace_back(outcome + std::string(" ") + std::to_string(client.getDocumentId()));
        // Relaxed, as the engine writes it: the same thread wrote it in init.
        mAttached = client.getEngine() != nullptr &&
                    engine::AudioBlockSignals::projectEngineAttached.load(std::memory_order_relaxed);
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mOutcomes;
    bool mAttached = false;
};

/// One project connection's both ends.
class ProjectLoginSession {
public:
    explicit ProjectLoginSession(base::core::SmartPtr<orrery::core::Model> model = process_test::newProjectModel())
        : mModel(std::move(model))
    {
        mDocument = process_test::newProjectDocument(*mModel, DOCUMENT_OBJECT_ID);
        mOwnerManager->setRootObjectAndThread(process_test::newProjectDocument(*mModel, DOCUMENT_OBJECT_ID).get(),
                                              mThread.get());
        mOwnerManager->finishSetup();
        mThread->setTickInterval(0.015);
        mThread->start();
        mDevice->startProcessing();
    }

    ProjectLoginSession(const ProjectLoginSession&) = delete;
    ProjectLoginSession& operator=(const ProjectLoginSession&) = delete;

    ~ProjectLoginSession()
    {
        if (mClient) {
            mClient->stop();
            mClient = nullptr;
        }
        mOwnerManager->shutdown();
        mThread->quit();
        // The manager leaves its thread when it goes, so it must go while the thread is still there.
        mOwnerManager = nullptr;
        orrery::core::EventDrivenThread::dispose(std::move(mThread));
    }

    /// Connects the client (started) and takes its project connection as the front end, not yet answered.
    frontend::FrontEndConnection& accept()
    {
        std::thread engineSide([this] {
            mClient = EngineDocumentClient::connectToProject(nullptr, "localhost", mHarness.getPort(), mModel,
                                                             PROJECT_ID, *mThread, mDevice, &mOwner,
                                                             mOwnerManager.get());
            mClient->setPluginHostPaths("/opt/zelkova/host32", "/opt/zelkova/host64");
            mClient->start();
        });
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(LOGIN_PATIENCE);
        engineSide.join();
        if (!project.has_value()) {
            throw std::runtime_error("the engine's project client did not connect: " + mHarness.getErrors());
        }
        mProject = std::move(project->connection);
        return *mProject;
    }

    /// accept, then answers the login with the session's document (or document when given); the project
    /// connection stays open.
    frontend::FrontEndConnection& connect(const base::core::String& refuseReason = {},
                                          orrery::core::ModelObject* document = nullptr)
    {
        frontend::FrontEndConnection& project = accept();
        frontend::LoginOptions options;
        options.refuseReason = refuseReason;
        project.serveLogin(document != nullptr ? *document : *mDocument, options);
        return project;
    }

    base::core::SmartPtr<orrery::core::Model> mModel;
    base::core::SmartPtr<orrery::core::ModelObject> mDocument;
    std::unique_ptr<orrery::core::EventDrivenThread> mThread{
        orrery::core::EventDrivenThread::create("Object Manager", base::core::Thread::NORMAL)};
    base::core::SmartPtr<orrery::core::DefaultObjectManager> mOwnerManager{new orrery::core::DefaultObjectManager()};
    const base::core::SmartPtr<engine::tests::ScriptedIoDevice> mDevice{
        new engine::tests::ScriptedIoDevice(false, 48000.0, 256)};
    RecordingOwner mOwner;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mProject;
    base::core::SmartPtr<EngineDocumentClient> mClient;
};

} // namespace kst::core::login_test

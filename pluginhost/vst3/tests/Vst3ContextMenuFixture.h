// pluginhost/vst3/tests/Vst3ContextMenuFixture.h — a ready VST 3 instance whose notification sink plays the front
// end and the engine for context menus: each create-menu notification is answered from another thread, as the
// request reader delivers CreatedContextMenuRequest, with the menu the test set (or not at all).
#pragma once

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace pluginhost::test {

class MenuAnsweringSink final : public PluginHostProxyHandler {
public:
    explicit MenuAnsweringSink(PluginHost& host) : mHost(host) {}
    ~MenuAnsweringSink() override { joinAnswers(); }

    /// The menu each create-menu notification gets, for the instance id; none when not answering.
    void answerWith(base::core::SmartPtr<ContextMenuInfo> menu, std::int32_t instanceId = 1)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        mAnswer = std::move(menu);
        mAnswerInstance = instanceId;
    }
    void joinAnswers()
    {
        std::vector<std::thread> threads;
        {
            const std::lock_guard<std::mutex> lock(mLock);
            threads.swap(mThreads);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::vector<std::string> texts()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mTexts;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        mTexts.clear();
    }

    void sendReply(PluginHostRequest&, const base::core::SmartPtr<PluginHostReply>&) override {}
    void sendEmptyReply(PluginHostRequest&) override {}
    void sendError(PluginHostRequest&, const base::core::String&) override {}
    void shutdownHost() override {}
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance&, const PluginIOState&) override
    {
        return nullptr;
    }
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        for (const auto& notification : batch->getNotifications()) {
            mTexts.push_back(notification->toString().toUtf8());
            if (notification->getType() == PluginHostNotification::CREATE_PARAMETER_CONTEXT_MENU && mAnswer) {
                const base::core::SmartPtr<PluginHostRequest> request =
                    new CreatedContextMenuRequest(mAnswerInstance, mAnswer);
                PluginHost* host = &mHost;
                // The earlier answers are delivered by now, or about to be: their threads do not pile up.
                for (std::thread& thread : mThreads) {
                    thread.join();
                }
                mThreads.clear();
                mThreads.emplace_back([request, host] { request->performOnMainThread(*host); });
            }
        }
    }

private:
    PluginHost& mHost;
    std::mutex mLock;
    std::vector<std::string> mTexts;
    base::core::SmartPtr<ContextMenuInfo> mAnswer;
    std::int32_t mAnswerInstance = 1;
    std::vector<std::thread> mThreads;
};

class Vst3ContextMenuFixture : public Vst3Fixture {
protected:
    Vst3ContextMenuFixture() : mMenuSink(new MenuAnsweringSink(*mHost)) {}
    ~Vst3ContextMenuFixture() override { mMenuSink->joinAnswers(); }

    /// An open, ready instance with parameters 7 (list position 0) and 1001 (position 1) and the named view.
    base::core::SmartPtr<Vst3PluginInstance> ready(const std::string& table = "")
    {
        base::core::SmartPtr<Vst3PluginInstance> made = instance("param count=2\neditor=named\n" + table);
        made->open();
        made->finishInitialization(mMenuSink.get());
        made->markReady();
        return made;
    }
    /// The plug-in's call, as it makes it: through the host object's IComponentHandler3.
    static Steinberg::Vst::IContextMenu* askForMenu(Vst3PluginInstance& made, Steinberg::Vst::ParamID id)
    {
        return static_cast<Steinberg::Vst::IComponentHandler3*>(made.getVst3Host())->createContextMenu(nullptr, &id);
    }

    base::core::SmartPtr<MenuAnsweringSink> mMenuSink;
};

} // namespace pluginhost::test

// pluginhost/vst3/tests/Vst3ProcessFixture.h — a running VST 3 instance of the test plug-in: opened, initialised
// with its IO state and audio context, the context bound to a block of a plug-in audio area of plain memory and
// processing started.
#pragma once

#include "pluginhost/tests/PluginBlockAccess.h"
#include "pluginhost/vst3/Vst3NativeAudioContext.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <string>

namespace pluginhost::test {

/// An instance that shows its parameter-values mark.
class Vst3MarkedInstance final : public Vst3PluginInstance {
public:
    Vst3MarkedInstance(PluginHost* host, Vst3Plugin* plugin)
        : Vst3PluginInstance(host, 1, plugin, plugin->selectClass(""))
    {
        createComponentAndController();
    }
    /// Whether the parameter values were marked as changed; clears the mark.
    bool takeValuesMark() { return mParameterValuesChanged.exchange(false); }
};

class Vst3ProcessFixture : public Vst3Fixture, protected PluginBlockAccess {
protected:
    Vst3ProcessFixture() : PluginBlockAccess(2) {}
    ~Vst3ProcessFixture() override
    {
        stopRunning(mRunning);
        mRunning = nullptr;
    }

    /// A ready instance of the table whose audio context is bound and processing.
    Vst3MarkedInstance& run(const std::string& table)
    {
        stopRunning(mRunning);
        configure(table);
        mPlugin = load();
        mRunning = new Vst3MarkedInstance(mHost.get(), mPlugin.get());
        mRunning->open();
        mRunning->finishInitialization(mSink.get());
        mRunning->markReady();
        mContext = mRunning->getCurrentAudioContext();
        mContext->bindToAudioThread(0);
        mContext->startProcessing();
        mLibrary.clearLog();
        return *mRunning;
    }

    Vst3NativeAudioContext& native() const
    {
        return *static_cast<Vst3NativeAudioContext*>(mContext->getNativeContext().get());
    }

    base::core::SmartPtr<Vst3MarkedInstance> mRunning;
};

} // namespace pluginhost::test

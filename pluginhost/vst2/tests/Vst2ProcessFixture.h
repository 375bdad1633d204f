// pluginhost/vst2/tests/Vst2ProcessFixture.h — a running instance of the test plug-in: opened, initialised with
// its IO state and audio context, the context bound to a block of a plug-in audio area of plain memory and
// processing started; helpers fill the block's transport, events and parameter changes and read what the
// plug-in saw of its last block.
#pragma once

#include "pluginhost/tests/PluginBlockAccess.h"
#include "pluginhost/vst2/testplugin/Vst2TestPluginBlock.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace pluginhost::test {

class Vst2ProcessFixture : public Vst2Fixture, protected PluginBlockAccess {
protected:
    Vst2ProcessFixture() : PluginBlockAccess(1)
    {
        mLastBlock = reinterpret_cast<const vst2test::Vst2TestPluginBlock* (*)()>(
            dlsym(mLibrary, "vst2TestPluginLastBlock"));
    }
    ~Vst2ProcessFixture() override
    {
        stopRunning(mRunning);
        mRunning = nullptr;
    }

    /// A ready instance of the table whose audio context is bound and processing.
    Vst2PluginInstance& run(const std::string& table) { return start(instance(table)); }

    /// The created instance opened, ready, bound and processing.
    Vst2PluginInstance& start(base::core::SmartPtr<Vst2PluginInstance> made)
    {
        mRunning = std::move(made);
        mRunning->open();
        mRunning->finishInitialization(mSink.get());
        mRunning->markReady();
        mContext = mRunning->getCurrentAudioContext();
        mContext->bindToAudioThread(0);
        mContext->startProcessing();
        takeLog();
        return *mRunning;
    }

    const vst2test::Vst2TestPluginBlock& lastBlock() const { return *mLastBlock(); }

    base::core::SmartPtr<Vst2PluginInstance> mRunning;
    const vst2test::Vst2TestPluginBlock* (*mLastBlock)() = nullptr;
};

} // namespace pluginhost::test

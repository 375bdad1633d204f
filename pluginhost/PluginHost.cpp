#include "pluginhost/PluginHost.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginInstance.h"

#include <cassert>

namespace pluginhost {

namespace {

std::atomic<PluginHost*> processHost{nullptr};

} // namespace

PluginHost::PluginHost(bool dpiAware)
    : mInstanceRegistry(this, REGISTRY_CAPACITY), mMainThread(base::core::ThreadId::current()), mDpiAware(dpiAware)
{
    processHost.store(this);
}

PluginHost::~PluginHost()
{
    PluginHost* expected = this;
    processHost.compare_exchange_strong(expected, nullptr);
}

PluginHost* PluginHost::get() noexcept
{
    return processHost.load();
}

void PluginHost::setAudioSettings(std::int32_t sampleRate, std::int32_t blockSize, std::int32_t audioDeviceKind,
                                  const base::core::String& firstDeviceText,
                                  const base::core::String& secondDeviceText)
{
    mSampleRate.store(sampleRate, std::memory_order_relaxed);
    mBlockSize.store(blockSize, std::memory_order_relaxed);
    mAudioDeviceKind = audioDeviceKind;
    mAudioDeviceTexts[0] = firstDeviceText;
    mAudioDeviceTexts[1] = secondDeviceText;
}

bool PluginHost::prepareForDeletion()
{
    if (mWorkerThread) {
        mWorkerThread->join();
        mWorkerThread = nullptr;
    }
    return true;
}

} // namespace pluginhost

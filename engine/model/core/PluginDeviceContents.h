// engine/model/core/PluginDeviceContents.h — the contents of a plug-in device: which plug-in it hosts, the
// plug-in's parameter atoms (child list 0 of its node, edit for edit) and the settings its node plays with. The
// record holds the device's engine state (instance ids, load request, hang stamp and mark) and the link to its
// plug-in host, which the plug-in domain fills: the record itself never talks to a host.
//
// The hang stamp is the one member another thread touches: the audio thread stamps it, in milliseconds of the
// monotonic clock, just before the plug-in processes a block and sets it to 0 after; the hang watchdog reads it on
// the document thread. Everything else: document thread only.
#pragma once

#include "engine/model/core/PluginDeviceContentsBase.h"

#include "engine/node/PluginDeviceHostLink.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class PluginDeviceContents : public PluginDeviceContentsBase {
public:
    static constexpr std::uint32_t PARAMETERS_LIST = 0;
    static constexpr std::int32_t NO_INSTANCE = -1;

    using PluginDeviceContentsBase::PluginDeviceContentsBase;

    /// An inserted atom gets its node, made and initialised when it has none, before its add record; a removal
    /// queues its record before the atom leaves; emptying queues the clear also for an empty list, and the model
    /// announces a removal only for a list with items.
    void insertIntoParameters(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromParameters(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllParameters() override;

    /// The plug-in standard of the device's plug-in (the plug-in API type: 0 VST 2, 1 VST 3) and the text that
    /// names the plug-in inside its bundle. The leaves, in the plug-in domain, answer them and perform the front
    /// end's requests.
    virtual std::int32_t getPluginApiType() const = 0;
    virtual base::core::String getPluginIdentifier() const = 0;

    /// Id of the loaded instance in its host; NO_INSTANCE without one or once detached from it.
    std::int32_t getPluginInstanceId() const noexcept { return mPluginInstanceId; }
    void setPluginInstanceId(std::int32_t id) noexcept { mPluginInstanceId = id; }
    /// The instance that the device's deletion destroys: the id taken when it was made.
    std::int32_t getPluginInstanceIdToDestroy() const noexcept { return mPluginInstanceIdToDestroy; }
    void setPluginInstanceIdToDestroy(std::int32_t id) noexcept { mPluginInstanceIdToDestroy = id; }
    /// "request_id" of the last load the front end asked for; -1 before the first.
    std::int32_t getLoadRequestId() const noexcept { return mLoadRequestId; }
    void setLoadRequestId(std::int32_t id) noexcept { mLoadRequestId = id; }
    /// Set once, when the device leaves the document for good.
    bool isRemovedFromDocument() const noexcept { return mIsRemovedFromDocument; }
    void markRemovedFromDocument() noexcept { mIsRemovedFromDocument = true; }
    /// Reported hung and not yet reported as no longer hung.
    bool isHung() const noexcept { return mIsHung; }
    void setHung(bool hung) noexcept { mIsHung = hung; }

    /// The audio thread's stamp: monotonic milliseconds at the start of the block the plug-in is processing, 0
    /// outside one. Relaxed: a stale value only moves a hang report to the next check.
    std::atomic<std::int64_t>& getProcessingStartTimeMs() noexcept { return mProcessingStartTimeMs; }

    /// Null until the device first meets a plug-in host.
    PluginDeviceHostLink* getHostLink() const noexcept { return mHostLink.get(); }
    void setHostLink(base::core::SmartPtr<PluginDeviceHostLink> link) noexcept { mHostLink = std::move(link); }

private:
    std::int32_t mPluginInstanceId = NO_INSTANCE;
    std::int32_t mPluginInstanceIdToDestroy = NO_INSTANCE;
    std::int32_t mLoadRequestId = -1;
    bool mIsRemovedFromDocument = false;
    bool mIsHung = false;
    std::atomic<std::int64_t> mProcessingStartTimeMs{0};
    base::core::SmartPtr<PluginDeviceHostLink> mHostLink;
};

} // namespace kst::core

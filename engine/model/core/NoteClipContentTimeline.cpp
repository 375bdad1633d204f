#include "engine/model/core/NoteClipContentTimeline.h"
#include "engine/model/core/PlaybackEventsHandler.h"

#include <atomic>

namespace kst::core {

namespace {

// Installed once at start-up, read on the document threads after.
std::atomic<PlaybackEventsHandler*> installedHandler{nullptr};

} // namespace

void PlaybackEventsHandler::install(PlaybackEventsHandler* handler) noexcept
{
    installedHandler.store(handler, std::memory_order_release);   // pairs with the acquire in installed()
}

PlaybackEventsHandler* PlaybackEventsHandler::installed() noexcept
{
    return installedHandler.load(std::memory_order_acquire);   // pairs with the release in install()
}

NoteClipContentTimeline::~NoteClipContentTimeline()
{
    if (PlaybackEventsHandler* handler = PlaybackEventsHandler::installed()) {
        handler->timelineDestroyed(*this);
    }
}

void NoteClipContentTimeline::setEnginePlaybackEvents(const std::vector<std::uint8_t>& value)
{
    NoteClipContentTimelineBase::setEnginePlaybackEvents(value);
    if (PlaybackEventsHandler* handler = PlaybackEventsHandler::installed()) {
        handler->playbackEventsChanged(*this);
    }
}

} // namespace kst::core

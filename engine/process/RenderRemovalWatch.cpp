/*
 * Matches change requests, as they arrive, against the render in progress and leaves marks that
 * the rendering thread polls. The document thread names the project, then arms and disarms the
 * watch around a render, each step moving a generation counter on. A removal is recorded as the
 * generation it was heard in, so no mark needs clearing between renders: an old one stops
 * matching.
 */
#include "engine/process/RenderRemovalWatch.h"

#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/engine_configuration/EngineConfigurationBase.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/Int32ValueChangeRequest.h"
#include "orrery/client/RemoveAllItemsChangeRequest.h"
#include "orrery/client/RemoveItemChangeRequest.h"

namespace kst::core {

namespace {

/// Composites nest no deeper than this in what a front end sends; deeper ones are not looked into.
constexpr int MAX_DEPTH = 8;

} // namespace

RenderRemovalWatch& RenderRemovalWatch::instance() noexcept
{
    static RenderRemovalWatch watch;
    return watch;
}

void RenderRemovalWatch::beginQueue(std::int32_t projectServiceId) noexcept
{
    mProjectGone.store(false, std::memory_order_relaxed);
    mProjectServiceId.store(projectServiceId, std::memory_order_relaxed);
}

// Moving the counter on also outdates any earlier removal. From the initial 1, arming gives 2; a
// removal heard then stores 2 and isRemoved holds, until disarm makes the counter 3 and the two
// differ again.
void RenderRemovalWatch::arm(std::int32_t documentId, std::int32_t index) noexcept
{
    mIndex.store(index, std::memory_order_relaxed);
    mDocumentId.store(documentId, std::memory_order_relaxed);
    // Pairs with the acquire in noteRequest.
    mGeneration.fetch_add(1, std::memory_order_release);
}

void RenderRemovalWatch::disarm() noexcept
{
    mDocumentId.store(0, std::memory_order_relaxed);
    // Pairs with the acquire in noteRequest: a removal heard from here on belongs to no render.
    mGeneration.fetch_add(1, std::memory_order_release);
}

void RenderRemovalWatch::noteMessage(const orrery::core::ModelObject& message) noexcept
{
    noteRequest(message, 0);
}

void RenderRemovalWatch::noteRequest(const orrery::core::ModelObject& request, int depth) noexcept
{
    if (const auto* composite = dynamic_cast<const orrery::protocol::CompositeRequest*>(&request)) {
        // The message itself is depth 0, so composites at depths 0 to 7 are opened and one at
        // depth 8 is passed over, which bounds the recursion.
        for (std::size_t item = 0; depth < MAX_DEPTH && item < composite->getRequestCount(); ++item) {
            if (const orrery::core::ModelObject* inner = composite->getRequest(item)) {
                noteRequest(*inner, depth + 1);
            }
        }
        return;
    }
    if (const auto* value = dynamic_cast<const orrery::protocol::Int32ValueChangeRequest*>(&request)) {
        using Configuration = engine_configuration::EngineConfigurationClass;
        const std::int32_t project = mProjectServiceId.load(std::memory_order_relaxed);
        // Activating the same project again changes nothing. Once set, the mark stays even if the
        // project becomes active again, until beginQueue or endQueue clears it.
        if (project != 0 && value->getPropertyId() == Configuration::ActiveDocumentServiceIdAttributeDefinition::ID &&
            value->getValue() != project) {
            // Pairs with the acquire in isProjectGone.
            mProjectGone.store(true, std::memory_order_release);
        }
        return;
    }
    const auto* change = dynamic_cast<const orrery::protocol::OneToManyRelationshipChangeRequest*>(&request);
    if (change == nullptr ||
        change->getRelationshipId() != KestrelDocumentClass::QueuedRenderingTasksRelationshipDefinition::ID) {
        return;
    }
    // Pairs with the releases in arm and disarm.
    const std::uint64_t generation = mGeneration.load(std::memory_order_acquire);
    // Read after the generation: if another arm comes in between, the mark carries the older
    // generation and cannot stop the newer render.
    const std::int32_t documentId = mDocumentId.load(std::memory_order_relaxed);
    if (documentId == 0 || change->getTargetObjectId() != documentId) {
        return;
    }
    const auto* removal = dynamic_cast<const orrery::protocol::RemoveItemChangeRequest*>(change);
    if ((removal != nullptr && removal->getIndexToRemove() == mIndex.load(std::memory_order_relaxed)) ||
        dynamic_cast<const orrery::protocol::RemoveAllItemsChangeRequest*>(change) != nullptr) {
        // Pairs with the acquire in isRemoved.
        mRemovedGeneration.store(generation, std::memory_order_release);
    }
}

} // namespace kst::core

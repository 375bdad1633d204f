// engine/sampling/MultisampleNodes.h — the nodes of a multisample: one node per zone, with the zone's box of keys,
// velocities and select values, its crossfade widths, logic and parameters and the node of the zone's sample; and
// the resource's node, whose list 0 holds the zone nodes in the zones' order and whose record answers a note with
// the zones that sound (MultisampleResourceData::selectSamples): always-play zones at once, round-robin zones by
// turns, each corner of a zone's box on its own, so that zones meeting in their crossfade bands both sound.
//
// Built on the document thread; messages and list edits are applied on the audio thread between chunks, and the
// selection runs on the audio thread of the player; deleted on the document thread after the audio thread let go.
#pragma once

#include "engine/sampling/SamplerResourceNode.h"

#include "engine/node/NodeWithChildList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class EngineObject;
class MultisampleZone;

class MultisampleZoneNode final : public EngineObjectNode {
public:
    /// The numbers of "zone_logic"; another number never sounds.
    enum ZoneLogic : std::int32_t { ALWAYS_PLAY = 0, ROUND_ROBIN = 1 };

    /// The node of zone: its box, widths, logic and parameters as the document holds them, and the node of its
    /// resource, made on first use; a zone without a resource gets none, and is never selected.
    static MultisampleZoneNode* create(MultisampleZone& zone);
    /// The node factory installed for "multisample_zone".
    static EngineObjectNode* createFor(EngineObject& object);

    /// Deletes the sample's node unless its object queued its deletion (deleteHeldNode).
    ~MultisampleZoneNode() override;

    void refresh() override {}
    /// Messages 0 to 11 store a bound or a width, 12 the logic (int32 each), 13 to 15 a parameter (double), 16 the
    /// node of the zone's new resource (null for none), held from then on; the previous one is its object's.
    /// Others are ignored. Audio thread, no heap call.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// When the node goes by its own record while the resource's list still names it (its zone went outside any
    /// action), it leaves that list, which would otherwise delete it a second time.
    void prepareForDelete() override;

    /// The crossfade gain of the note: 0 outside the box, else the product of the three axes' fades.
    float zoneGain(std::int32_t key, std::int32_t velocity, std::int32_t select) const noexcept;
    /// The corners of the box that hold the note (bit k: key half bit 0, velocity half bit 1, select half bit 2,
    /// 0 lower, 1 upper); 0 outside the box, 0xFF clear of every crossfade band.
    std::uint8_t cornerMask(std::int32_t key, std::int32_t velocity, std::int32_t select) const noexcept;

    /// Null for a zone without a resource.
    SingleSampleResourceNode* getSampleNode() const noexcept { return mSampleNode; }

    std::int32_t mLowKey = 0;
    std::int32_t mHighKey = 0;
    std::int32_t mLowVelocity = 0;
    std::int32_t mHighVelocity = 0;
    std::int32_t mLowSelect = 0;
    std::int32_t mHighSelect = 0;
    std::int32_t mLowKeyCf = 0;
    std::int32_t mHighKeyCf = 0;
    std::int32_t mLowVelocityCf = 0;
    std::int32_t mHighVelocityCf = 0;
    std::int32_t mLowSelectCf = 0;
    std::int32_t mHighSelectCf = 0;
    /// The resource's note counter of the selection in which the zone last sounded.
    std::int32_t mLastPlayed = 0;
    double mZoneParameter1 = 0.0;
    double mZoneParameter2 = 0.0;
    double mZoneParameter3 = 0.0;
    std::int32_t mZoneLogic = ALWAYS_PLAY;

protected:
    /// The sample's node went by its own record: the zone stops naming it.
    void heldNodeGoes(EngineObjectNode& node) noexcept override;

private:
    explicit MultisampleZoneNode(MultisampleZone& zone) noexcept;

    /// The zone now sounds node (null for none): holds it, after letting go of the one it held.
    void takeSampleNode(SingleSampleResourceNode* node) noexcept;

    SingleSampleResourceNode* mSampleNode = nullptr;   // held (hold), deleted with this node
};

class MultiSampleResourceNode final : public NodeWithChildList<SamplerResourceNode, MultisampleZoneNode> {
public:
    /// Round-robin choices kept between two advancing selections; later ones are not recorded.
    static constexpr std::size_t PENDING_CAPACITY = 64;

    /// No zones and no record until refresh.
    explicit MultiSampleResourceNode(EngineObjectInterface* object) noexcept;
    /// Deletes the record, then the zone nodes still listed (with their samples' nodes).
    ~MultiSampleResourceNode() override;

    /// The nodes of the resource's zones, made on first use, join list 0 in order; then a new record. Document
    /// thread, while the node is made. Throws what making a zone's node throws.
    void refresh() override;
    /// List 0 only, each edit clearing the pending round-robin choices (their indices would shift); another list
    /// is a programming error that ends the process. Audio thread.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void clearChildNodes(std::uint32_t childList) override;

    SamplerResourceData* getData() const noexcept override;

    /// The selection of the record: play for each zone that sounds for the note, always-play zones first, then the
    /// round-robin zones whose turn it is, each group in zone order. Unless keepRoundRobinState, the selection
    /// advances: the choices of the previous advancing selection become the zones' last turns first. Audio thread;
    /// no heap call, no lock.
    void selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select, bool keepRoundRobinState,
                       const SamplerResourceData::PlayFunction& play);

    /// The zone node leaves list 0, found by address: a zone node that goes by its own record. Audio thread.
    void dropZone(MultisampleZoneNode& zone) noexcept;

    std::int32_t getNoteCounter() const noexcept { return mNoteCounter; }
    std::size_t getPendingRoundRobinCount() const noexcept { return mPendingRoundRobinCount; }

private:
    struct PendingChoice {
        std::size_t zoneIndex;
        std::int32_t counter;
    };

    void childAdded(MultisampleZoneNode& child) override;
    void childRemoved(MultisampleZoneNode& child) override;

    std::unique_ptr<MultisampleResourceData> mData;
    std::int32_t mNoteCounter = 0;
    std::array<PendingChoice, PENDING_CAPACITY> mPendingRoundRobin{};
    std::size_t mPendingRoundRobinCount = 0;
};

} // namespace kst::core

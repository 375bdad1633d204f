/*
 * Works out which zones of a multisample sound for a note and how loud each is. A zone node starts
 * with a copy of its document zone's fields, and messages then overwrite them one by one; the
 * selection reads only these copies. Each axis is placed on its own by placeOn, then the three
 * results are multiplied into a gain and intersected into a corner mask. The masks drive round
 * robin in two passes: the first finds the oldest turn at each corner, the second plays the zones
 * that match it. Turns are stored as list positions until the next advancing note, so they are
 * dropped when the list changes.
 */
#include "engine/sampling/MultisampleNodes.h"

#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

namespace {

// The zone's messages after its bounds and widths (0 to 11, in the order of ZONE_BOUNDS) and its logic.
enum ZoneMessage : std::uint32_t {
    FIRST_PARAMETER_MESSAGE = 13,
    LAST_PARAMETER_MESSAGE = 15,
};

/// The zone's int32 field of each of the messages 0 to 11.
constexpr std::int32_t MultisampleZoneNode::* ZONE_BOUNDS[] = {
    &MultisampleZoneNode::mLowKey,        &MultisampleZoneNode::mHighKey,
    &MultisampleZoneNode::mLowVelocity,   &MultisampleZoneNode::mHighVelocity,
    &MultisampleZoneNode::mLowSelect,     &MultisampleZoneNode::mHighSelect,
    &MultisampleZoneNode::mLowKeyCf,      &MultisampleZoneNode::mHighKeyCf,
    &MultisampleZoneNode::mLowVelocityCf, &MultisampleZoneNode::mHighVelocityCf,
    &MultisampleZoneNode::mLowSelectCf,   &MultisampleZoneNode::mHighSelectCf,
};
// Twelve entries, so the logic message must be number 12. The assertion below lets handleMessage
// index the table with every smaller number and send the one left over to mZoneLogic.
constexpr std::uint32_t ZONE_BOUND_MESSAGES = sizeof(ZONE_BOUNDS) / sizeof(ZONE_BOUNDS[0]);
static_assert(ZONE_BOUND_MESSAGES == MultisampleZone::ZONE_LOGIC_MESSAGE);

// Entries stand in message order, starting at FIRST_PARAMETER_MESSAGE: message 14 reaches entry 14
// - 13 = 1, mZoneParameter2. A new entry needs LAST_PARAMETER_MESSAGE raised with it.
constexpr double MultisampleZoneNode::* ZONE_PARAMETERS[] = {
    &MultisampleZoneNode::mZoneParameter1,
    &MultisampleZoneNode::mZoneParameter2,
    &MultisampleZoneNode::mZoneParameter3,
};

/// Where a note's value lies on one axis of a box: which halves hold it (bit 0 the lower, bit 1 the upper; none
/// outside the range) and its crossfade gain. The bands are compared in 64 bits: bounds and widths come from the
/// front end as any int32.
struct AxisPlace {
    unsigned halves;
    float gain;
};

constexpr unsigned LOWER_AXIS_HALF = 1;
constexpr unsigned UPPER_AXIS_HALF = 2;

// Both ends of the range are inside it, and the fades never reach 0 there. With low 10 and lowCf
// 4, the values 10, 11, 12, 13 give 0.2, 0.4, 0.6, 0.8 and 14 gives 1. A neighbour with high 13
// and highCf 4 gives 0.8, 0.6, 0.4, 0.2 on the same values, so the two gains add up to 1.
AxisPlace placeOn(std::int32_t value, std::int32_t low, std::int32_t high, std::int32_t lowCf,
                  std::int32_t highCf) noexcept
{
    // A range with low above high holds no value, so such a zone is silent.
    if (value < low || value > high) {
        return {0, 0.0f};
    }
    // A width of zero or less makes no band: no value inside the range can be below low + lowCf,
    // so the gain stays 1 there.
    const bool inLowerBand = std::int64_t{value} < std::int64_t{low} + lowCf;
    const bool inUpperBand = std::int64_t{value} > std::int64_t{high} - highCf;
    // Inside the range a band's width is at least 1, so neither division is by zero.
    const float fadeIn =
        inLowerBand ? (static_cast<float>(value) + 1.0f - static_cast<float>(low)) / (static_cast<float>(lowCf) + 1.0f)
                    : 1.0f;
    const float fadeOut = inUpperBand ? (static_cast<float>(high) + 1.0f - static_cast<float>(value)) /
                                            (static_cast<float>(highCf) + 1.0f)
                                      : 1.0f;
    // Where wide bands overlap, the value counts as the lower half only, though both fades still
    // apply. With low 10, high 12 and both widths 3, the value 11 gets the lower half and a gain
    // of 0.5 * 0.5 = 0.25.
    const unsigned halves = inLowerBand ? LOWER_AXIS_HALF : inUpperBand ? UPPER_AXIS_HALF : LOWER_AXIS_HALF | UPPER_AXIS_HALF;
    return {halves, fadeIn * fadeOut};
}

/// The corners (of eight) that pick a half this axis holds; lowerCorners are those picking its lower half.
constexpr std::uint8_t cornersOf(unsigned halves, std::uint8_t lowerCorners) noexcept
{
    return static_cast<std::uint8_t>(((halves & LOWER_AXIS_HALF) != 0 ? lowerCorners : 0) |
                                     ((halves & UPPER_AXIS_HALF) != 0 ? static_cast<std::uint8_t>(~lowerCorners) : 0));
}

} // namespace

MultisampleZoneNode* MultisampleZoneNode::create(MultisampleZone& zone)
{
    // First, as it may throw: a sample node made here stays its object's until the zone node holds it.
    auto* sampleNode = dynamic_cast<SingleSampleResourceNode*>(EngineObject::nodeOf(zone.getResource()));
    auto* node = new MultisampleZoneNode(zone);
    node->mLowKey = zone.getLowKey();
    node->mHighKey = zone.getHighKey();
    node->mLowVelocity = zone.getLowVelocity();
    node->mHighVelocity = zone.getHighVelocity();
    node->mLowSelect = zone.getLowSelect();
    node->mHighSelect = zone.getHighSelect();
    node->mLowKeyCf = zone.getLowKeyCf();
    node->mHighKeyCf = zone.getHighKeyCf();
    node->mLowVelocityCf = zone.getLowVelocityCf();
    node->mHighVelocityCf = zone.getHighVelocityCf();
    node->mLowSelectCf = zone.getLowSelectCf();
    node->mHighSelectCf = zone.getHighSelectCf();
    node->mZoneLogic = integerOf(zone.getZoneLogic());
    node->mZoneParameter1 = zone.getZoneParameter1();
    node->mZoneParameter2 = zone.getZoneParameter2();
    node->mZoneParameter3 = zone.getZoneParameter3();
    node->takeSampleNode(sampleNode);
    return node;
}

EngineObjectNode* MultisampleZoneNode::createFor(EngineObject& object)
{
    auto* zone = dynamic_cast<MultisampleZone*>(&object);
    return zone != nullptr ? create(*zone) : nullptr;
}

MultisampleZoneNode::MultisampleZoneNode(MultisampleZone& zone) noexcept : EngineObjectNode(&zone) {}

MultisampleZoneNode::~MultisampleZoneNode()
{
    deleteHeldNode(mSampleNode);
}

// Handing in the node already held must be a no-op, or it would be let go of and lose its owner
// just before being held again.
void MultisampleZoneNode::takeSampleNode(SingleSampleResourceNode* node) noexcept
{
    if (node == mSampleNode) {
        return;
    }
    if (mSampleNode != nullptr) {
        letGoOfHeldNode(mSampleNode);
        // Cleared only while this zone is still the owner, so an owner set by someone else stays.
        if (mSampleNode->getOwner() == this) {
            mSampleNode->setOwner(nullptr);
        }
    }
    mSampleNode = node;
    hold(node);
}

void MultisampleZoneNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    // Only the pointer is dropped, with no letting go or deleting, because the node is already on
    // its way out. The destructor and the selection then find null instead of a dead node.
    if (&node == mSampleNode) {
        mSampleNode = nullptr;
    }
}

void MultisampleZoneNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Ids are unsigned, so this one test covers 0 to 12. An argument of the wrong type leaves the
    // field as it was.
    if (messageId <= MultisampleZone::ZONE_LOGIC_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            (messageId < ZONE_BOUND_MESSAGES ? this->*ZONE_BOUNDS[messageId] : mZoneLogic) = arguments->getInt32(0);
        }
    } else if (messageId >= FIRST_PARAMETER_MESSAGE && messageId <= LAST_PARAMETER_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            this->*ZONE_PARAMETERS[messageId - FIRST_PARAMETER_MESSAGE] = arguments->getDouble(0);
        }
    } else if (messageId == MultisampleZone::RESOURCE_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            auto* node = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            // A null argument or a node of another type becomes null here, so the zone lets go of
            // its sample and is skipped by the selection.
            takeSampleNode(dynamic_cast<SingleSampleResourceNode*>(node));
        }
    }
}

void MultisampleZoneNode::prepareForDelete()
{
    // A holder that is going too deletes its own list, so there is nothing to leave.
    if (goesWithHolder()) {
        return;
    }
    if (auto* resource = dynamic_cast<MultiSampleResourceNode*>(getOwnerNode())) {
        resource->dropZone(*this);
    }
}

float MultisampleZoneNode::zoneGain(std::int32_t key, std::int32_t velocity, std::int32_t select) const noexcept
{
    const AxisPlace onKey = placeOn(key, mLowKey, mHighKey, mLowKeyCf, mHighKeyCf);
    const AxisPlace onVelocity = placeOn(velocity, mLowVelocity, mHighVelocity, mLowVelocityCf, mHighVelocityCf);
    const AxisPlace onSelect = placeOn(select, mLowSelect, mHighSelect, mLowSelectCf, mHighSelectCf);
    return onKey.gain * onVelocity.gain * onSelect.gain;
}

std::uint8_t MultisampleZoneNode::cornerMask(std::int32_t key, std::int32_t velocity,
                                             std::int32_t select) const noexcept
{
    const AxisPlace onKey = placeOn(key, mLowKey, mHighKey, mLowKeyCf, mHighKeyCf);
    const AxisPlace onVelocity = placeOn(velocity, mLowVelocity, mHighVelocity, mLowVelocityCf, mHighVelocityCf);
    const AxisPlace onSelect = placeOn(select, mLowSelect, mHighSelect, mLowSelectCf, mHighSelectCf);
    // The constants are the corners whose bit for that axis is 0: 0x55 for key, 0x33 for velocity,
    // 0x0F for select. A note in the lower key band, the upper velocity band and clear on select
    // gives 0x55 & 0xCC & 0xFF = 0x44, corners 2 and 6. An axis that misses the note contributes 0
    // and empties the mask.
    return cornersOf(onKey.halves, 0x55) & cornersOf(onVelocity.halves, 0x33) & cornersOf(onSelect.halves, 0x0F);
}

MultiSampleResourceNode::MultiSampleResourceNode(EngineObjectInterface* object) noexcept
    : NodeWithChildList(object)
{
}

MultiSampleResourceNode::~MultiSampleResourceNode() = default;

void MultiSampleResourceNode::refresh()
{
    auto* resource = getObject() != nullptr ? dynamic_cast<MultisampleResource*>(&getObject()->getModelObject())
                                            : nullptr;
    // Zones are adopted only into an empty list, so a repeated refresh does not list them twice.
    if (resource != nullptr && getChildren().empty()) {
        for (std::size_t index = 0; index < resource->getZonesCount(); ++index) {
            if (auto* zone = dynamic_cast<MultisampleZoneNode*>(EngineObject::nodeOf(resource->getZonesItem(index)))) {
                adopt(zone);
            }
        }
    }
    // Replaces and deletes any earlier record, so a pointer obtained from getData before a refresh
    // must not be used after it.
    mData = std::make_unique<MultisampleResourceData>(*this);
}

void MultiSampleResourceNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // A null child fails the cast and ends up here as well.
    if (childList != MultisampleResource::ZONES_CHILD_LIST || dynamic_cast<MultisampleZoneNode*>(child) == nullptr) {
        BASE_ILLEGAL_STATE("Unknown child type");
    }
    NodeWithChildList::addChildNode(childList, child, index);
}

void MultiSampleResourceNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != MultisampleResource::ZONES_CHILD_LIST) {
        BASE_ILLEGAL_STATE("Unknown child type");
    }
    NodeWithChildList::removeChildNode(childList, child, index);
}

void MultiSampleResourceNode::clearChildNodes(std::uint32_t childList)
{
    if (childList != MultisampleResource::ZONES_CHILD_LIST) {
        BASE_ILLEGAL_STATE("Unknown child type");
    }
    NodeWithChildList::clearChildNodes(childList);
    mPendingRoundRobinCount = 0;
}

void MultiSampleResourceNode::childAdded(MultisampleZoneNode&)
{
    mPendingRoundRobinCount = 0;
}

void MultiSampleResourceNode::childRemoved(MultisampleZoneNode&)
{
    mPendingRoundRobinCount = 0;
}

// The base list edit needs a position, so the address is looked up first. A zone that is not
// listed is left alone.
void MultiSampleResourceNode::dropZone(MultisampleZoneNode& zone) noexcept
{
    const NodeChildContainer<MultisampleZoneNode>& zones = getChildren();
    const auto found = std::find(zones.begin(), zones.end(), &zone);
    if (found != zones.end()) {
        NodeWithChildList::removeChildNode(MultisampleResource::ZONES_CHILD_LIST, &zone,
                                           static_cast<std::size_t>(found - zones.begin()));
    }
}

SamplerResourceData* MultiSampleResourceNode::getData() const noexcept
{
    return mData.get();
}

void MultiSampleResourceNode::selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select,
                                            bool keepRoundRobinState, const SamplerResourceData::PlayFunction& play)
{
    const NodeChildContainer<MultisampleZoneNode>& zones = getChildren();
    const std::size_t zoneCount = zones.size();
    // Choices are committed here and not when they are made, so a call with keepRoundRobinState
    // compares the same turns as the note before it and picks the same zones again. Such a repeat
    // may queue a choice twice, which is harmless as both entries carry the same counter.
    if (!keepRoundRobinState) {
        // Wraps rather than overflowing; it would take years of notes.
        mNoteCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(mNoteCounter) + 1u);
        const std::size_t pending = std::min(mPendingRoundRobinCount, PENDING_CAPACITY);
        for (std::size_t entry = 0; entry < pending; ++entry) {
            const PendingChoice& choice = mPendingRoundRobin[entry];
            if (choice.zoneIndex < zoneCount) {
                zones.at(choice.zoneIndex)->mLastPlayed = choice.counter;
            }
        }
        mPendingRoundRobinCount = 0;
    }
    // Dereferences the sample node, so both passes must skip zones without one before calling it.
    const auto sound = [&](const MultisampleZoneNode& zone, std::size_t index) {
        play(zone.getSampleNode()->getData(), zone.zoneGain(key, velocity, select), zone.mZoneParameter1,
             zone.mZoneParameter2, zone.mZoneParameter3, static_cast<std::int32_t>(index));
    };

    std::int32_t cornerMinima[8];
    // Starts at the current counter and sinks to the smallest mLastPlayed among the round-robin
    // zones at each corner. A corner no such zone holds keeps the counter, and the second pass
    // never looks at it.
    std::fill(std::begin(cornerMinima), std::end(cornerMinima), mNoteCounter);
    for (std::size_t index = 0; index < zoneCount; ++index) {
        MultisampleZoneNode& zone = *zones.at(index);
        // Must come before the minima: a zone without a sample never gets a turn, so its old
        // mLastPlayed would stay the minimum and keep the others at its corners from playing.
        if (zone.getSampleNode() == nullptr) {
            continue;
        }
        const std::uint8_t corners = zone.cornerMask(key, velocity, select);
        if (corners == 0) {
            continue;
        }
        if (zone.mZoneLogic == MultisampleZoneNode::ROUND_ROBIN) {
            for (int corner = 0; corner < 8; ++corner) {
                if ((corners >> corner & 1u) != 0) {
                    cornerMinima[corner] = std::min(cornerMinima[corner], zone.mLastPlayed);
                }
            }
        } else if (zone.mZoneLogic == MultisampleZoneNode::ALWAYS_PLAY) {
            sound(zone, index);
            zone.mLastPlayed = mNoteCounter;
        }
    }

    // Corners already given to a zone in this pass. Zones with equal turns are settled by list
    // order: with A and B both at 0, note 1 plays A and B finds its corners taken; note 2 sees A
    // at 1 and plays B; note 3 sees A at 1 and B at 2 and plays A.
    unsigned taken = 0;
    for (std::size_t index = 0; index < zoneCount; ++index) {
        const MultisampleZoneNode& zone = *zones.at(index);
        if (zone.mZoneLogic != MultisampleZoneNode::ROUND_ROBIN || zone.getSampleNode() == nullptr) {
            continue;
        }
        const std::uint8_t corners = zone.cornerMask(key, velocity, select);
        // Two zones crossfading on key hold 0xAA and 0x55, which share no corner, so both can
        // sound. Two zones clear of their bands both hold 0xFF, so only one can.
        if (corners == 0 || (corners & taken) != 0) {
            continue;
        }
        // The zone has to hold the oldest turn at every corner it covers; being oldest at just
        // some of them is not enough.
        bool itsTurn = true;
        for (int corner = 0; corner < 8 && itsTurn; ++corner) {
            itsTurn = (corners >> corner & 1u) == 0 || zone.mLastPlayed == cornerMinima[corner];
        }
        if (!itsTurn) {
            continue;
        }
        taken |= corners;
        sound(zone, index);
        // mLastPlayed is not touched here, only queued. When the queue is full the zone still
        // sounds but keeps its old turn, so it remains first in line for a later note.
        if (mPendingRoundRobinCount < PENDING_CAPACITY) {
            mPendingRoundRobin[mPendingRoundRobinCount++] = {index, mNoteCounter};
        }
    }
}

// The counter, the queue and the last turns live in the nodes, so a new record made by refresh
// does not restart the round robin.
void MultisampleResourceData::selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select,
                                            bool keepRoundRobinState, const PlayFunction& play)
{
    mNode->selectSamples(key, velocity, select, keepRoundRobinState, play);
}

} // namespace kst::core

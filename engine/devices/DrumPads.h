// engine/devices/DrumPads.h — the drum pads: a list container whose chains the pads play, and the choke pairs
// that its node applies. Pads are document data only; the chokes reach the node as one packed list, sent afresh
// after every single insertion and removal, whoever makes it, and after an emptying, so that the node never goes
// on choking with pairs the document no longer has. A later change of a choke's keys waits for the next list.
//
// The packed list: one 16-bit word per choke, the source key's low byte low and the destination key's high,
// sorted by source then destination key, equal words kept. It goes to the node as message 2 (value 0 a block from
// malloc of the words, null for none; value 1 their count, int32), which the node takes over; the list it held
// goes back with the message's record and is freed on the document thread. Without a node nothing is built.
//
// Document thread only; the node's list is the audio thread's once it is in the graph.
#pragma once

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/DrumPadsBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

/// The packed word of one choke.
constexpr std::uint16_t packedChoke(std::int32_t srcKey, std::int32_t dstKey) noexcept
{
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(srcKey) & 0xFFu) |
                                      ((static_cast<std::uint32_t>(dstKey) & 0xFFu) << 8));
}

class DrumPadsNode final : public MultiNestedDeviceChainContainerNode {
public:
    static constexpr std::uint32_t CHOKES_MESSAGE = 2;

    /// Takes over words (from malloc; null for none), count of them.
    DrumPadsNode(EngineObjectInterface* object, std::uint16_t* words, std::size_t count) noexcept;
    /// Frees the list it holds.
    ~DrumPadsNode() override;

    const std::uint16_t* getChokes() const noexcept { return mChokes; }
    std::size_t getChokeCount() const noexcept { return mChokeCount; }

    /// Message 2 replaces the choke list, leaving the old one in the record; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    std::uint16_t* mChokes;
    std::size_t mChokeCount;
};

class DrumPads : public DrumPadsBase {
public:
    using DrumPadsBase::DrumPadsBase;

    /// A DrumPadsNode starting from the chokes held now.
    EngineObjectNode* instantiateNode() override;

    // The generated edit, then message 2; an emptying sends the empty list, also for an empty list.
    void insertIntoChokes(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromChokes(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllChokes() override;

private:
    void sendChokes() const;
};

} // namespace kst::core

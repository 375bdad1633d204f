#include "engine/devices/DrumPads.h"

#include "engine/model/core/DrumChoke.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace kst::core {

namespace {

struct FreeWords {
    void operator()(std::uint16_t* words) const noexcept { std::free(words); }
};
struct PackedChokes {
    std::unique_ptr<std::uint16_t, FreeWords> words;
    std::size_t count = 0;
};

/// The packed list of the chokes of pads, in a block from malloc (null for none). Throws std::bad_alloc.
PackedChokes packChokes(const DrumPads& pads)
{
    PackedChokes packed;
    const std::size_t count = pads.getChokesCount();
    if (count == 0) {
        return packed;
    }
    packed.words.reset(static_cast<std::uint16_t*>(std::malloc(count * sizeof(std::uint16_t))));
    if (packed.words == nullptr) {
        throw std::bad_alloc();
    }
    std::uint16_t* words = packed.words.get();
    for (std::size_t index = 0; index < count; ++index) {
        if (const auto* choke = dynamic_cast<const DrumChoke*>(pads.getChokesItem(index))) {
            words[packed.count++] = packedChoke(choke->getSrcKey(), choke->getDstKey());
        }
    }
    // Source key first: the low byte, then the high one.
    const auto byKeys = [](std::uint16_t left, std::uint16_t right) {
        const auto key = [](std::uint16_t word) { return ((word & 0xFFu) << 8) | (word >> 8); };
        return key(left) < key(right);
    };
    std::sort(words, words + packed.count, byKeys);
    return packed;
}

} // namespace

DrumPadsNode::DrumPadsNode(EngineObjectInterface* object, std::uint16_t* words, std::size_t count) noexcept
    : MultiNestedDeviceChainContainerNode(object), mChokes(words), mChokeCount(words != nullptr ? count : 0)
{
}

DrumPadsNode::~DrumPadsNode()
{
    std::free(mChokes);
}

void DrumPadsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CHOKES_MESSAGE) {
        MultiNestedDeviceChainContainerNode::handleMessage(messageId, arguments);
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::OWNED_BLOCK) || arguments->getCount() < 2 ||
        arguments->getTag(1) != engine::Arguments::INT32 || arguments->getInt32(1) < 0) {
        return;
    }
    auto* words = static_cast<std::uint16_t*>(arguments->exchangeOwnedBlock(0, mChokes));
    mChokes = words;
    mChokeCount = words != nullptr ? static_cast<std::size_t>(arguments->getInt32(1)) : 0;
}

EngineObjectNode* DrumPads::instantiateNode()
{
    PackedChokes packed = packChokes(*this);
    auto* node = new DrumPadsNode(this, packed.words.get(), packed.count);
    static_cast<void>(packed.words.release());
    return node;
}

void DrumPads::insertIntoChokes(orrery::core::ModelObject* item, std::size_t index)
{
    DrumPadsBase::insertIntoChokes(item, index);
    sendChokes();
}

void DrumPads::removeFromChokes(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    DrumPadsBase::removeFromChokes(item, index, deleted);
    sendChokes();
}

void DrumPads::removeAllChokes()
{
    if (getChokesCount() != 0) {
        DrumPadsBase::removeAllChokes();
    }
    sendChokes();
}

void DrumPads::sendChokes() const
{
    sendToNodeIfAny(*this, DrumPadsNode::CHOKES_MESSAGE, [this](engine::Arguments& arguments) {
        PackedChokes packed = packChokes(*this);
        arguments.addOwnedBlock(packed.words.release());
        arguments.addInt32(static_cast<std::int32_t>(packed.count));
    });
}

} // namespace kst::core

#include "engine/analysis/DataArrayComponent.h"

#include "engine/analysis/DataArrayComponentNode.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kst::common_atoms {

namespace {

float* allocateFloats(std::uint32_t floats)
{
    void* block = nullptr;
    if (posix_memalign(&block, 32, std::size_t{floats} * sizeof(float)) != 0 || block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<float*>(block);
}

} // namespace

float* DataArrayComponent::copyDataForEngine(const std::vector<float>& data, std::uint32_t floats)
{
    if (data.empty() || floats == 0) {
        return nullptr;
    }
    float* copy = allocateFloats(floats);
    const std::size_t kept = std::min<std::size_t>(data.size(), floats);
    std::memcpy(copy, data.data(), kept * sizeof(float));
    std::fill(copy + kept, copy + floats, 0.0f);
    return copy;
}

void DataArrayComponent::setData(const std::vector<float>& value)
{
    DataArrayComponentBase::setData(value);
    sendDataToNode();
}

void DataArrayComponent::sendDataToNode()
{
    const auto* node = dynamic_cast<const DataArrayComponentNode*>(getNode());
    const std::uint32_t floats = node != nullptr ? node->getFloatCount() : 0;
    // A node without ports takes no array; the document keeps its own.
    if (floats == 0) {
        return;
    }
    core::sendToNodeIfAny(*this, DataArrayComponentNode::SET_DATA_MESSAGE, [&](engine::Arguments& arguments) {
        // Each block is the record's as soon as it is made, so a fill that throws leaks neither.
        arguments.addInt32(static_cast<std::int32_t>(floats));
        arguments.addOwnedBlock(copyDataForEngine(getData(), floats));
        arguments.addOwnedBlock(allocateFloats(floats));
    });
}

void DataArrayComponent::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != DataArrayComponentNode::SET_DATA_MESSAGE) {
        DataArrayComponentBase::handleNodeMessage(messageId, arguments);
        return;
    }
    if (arguments == nullptr || arguments->getCount() < 2 || arguments->getTag(0) != engine::Arguments::INT32 ||
        arguments->getTag(1) != engine::Arguments::OWNED_BLOCK) {
        return;
    }
    const auto* block = static_cast<const float*>(arguments->getOwnedBlock(1));
    const std::int32_t bytes = arguments->getInt32(0);
    std::vector<float> data;
    if (block != nullptr && bytes > 0) {
        data.assign(block, block + bytes / 4);
    }
    // Recorded for the front end (which records only), then stored; the node takes it back as its next value.
    // The block goes with the record.
    setDataAndReport(data);
    DataArrayComponentBase::setData(data);
    sendDataToNode();
}

} // namespace kst::common_atoms

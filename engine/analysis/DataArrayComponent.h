// engine/analysis/DataArrayComponent.h — the record of "data_array_component": a float array of the document that
// its node (DataArrayComponentNode) emits inside a device as one generic event whenever it changes, and that
// arrays arriving on the node's inport replace, reported to the front end. Arrays travel to the node as owned
// blocks of the node's size (data_size floats when the node was made: a longer array is cut, a shorter one padded
// with 0), each message with a spare block for the node's next arrival.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/DataArrayComponentBase.h"

#include <cstdint>
#include <vector>

namespace engine {
class Arguments;
}

namespace kst::common_atoms {

class DataArrayComponent final : public DataArrayComponentBase {
public:
    using DataArrayComponentBase::DataArrayComponentBase;

    /// Null for an empty array or none of floats; otherwise floats floats from posix_memalign (alignment 32),
    /// the array's first ones, 0 after its end. Throws std::bad_alloc.
    static float* copyDataForEngine(const std::vector<float>& data, std::uint32_t floats);

    /// Stores an array that differs, then sends the node the array, whatever was stored.
    void setData(const std::vector<float>& value) override;
    /// Message 0 {int32 byte count, owned block}: the array that arrived at the node, recorded for the front end,
    /// stored and sent back to the node. Other ids go to the base.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    void sendDataToNode();
};

} // namespace kst::common_atoms

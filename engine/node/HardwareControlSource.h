// engine/node/HardwareControlSource.h — the face of a hardware control's node as the source of a value's user
// input: the id of the control's document object, read when the node was built. A value node reports that id with
// the value the control set, never the control's node, which the document may only read after it is gone.
#pragma once

#include <cstdint>

namespace kst::core {

class HardwareControlSource {
public:
    virtual ~HardwareControlSource() = default;

    /// The object id of the control's mappings object; 0 for none. Any thread; fixed once built.
    virtual std::int32_t getControlObjectId() const noexcept = 0;
};

} // namespace kst::core

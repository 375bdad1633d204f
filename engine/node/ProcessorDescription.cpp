/*
 * Copies port kinds into the storage their count selects and turns a description into the layout a
 * processor is built from.
 */
#include "engine/node/ProcessorDescription.h"

#include <algorithm>

namespace kst::core {

PortKinds::PortKinds(const std::int32_t* kinds, std::uint32_t count) : mSize(count)
{
    if (count > IN_PLACE) {
        mSpilled = std::make_unique<std::int32_t[]>(count);
    }
    // data() chooses by mSize, already set in the initialiser: 4 kinds land in place, 5 in the
    // array allocated above.
    std::copy_n(kinds, count, const_cast<std::int32_t*>(data()));
}

engine::ProcessorPortLayout ProcessorDescription::portLayout() const
{
    engine::ProcessorPortLayout layout;
    layout.oversamplingShift = static_cast<std::uint8_t>(oversampling);
    layout.inportCodes.assign(inportKinds.data(), inportKinds.data() + inportKinds.size());
    layout.outportCodes.assign(outportKinds.data(), outportKinds.data() + outportKinds.size());
    return layout;
}

} // namespace kst::core

// engine/node/NodeMessageArguments.h — the check that a node makes before it reads a message's value: messages
// come from the document side of this process, so a missing or mistyped value is a programming error.
#pragma once

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

namespace kst::core {

/// Whether arguments hold a first value with the tag; an assertion when they do not.
inline bool hasFirstArgument(const engine::Arguments* arguments, engine::Arguments::Tag tag) noexcept
{
    const bool present = arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == tag;
    BASE_ASSERT(present, "A node message without the value it carries");
    return present;
}

} // namespace kst::core

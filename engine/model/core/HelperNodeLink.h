// engine/model/core/HelperNodeLink.h — the tie between a shared-memory helper and its node. The node that holds a
// helper's node may delete it while the helper lives on (the holder goes and takes the node along, the helper held
// elsewhere), and a helper may go while its node lives on with its holder: through the tie the node tells a helper
// that still lives that it went, and a helper that went first is never called.
//
// Document thread only: nodes are deleted there, and helpers live there.
#pragma once

#include <memory>
#include <utility>

namespace kst::core {

class EngineSharedMemoryHelper;

class HelperNodeLink {
public:
    HelperNodeLink() = default;
    /// helper: the cell the helper empties as it goes.
    explicit HelperNodeLink(std::shared_ptr<EngineSharedMemoryHelper*> helper) noexcept : mHelper(std::move(helper)) {}

    /// The node goes: a helper that lives on has no node from now on. Nothing for an empty link; once.
    void nodeGoes() noexcept;

private:
    std::shared_ptr<EngineSharedMemoryHelper*> mHelper;
};

} // namespace kst::core

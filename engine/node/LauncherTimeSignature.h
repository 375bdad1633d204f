// engine/node/LauncherTimeSignature.h — what the master track's launcher asks of the transport's time signature:
// the signature in force, and a launched clip's signature to follow from its launch point on. The transport's
// time-signature node implements it; the document node hands it to the master track through its services, and
// the launcher does without while there is none.
//
// Audio thread, inside the master track's processing.
#pragma once

#include "engine/graph/TimeSignature.h"

namespace kst::core {

class LauncherTimeSignature {
public:
    /// The signature in force now; null while the node holds none.
    virtual const engine::TimeSignature* getCurrentTimeSignature() const noexcept = 0;
    /// Follows signature from time (24.8, in the block) on.
    virtual void followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t time) noexcept = 0;

protected:
    ~LauncherTimeSignature() = default;
};

} // namespace kst::core

/*
 * Gives the abstract base of tracks and groups its out-of-line destructor.
 */
#include "engine/model/core/TrackOrTrackGroup.h"

namespace kst::core {

TrackOrTrackGroup::~TrackOrTrackGroup() = default;

} // namespace kst::core

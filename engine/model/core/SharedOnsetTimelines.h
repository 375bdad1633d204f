// engine/model/core/SharedOnsetTimelines.h — the onset timelines of the project's audio files, which playback finds
// by their lookup ids. While the collection has a node, the timelines' nodes stand in its child list 0, kept in step
// element for element.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SharedOnsetTimelinesBase.h"

#include <cstddef>

namespace kst::core {

class SharedOnsetTimelines : public SharedOnsetTimelinesBase {
public:
    using SharedOnsetTimelinesBase::SharedOnsetTimelinesBase;

    // An insertion and a removal queue their node edit after the model's change, both reaching the audio thread in
    // the action's batch; emptying the list clears the child list first, so that no released timeline's node stays
    // listed there.
    void insertIntoTimelines(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromTimelines(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllTimelines() override;
};

} // namespace kst::core

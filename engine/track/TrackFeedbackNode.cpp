/*
 * Stores the launcher's latest state, start and length as they arrive and, when processed,
 * converts the raw positions to beats and packs everything at fixed offsets into the shared
 * record.
 */
#include "engine/track/TrackFeedbackNode.h"

#include "engine/graph/Context.h"

#include <cstring>

namespace kst::core {

namespace {

constexpr double BEATS_PER_RAW = 1.0 / engine::BeatTime::ONE_BEAT;

} // namespace

TrackFeedbackNode::TrackFeedbackNode(SharedMemoryAnalysisAtom& atom) : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE)
{
}

void TrackFeedbackNode::launch(std::int32_t state, engine::BeatTime startPosition) noexcept
{
    mState = state;
    mStartPosition = startPosition;
    ++mLaunchCounter;
}

void TrackFeedbackNode::setLength(bool flag, engine::BeatTime length) noexcept
{
    mFlag = flag;
    mLength = flag ? length : engine::BeatTime();
}

engine::ProcessableAndProcessFunc TrackFeedbackNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (getHelperNode() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &TrackFeedbackNode::processf);
}

void TrackFeedbackNode::processf(const engine::Context* context)
{
    auto* record = static_cast<unsigned char*>(getRecord());
    if (record == nullptr) {
        return;
    }
    const engine::BeatTime position =
        context->positionOverride != nullptr ? *context->positionOverride : context->beatPositions[0];
    // The raw values are subtracted before the conversion, so that only the difference is rounded
    // to float: a start at 1000 beats and a position at 1001.5 give 1.5. A position before the
    // start gives a negative number.
    const float played =
        mState != 0 ? static_cast<float>(static_cast<double>(position.getRaw() - mStartPosition.getRaw()) *
                                         BEATS_PER_RAW)
                    : 0.0f;
    const float length = static_cast<float>(static_cast<double>(mLength.getRaw()) * BEATS_PER_RAW);
    record[0] = static_cast<unsigned char>(mState & 0xFF);
    // Offsets 1, 5 and 10 are not aligned for four-byte values, so these go in by memcpy rather
    // than through a typed pointer.
    std::memcpy(record + 1, &mLaunchCounter, sizeof(mLaunchCounter));
    std::memcpy(record + 5, &played, sizeof(played));
    record[9] = mFlag ? 1 : 0;
    std::memcpy(record + 10, &length, sizeof(length));
}

} // namespace kst::core

// engine/model/tests/engine_objects/LoggingOnsetTimelines.h — shared onset timelines that log each list edit
// reaching the record, then make it as the generated base does.
#pragma once

#include "engine/model/tests/engine_objects/LoggingOnsetTimelinesBase.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kst::model_test {

class LoggingOnsetTimelines final : public LoggingOnsetTimelinesBase {
public:
    using LoggingOnsetTimelinesBase::LoggingOnsetTimelinesBase;

    void insertIntoTimelines(orrery::core::ModelObject* item, std::size_t index) override
    {
        edits.push_back("insert " + std::to_string(index));
        LoggingOnsetTimelinesBase::insertIntoTimelines(item, index);
    }
    void removeFromTimelines(orrery::core::ModelObject* item, std::size_t index, bool deleted) override
    {
        edits.push_back("remove " + std::to_string(index));
        LoggingOnsetTimelinesBase::removeFromTimelines(item, index, deleted);
    }
    void removeAllTimelines() override
    {
        edits.push_back("remove all");
        LoggingOnsetTimelinesBase::removeAllTimelines();
    }

    std::vector<std::string> edits;
};

} // namespace kst::model_test

// engine/recording/tests/SpentWriterTasks.h — takes every record of the writer thread's task pool while it lives,
// so that an open the audio thread posts meanwhile finds the pool spent; the records go back with it.
#pragma once

#include "engine/recording/WriterThread.h"

#include <vector>

namespace kst::recording_test {

class SpentWriterTasks {
public:
    /// Takes nothing when spend is false.
    explicit SpentWriterTasks(bool spend = true)
    {
        while (spend) {
            core::SampleWriterTask* task = core::SampleWriterTask::tryNewTask(core::SampleWriterTask::WRITE, nullptr);
            if (task == nullptr) {
                break;
            }
            mHeld.push_back(task);
        }
    }
    ~SpentWriterTasks()
    {
        for (core::SampleWriterTask* task : mHeld) {
            core::SampleWriterTask::deleteTask(task);
        }
    }
    SpentWriterTasks(const SpentWriterTasks&) = delete;
    SpentWriterTasks& operator=(const SpentWriterTasks&) = delete;

private:
    std::vector<core::SampleWriterTask*> mHeld;
};

} // namespace kst::recording_test

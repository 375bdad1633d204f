// pluginhost/vst3/tests/Vst3HostRecordingInstance.h — a VST 3 instance of the test plug-in that records what
// its host object forwards: the edits that reach the instance and the latency questions, with the thread.
#pragma once

#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/Vst3Plugin.h"
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluginhost::test {

class Vst3HostRecordingInstance final : public Vst3PluginInstance {
public:
    Vst3HostRecordingInstance(PluginHost* host, Vst3Plugin* plugin)
        : Vst3PluginInstance(host, 1, plugin, plugin->selectClass(""))
    {
        createComponentAndController();
    }

    void mapParameter(Steinberg::Vst::ParamID id, std::int32_t index) { mParameterIndexMap[id] = index; }
    /// The pending change marks: I/O buses, latency, bus names, parameter values, parameter list.
    std::vector<bool> marks() const
    {
        return {mIOBusesChanged.load(), mLatencyChanged.load(), mIOBusNamesChanged.load(),
                mParameterValuesChanged.load(), mParameterListChanged.load()};
    }
    void ignoreIOChanges() { mIOChangesIgnored.store(true); }
    Steinberg::Vst::IComponentHandler* handler() const
    {
        return static_cast<Steinberg::Vst::IComponentHandler*>(getVst3Host());
    }

    void beginParameterEdit(std::int32_t index, std::uint32_t id) override { record("begin", index, id, 0.0); }
    void parameterValueChangedByPlugin(std::int32_t index, std::uint32_t id, double value) override
    {
        record("perform", index, id, value);
    }
    void endParameterEdit(std::int32_t index, std::uint32_t id) override { record("end", index, id, 0.0); }

    /// Counts the questions, and those asked after `detached` was set.
    std::int32_t getLatency() override
    {
        ++latencyQuestions;
        if (detached.load()) {
            ++latencyQuestionsAfterDetach;
        }
        return latency;
    }

    std::vector<std::string> takeEdits()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return std::move(mEdits);
    }
    std::thread::id lastEditThread()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mLastEditThread;
    }

    std::int32_t latency = 0;
    std::atomic<bool> detached{false};
    std::atomic<int> latencyQuestions{0};
    std::atomic<int> latencyQuestionsAfterDetach{0};

private:
    void record(const char* kind, std::int32_t index, std::uint32_t id, double value)
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mEdits.push_back(std::string(kind) + " " + std::to_string(index) + " " + std::to_string(id) +
                         (kind[0] == 'p' ? " " + std::to_string(value) : ""));
        mLastEditThread = std::this_thread::get_id();
    }

    std::mutex mMutex;
    std::vector<std::string> mEdits;
    std::thread::id mLastEditThread;
};

} // namespace pluginhost::test

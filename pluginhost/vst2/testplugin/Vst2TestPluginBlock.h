// pluginhost/vst2/testplugin/Vst2TestPluginBlock.h — what the VST 2 test plug-in saw of its last audio block:
// the frames and channel pointers, the events handed over before it, and the answers of the host calls it
// made from inside the block. Shared by the plug-in and the tests that read it through
// vst2TestPluginLastBlock.
#pragma once

#include "pluginhost/vst2/Vst2Interface.h"

namespace vst2test {

struct Vst2TestPluginBlock {
    static constexpr int MAX_EVENTS = 300;
    static constexpr int MAX_CALLS = 8;

    struct Event {
        vst2::VstInt32 type;
        vst2::VstInt32 deltaFrames;
        unsigned char bytes[4];
        vst2::VstInt32 dumpBytes;
    };

    /// Blocks processed since the configuration.
    int blocks = 0;
    vst2::VstInt32 frames = 0;
    /// Non-null entries among the 128 channel pointers of each direction.
    int inputPointers = 0;
    int outputPointers = 0;
    /// The first output sample as the audio function found it.
    float firstOutputBefore = 0.0f;
    bool accumulating = false;
    int eventLists = 0;
    int eventCount = 0;
    Event events[MAX_EVENTS] = {};
    /// The answers of the scripted calls, in the table's order.
    int callCount = 0;
    vst2::VstIntPtr answers[MAX_CALLS] = {};
    /// What audioMasterGetTime pointed to, when a scripted call asked for it.
    bool hasTime = false;
    vst2::VstTimeInfo time{};
};

} // namespace vst2test

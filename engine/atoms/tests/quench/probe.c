/* Reports what it was handed: the input mask and the first sample of each of its two inputs, into its own
   state; output 0 is a constant it keeps in its state (−0.0 at first), output 1 the frame numbers; the result
   is whatever the test stored in its state. */
#include "fixture.h"

typedef struct {
    float inputMask;
    float first0;
    float first1;
    float constant;
    int32_t result;
    int32_t calls;
} Probe;

uint64_t probe_sizeof(void) { return sizeof(Probe); }

void probe_ctor(void* instance, void* mono)
{
    (void)mono;
    ((Probe*)instance)->constant = -0.0f;
    ((Probe*)instance)->result = 2;
}

void probe_dtor(void* instance) { (void)instance; }

int32_t probe_process(FIXTURE_PROCESS_ARGUMENTS)
{
    (void)eventInputs, (void)eventOutputs;
    Probe* probe = (Probe*)instance;
    probe->inputMask = (float)inputMask;
    probe->first0 = ((const float*)audioInputs[0])[0];
    probe->first1 = ((const float*)audioInputs[1])[0];
    ((float*)audioOutputs[0])[0] = probe->constant;
    *outputMask |= 1;
    float* frames = (float*)audioOutputs[1];
    for (int frame = 0; frame < FIXTURE_FRAMES; ++frame) {
        frames[frame] = (float)frame;
    }
    ++probe->calls;
    return probe->result;
}

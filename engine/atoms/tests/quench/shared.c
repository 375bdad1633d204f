/* Voices that share one mono state: each call counts itself there and outputs, as a constant, the count it
   saw; each voice keeps the count of its own calls. */
#include "fixture.h"

typedef struct {
    int64_t calls;
} Shared;

typedef struct {
    Shared* shared;
    int64_t calls;
} Voice;

uint64_t shared_mono_sizeof(void) { return sizeof(Shared); }

void shared_mono_ctor(void* mono) { ((Shared*)mono)->calls = 0; }

void shared_mono_dtor(void* mono) { (void)mono; }

uint64_t shared_sizeof(void) { return sizeof(Voice); }

void shared_ctor(void* instance, void* mono) { ((Voice*)instance)->shared = (Shared*)mono; }

void shared_dtor(void* instance) { (void)instance; }

int32_t shared_process(FIXTURE_PROCESS_ARGUMENTS)
{
    (void)audioInputs, (void)inputMask, (void)eventInputs, (void)eventOutputs;
    Voice* voice = (Voice*)instance;
    ++voice->calls;
    ((float*)audioOutputs[0])[0] = (float)++voice->shared->calls;
    *outputMask |= 1;
    return 1;
}

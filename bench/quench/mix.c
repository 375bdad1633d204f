/* The benchmark's component: two audio inputs mixed into two outputs, and every 8-byte event of its input
   passed on to its output, 256 frames a block. */
#define FIXTURE_FRAMES 256
#include "fixture.h"

#include <string.h>

uint64_t mix_sizeof(void) { return 8; }

void mix_ctor(void* instance, void* mono) { (void)instance, (void)mono; }

void mix_dtor(void* instance) { (void)instance; }

int32_t mix_process(FIXTURE_PROCESS_ARGUMENTS)
{
    (void)instance, (void)inputMask;
    const float* a = (const float*)audioInputs[0];
    const float* b = (const float*)audioInputs[1];
    float* sum = (float*)audioOutputs[0];
    float* difference = (float*)audioOutputs[1];
    for (int frame = 0; frame < FIXTURE_FRAMES; ++frame) {
        sum[frame] = 0.5f * a[frame] + 0.25f * b[frame];
        difference[frame] = b[frame] - a[frame];
    }
    *outputMask = 0;
    const FixtureEventPort* in = &eventInputs[0];
    FixtureEventPort* out = &eventOutputs[0];
    for (int32_t event = 0; event < in->count; ++event) {
        if (out->count == out->capacity) {
            out->grow(out);
        }
        memcpy((unsigned char*)out->data + (int64_t)out->count * 8, (const unsigned char*)in->data + (int64_t)event * 8, 8);
        ++out->count;
    }
    return 2;
}

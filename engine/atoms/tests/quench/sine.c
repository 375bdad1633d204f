/* A sine in both channels of its stereo output at the frequency of its pitch input (MIDI note numbers, 69 at
   440 Hz), from phase 0 where its voice starts: sin(2 pi f n / 48000) at frame n, in double precision. */
#define FIXTURE_FRAMES 256
#include "fixture.h"

#include <math.h>

static const double PI = 3.14159265358979323846;
static const double RATE = 48000.0;

typedef struct {
    int64_t frame;
} Sine;

uint64_t sine_sizeof(void) { return sizeof(Sine); }

void sine_ctor(void* instance, void* mono) { (void)instance, (void)mono; }

void sine_dtor(void* instance) { (void)instance; }

void sine_start(void* instance) { ((Sine*)instance)->frame = 0; }

int32_t sine_process(FIXTURE_PROCESS_ARGUMENTS)
{
    (void)outputMask, (void)eventInputs, (void)eventOutputs;
    Sine* sine = (Sine*)instance;
    const float* pitch = (const float*)audioInputs[0];
    const int constant = (int)(inputMask & 1);
    float* out = (float*)audioOutputs[0];
    for (int frame = 0; frame < FIXTURE_FRAMES; ++frame) {
        const double hertz = 440.0 * pow(2.0, ((double)pitch[constant ? 0 : frame] - 69.0) / 12.0);
        const float value = (float)sin(2.0 * PI * hertz * (double)sine->frame / RATE);
        ++sine->frame;
        out[2 * frame] = value;
        out[2 * frame + 1] = value;
    }
    return 0;
}

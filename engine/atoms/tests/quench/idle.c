/* A component without ports: it counts its calls and leaves the keep-awake bit as it was. */
#include "fixture.h"

typedef struct {
    int64_t calls;
} Idle;

uint64_t idle_sizeof(void) { return sizeof(Idle); }

void idle_ctor(void* instance, void* mono) { (void)instance, (void)mono; }

void idle_dtor(void* instance) { (void)instance; }

int32_t idle_process(FIXTURE_PROCESS_ARGUMENTS)
{
    (void)audioInputs, (void)inputMask, (void)audioOutputs, (void)outputMask, (void)eventInputs, (void)eventOutputs;
    ++((Idle*)instance)->calls;
    return 2;
}

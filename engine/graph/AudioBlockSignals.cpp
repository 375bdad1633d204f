#include "engine/graph/AudioBlockSignals.h"

namespace engine {

// Never destroyed: threads that wait on them may still run while the process exits.
// Both never destroyed: a device's callback thread and the engine configuration's tick signal them, and on the
// one way out that returns from main() the project's device may still be running when static objects go.
base::core::Semaphore& AudioBlockSignals::midiSenderWake()
{
    static base::core::Semaphore* const semaphore = new base::core::Semaphore();
    return *semaphore;
}

base::core::Semaphore& AudioBlockSignals::midiProviderWake()
{
    static base::core::Semaphore* const semaphore = new base::core::Semaphore();
    return *semaphore;
}

void AudioBlockSignals::signalBoth()
{
    midiSenderWake().signal();
    midiProviderWake().signal();
}

} // namespace engine

#include "engine/devices/DeviceRecords.h"

#include "engine/devices/DeviceOutputCollectorAtom.h"
#include "engine/devices/SumAtom.h"

namespace kst::core {

void installDeviceRecords()
{
    SumAtomClass::installRecord<SumAtom>();
    DeviceOutputCollectorAtomClass::installRecord<DeviceOutputCollectorAtom>();
}

} // namespace kst::core

// engine/process/ProcessRecords.h — installs the engine process's records of the engine-configuration document,
// so that its classes make them; until then the two classes answer abstract and readers refuse their objects.
#pragma once

namespace kst::engine_configuration {

/// Once at start-up, before the configuration document is read; a repeated call changes nothing.
void installProcessRecords();

} // namespace kst::engine_configuration

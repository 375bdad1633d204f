// engine/process/ProcessRecords.h — installs the engine process's records of the engine-configuration document and
// the host APIs' records of its preferences, so that their classes make them (until then those classes answer
// abstract and readers refuse their objects), and the node factories of the project's objects.
#pragma once

namespace kst::engine_configuration {

/// Once at start-up, before the configuration document is read; a repeated call changes nothing.
void installProcessRecords();

} // namespace kst::engine_configuration

// engine/recording/RecordingRecords.h — installs the record of track recorders. The executable calls it at
// start-up, before any document is read, as does each test binary that reads or builds track recorders: until
// then the class answers abstract and a document holding a recorder cannot be read.
#pragma once

namespace kst::core {

void installRecordingRecords();

} // namespace kst::core

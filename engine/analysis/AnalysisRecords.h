// engine/analysis/AnalysisRecords.h — installs the record of the data array component. installAnalysisNodeFactories
// calls it at start-up, before any document is read, as does each test binary that reads or builds these objects.
#pragma once

namespace kst::core {

void installAnalysisRecords();

} // namespace kst::core

// engine/process/ProjectNodes.h — installs the node factories of the project's objects whose nodes the engine
// process holds (the document root, per-user engine settings, document states), with those of the domains whose
// nodes the document node holds. The executable
// calls it at start-up, before any document is read, as does each test binary that builds these nodes.
#pragma once

namespace kst::core {

void installProjectNodes();

} // namespace kst::core

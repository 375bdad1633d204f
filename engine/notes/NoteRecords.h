// engine/notes/NoteRecords.h — installs the records of the note domain (the preview note player). The
// executable's start-up installation of the domain (installNoteNodeFactories) calls it, before any document is
// read; so does each test binary that reads or builds these objects without the domain's nodes.
#pragma once

namespace kst::core {

void installNoteRecords();

} // namespace kst::core

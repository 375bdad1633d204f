// tools/frontend/RenderStep.h — the front-end program's render step: the project it serves renders its master
// track offline into a file, as a front end asks with a queued rendering task and "ask_engine_to_process_render_queue",
// and the step reads the task's "finished_rendering" for the outcome.
//
// The task is in the project's data from the login on. A task inserted later would carry the master track as an
// object of its own in its weak "source_object" link, since a written graph holds objects outside it in full: the
// engine refuses such an object as "held only by a weak relationship". In the document that the login serves,
// the link is a reference to the master track where the track group owns it.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frontend {

/// The beats that the step renders unless told otherwise; the task is offline, without dither, at 24 bits unless told otherwise.
constexpr double RENDER_START_BEAT = 0.0;
constexpr double RENDER_END_BEAT = 8.0;

/// The highest object id of root and of every object its strong relationships hold: what a front end makes
/// for the document takes ids after it.
std::int32_t highestObjectId(orrery::core::ModelObject& root);

/// Queues in the project document a task that renders its master track into outputFile (absolute, or relative to
/// the document's "project_dir_path") and answers it; its ids and its sub-task's follow the document's highest.
/// bitDepth names a "sample_bit_depth" ("int24", "float32"); the task renders beats startBeat to endBeat, its
/// output skipping the document's "total_processing_delay". IOException when the document has no master track
/// or there is no such depth.
orrery::core::ModelObject& queueMasterTrackRender(orrery::core::Model& model, orrery::core::ModelObject& document,
                                                  const std::string& outputFile, const char* bitDepth = "int24",
                                                  double startBeat = RENDER_START_BEAT,
                                                  double endBeat = RENDER_END_BEAT);

/// Sets the project document's "project_dir_path".
void setProjectDirectory(orrery::core::ModelObject& document, const std::string& directory);

/// The record that invokes "ask_engine_to_process_render_queue" on the document.
base::core::SmartPtr<orrery::core::ModelObject> processRenderQueueRequest(orrery::core::ModelObject& document);

struct RenderOutcome {
    bool successful = false;
    /// Empty after a success.
    std::string reason;
};

/// What the record (as the engine sent it), or an item of it when it is a composite, says of the task: its
/// "finished_rendering"; nothing for any other record, or for one whose arguments are not a bool and a string.
std::optional<RenderOutcome> findRenderOutcome(orrery::core::ModelObject& record, orrery::core::ModelObject& task);

/// When a front end sends its script and asks for its render, as the engine's records come: the script once, on
/// the first "engine_connected" on the document; the render once, when the engine is connected and has answered
/// the plug-in loads that the script asks of the document ("ask_engine_to_load_plugin" on a plug-in device's
/// contents): a device whose load is unanswered plays its input dry, so a render asked before the answer would
/// start without the plug-in.
class RenderSchedule {
public:
    /// The loads that the script's records (and the requests of composite ones) ask of the document's objects.
    RenderSchedule(const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& script,
                   orrery::core::ModelObject& document);

    struct Due {
        bool script = false;
        bool render = false;
    };
    /// Takes the answers ("engine_loaded_plugin", "engine_failed_to_load_plugin") and the "engine_connected"
    /// that a record the engine sent holds; what is due at it, each at most once.
    Due take(orrery::core::ModelObject& record);

private:
    orrery::core::ModelObject* mDocument;
    /// The contents whose load is unanswered.
    std::vector<orrery::core::ModelObject*> mAwaited;
    bool mConnected = false;
    bool mAsked = false;
};

} // namespace frontend

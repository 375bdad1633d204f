// tools/frontend/FrontEndProgram.h — the body of the program that plays the front end for an engine under test:
//
//   orrery-frontend --document FILE [--script FILE] [--port N] [--connections N]
//
// It listens on the loopback address (port 0, the default, for an ephemeral one) and prints the line
// "listening on <port>"; then it accepts the given number of connections (1 by default), each served on a
// thread of its own: the login with the document file (compact binary, or the JSON object format for a name
// ending in ".json"), then each record of the script (a JSON object-format file holding one
// "composite_request") in order, then every record that the engine sends, the login request included, is
// printed to standard output as one line of JSON until the engine closes.
//
//   orrery-frontend --engine PATH --configuration FILE [--project ID=FILE]... [--project-dir DIR] [--render FILE]
//                   [--render-depth int24|float32] [--record HANDLE=SIZE]... [--script FILE] [--midi-script FILE]
//                   [--seconds N] [--port N] [-- ARG...]
//
// runs the engine at PATH as its child, with its port as the only argument or with the ARGs given, each word
// PORT standing for the port. It answers the engine's MIDI-provider connection and drains it, serves the
// engine-configuration document FILE on the configuration connection, serves each project's document FILE on
// the engine's connections for project ID (ServedProjects.h; other ids are refused at the handshake) and prints
// what the engine sends there, naming the operations it invokes on the project's root, sends the MIDI script's messages on the
// provider's connection (readMidiProviderScript; after the login), prints the engine's output and error lines
// and the records it sends for N seconds (5 by default), then closes the connection, prints each message the engine
// sent on the MIDI provider's connection as one line of JSON, then one such line for each receiver of the
// streamed-data connections that the engine's offline renders opened (StreamedDataReceiver::describe), then, for
// each project whose helper names a status slot, the engine's last status block as one line (engineStatusLine),
// and answers the engine's exit status.
// --project-dir makes DIR, as an absolute path, every served project's "project_dir_path" (creating it when
// missing). --render is the render step (RenderStep.h): each project's document holds a task that renders its
// master track offline into FILE (relative names land in the project directory; 24-bit unless --render-depth
// names another "sample_bit_depth"), the program asks for the queue
// once the engine has connected to the project and prints "Rendering project <id> to FILE succeeded" or
// "... failed: <reason>"; the run then lasts until that line, at most 60 s beyond its seconds, and answers 1 when
// the render did not succeed and the engine's status was 0. --record places a record of SIZE bytes at HANDLE of
// every project's chunk 0 before the engine starts: it writes the header word that a front end keeps in front of
// the records it hands out (placeRecord), which the analysis nodes read their records' sizes from. --script sends
// the script's records on every project's connection once the engine has connected to it, before a render step
// asks for the queue: edits a front end makes, such as the settings that no document stores. A render step waits
// for the engine's answers to the script's plug-in loads (RenderSchedule) before it asks.
#pragma once

#include "tools/frontend/DocumentFiles.h"

#include <vector>

namespace frontend {

/// Runs the program with main's arguments; the documents are read with a model of the core module and the
/// registered modules. Answers the exit status: 0 once every connection has ended, 1 after an error (written
/// to standard error, as is a connection's own failure, which ends only that connection), 2 for a bad command
/// line; with an engine, the engine's status (1 when it does not end once its connection is closed).
int runFrontEndProgram(int argc, char** argv, const std::vector<ModuleRegistration>& registrations);

} // namespace frontend

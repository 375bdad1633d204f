#include "tools/frontend/FrontEndProgram.h"

#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/MidiProviderMessages.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ScriptedFrontEnd.h"
#include "tools/frontend/ServedProjects.h"
#include "tools/frontend/StreamedDataReceiver.h"

#include "base/core/Exception.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace frontend {

namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::chrono::seconds POLL_INTERVAL(1);
constexpr std::chrono::milliseconds ENGINE_POLL(100);
constexpr std::chrono::seconds ENGINE_EXIT_PATIENCE(10);
/// How long the run waits beyond its seconds for a render step to finish.
constexpr std::chrono::seconds RENDER_PATIENCE(60);
const char* const PORT_WORD = "PORT";

struct Arguments {
    std::string document;
    std::string script;
    int port = 0;
    int connections = 1;
    std::string engine;
    std::string configuration;
    std::string midiScript;
    int seconds = 5;
    std::vector<ProjectOption> projects;
    /// The render step's output file; empty for none.
    std::string render;
    /// The render step's "sample_bit_depth".
    std::string renderDepth = "int24";
    /// The render step's span in beats.
    double renderStartBeat = RENDER_START_BEAT;
    double renderEndBeat = RENDER_END_BEAT;
    /// The projects' "project_dir_path", made absolute; empty to leave the documents' own.
    std::string projectDirectory;
    /// The records placed in every project's chunk 0 before the engine starts.
    std::vector<PlacedRecord> records;
    /// Given after "--": the engine's whole command line, PORT standing for the listening port.
    std::vector<std::string> engineArguments{PORT_WORD};
};

struct UsageError {
    /// What is wrong, when more than the form.
    std::string message;
};

/// The decimal number, or -1 for anything else.
int number(const char* text)
{
    int value = -1;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    return error == std::errc() && rest == end ? value : -1;
}

ProjectOption projectOption(const char* value, const std::vector<ProjectOption>& earlier)
{
    const std::optional<ProjectOption> project = parseProjectOption(value);
    if (!project) {
        throw UsageError{std::string("bad --project ") + value +
                         ": expected ID=FILE, the ID a decimal document id other than 0 and -1"};
    }
    for (const ProjectOption& other : earlier) {
        if (other.id == project->id) {
            throw UsageError{"project " + std::to_string(project->id) + " is given twice"};
        }
    }
    return *project;
}

Arguments parseArguments(int argc, char** argv)
{
    Arguments arguments;
    for (int index = 1; index < argc; index += 2) {
        const std::string option = argv[index];
        if (option == "--") {
            arguments.engineArguments.assign(argv + index + 1, argv + argc);
            break;
        }
        if (index + 1 == argc) {
            throw UsageError();
        }
        const char* value = argv[index + 1];
        if (option == "--engine") {
            arguments.engine = value;
        } else if (option == "--configuration") {
            arguments.configuration = value;
        } else if (option == "--midi-script") {
            arguments.midiScript = value;
        } else if (option == "--seconds") {
            arguments.seconds = number(value);
        } else if (option == "--document") {
            arguments.document = value;
        } else if (option == "--script") {
            arguments.script = value;
        } else if (option == "--port") {
            arguments.port = number(value);
        } else if (option == "--connections") {
            arguments.connections = number(value);
        } else if (option == "--project") {
            arguments.projects.push_back(projectOption(value, arguments.projects));
        } else if (option == "--render") {
            arguments.render = value;
        } else if (option == "--render-depth") {
            arguments.renderDepth = value;
        } else if (option == "--render-beats") {
            const char* colon = std::strchr(value, ':');
            const int start = colon == nullptr ? -1 : number(std::string(value, colon).c_str());
            const int end = colon == nullptr ? -1 : number(colon + 1);
            if (start < 0 || end <= start) {
                throw UsageError{std::string("bad --render-beats ") + value + ": START:END, whole beats, END after START"};
            }
            arguments.renderStartBeat = start;
            arguments.renderEndBeat = end;
        } else if (option == "--record") {
            const std::optional<PlacedRecord> record = parsePlacedRecord(value);
            if (!record) {
                throw UsageError{std::string("bad --record ") + value +
                                 ": expected HANDLE=SIZE in decimal, a place of chunk 0 from 8 on and a size below "
                                 "2^24"};
            }
            arguments.records.push_back(*record);
        } else if (option == "--project-dir") {
            arguments.projectDirectory = std::filesystem::absolute(value).lexically_normal().string();
        } else {
            throw UsageError();
        }
    }
    const bool serving = !arguments.document.empty() && arguments.engine.empty() && arguments.configuration.empty();
    const bool running = arguments.document.empty() && !arguments.engine.empty() && !arguments.configuration.empty();
    const bool projectOptions = !arguments.projects.empty() || !arguments.render.empty() ||
                                !arguments.projectDirectory.empty() || !arguments.records.empty();
    if ((!serving && !running) || (serving && (!arguments.midiScript.empty() || projectOptions)) ||
        ((!arguments.render.empty() || !arguments.records.empty()) && arguments.projects.empty()) ||
        arguments.port < 0 || arguments.port > 65535 || arguments.connections < 1 || arguments.seconds < 0) {
        throw UsageError();
    }
    return arguments;
}

/// Lines of several connections must not interleave.
std::mutex outputMutex;

void printError(const std::string& message)
{
    const std::lock_guard lock(outputMutex);
    std::cerr << "orrery-frontend: " << message << std::endl;
}

void print(ModelObject& record)
{
    const std::string line = toJSONLine(record);
    const std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

/// Each connection reads the files itself: writing a record marks its objects, so connections must not share
/// them.
void serve(FrontEndConnection& connection, orrery::core::Model& model, const Arguments& arguments)
{
    const SmartPtr<ModelObject> document = readDocumentFile(model, arguments.document.c_str());
    connection.serveLogin(*document);
    print(*connection.getLoginRequest());
    if (!arguments.script.empty()) {
        for (const SmartPtr<ModelObject>& record : readScriptFile(arguments.script.c_str())) {
            connection.send(*record);
        }
    }
    for (;;) {
        if (const SmartPtr<ModelObject> record = connection.nextReceived(POLL_INTERVAL)) {
            print(*record);
        } else if (connection.waitForClosed(std::chrono::milliseconds(0))) {
            return;
        }
    }
}

/// false when a connection failed.
bool run(const Arguments& arguments, const std::vector<ModuleRegistration>& registrations)
{
    const SmartPtr<orrery::core::Model> model = makeDocumentModel(registrations);
    // Bad files are reported before anything listens.
    readDocumentFile(*model, arguments.document.c_str());
    if (!arguments.script.empty()) {
        readScriptFile(arguments.script.c_str());
    }

    ScriptedFrontEnd frontEnd(arguments.port);
    std::cout << "listening on " << frontEnd.getPort() << std::endl;
    std::vector<std::thread> servers;
    std::atomic<bool> failed{false};
    for (int count = 0; count < arguments.connections; ++count) {
        std::unique_ptr<FrontEndConnection> connection;
        while (!(connection = frontEnd.accept(POLL_INTERVAL))) {
        }
        servers.emplace_back([connection = std::move(connection), &model, &arguments, &failed] {
            try {
                serve(*connection, *model, arguments);
            } catch (const base::core::Exception& error) {
                printError(error.getMessage().toUtf8());
                failed = true;
            } catch (const std::exception& error) {
                printError(error.what());
                failed = true;
            }
        });
    }
    for (std::thread& server : servers) {
        server.join();
    }
    return !failed;
}

std::vector<std::string> engineCommandLine(const Arguments& arguments, int port)
{
    std::vector<std::string> words = arguments.engineArguments;
    for (std::string& word : words) {
        if (word == PORT_WORD) {
            word = std::to_string(port);
        }
    }
    return words;
}

/// Sends the script's messages on the MIDI provider's connection, each wait bounded by the run's seconds.
void runMidiProviderScript(EngineHarness& harness, const std::vector<MidiProviderScriptStep>& script, int seconds)
{
    try {
        for (const MidiProviderScriptStep& step : script) {
            if (!step.waitFor.empty() && !harness.waitForMidiProviderMessage(step.waitFor, std::chrono::seconds(seconds))) {
                printError("no MIDI provider message with " + step.waitFor);
                return;
            }
            if (!step.bytes.empty()) {
                harness.sendToMidiProvider(step.bytes);
            }
        }
    } catch (const base::core::Exception& error) {
        printError(error.getMessage().toUtf8());
    }
}

/// Serves the projects on the engine's project connections, each on a thread of its own, from construction until
/// stop: the login with a copy of the project's document read for that connection (writing marks a document's
/// objects, so connections share none), then every record that the engine sends is printed. An id that names no
/// project is refused at the handshake, so that the engine gives the project up rather than asking again. With a
/// render step, each document holds its task at the login, and the queue is processed once the engine has
/// connected to the project.
class ProjectServer {
public:
    ProjectServer(EngineHarness& harness, orrery::core::Model& model, const std::vector<ServedProject>& projects,
                  const Arguments& arguments)
        : mHarness(harness),
          mModel(model),
          mProjects(projects),
          mArguments(arguments),
          mAccepting([this] { accept(); })
    {
    }
    ~ProjectServer() { stop(); }

    /// After stop, once the engine has ended: one line per receiver of the engine's streamed-data connections, in
    /// the order they came.
    std::vector<std::string> describeStreamedData() const
    {
        std::vector<std::string> lines;
        for (const std::unique_ptr<StreamedDataReceiver>& receiver : mStreamedData) {
            // The engine's last frames and ends can still be on their way to the reader when its exit is seen.
            receiver->waitForClosed(ENGINE_POLL);
            const std::vector<std::string> more = receiver->describe();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        return lines;
    }

    /// Accepts no more and returns once every connection's thread has ended: the engine's connections that are
    /// still open, or still logging in, are closed.
    void stop()
    {
        if (mStopping.exchange(true)) {
            return;
        }
        {
            const std::lock_guard lock(mConnectionsMutex);
            for (FrontEndConnection* connection : mConnections) {
                connection->close();
            }
        }
        mAccepting.join();
    }

    /// Whether a render step's task finished successfully, waiting up to timeout for its end.
    bool waitForRender(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mRenderMutex);
        return mRenderChanged.wait_for(lock, timeout, [this] { return mRenderOutcome.has_value(); }) &&
               mRenderOutcome->successful;
    }

private:
    /// The project that a project connection's request names; null for any other request.
    const ServedProject* find(const Handshake& request) const
    {
        if (request.kind != Handshake::ID) {
            return nullptr;
        }
        for (const ServedProject& project : mProjects) {
            if (project.option.id == request.id) {
                return &project;
            }
        }
        return nullptr;
    }

    void accept()
    {
        const HandshakeAnswer answer = [this](const Handshake& request) {
            if (StreamedDataReceiver::isRequest(request) || find(request) != nullptr) {
                return base::core::String();
            }
            return request.kind == Handshake::ID
                       ? base::core::String("No project ") + base::core::String::valueOf(request.id) +
                             " is served here"
                       : base::core::String("Only project connections and streamed data are served here");
        };
        std::vector<std::thread> serving;
        while (!mStopping) {
            try {
                std::optional<AcceptedPeer> peer = mHarness.getFrontEnd().acceptPeer(ENGINE_POLL, answer);
                if (!peer) {
                    continue;
                }
                if (StreamedDataReceiver::isRequest(peer->handshake)) {
                    mStreamedData.push_back(std::make_unique<StreamedDataReceiver>(peer->socket));
                    continue;
                }
                // Refused at the handshake.
                const ServedProject* const served = find(peer->handshake);
                if (served == nullptr) {
                    continue;
                }
                EngineHarness::ProjectConnection project = EngineHarness::openProject(*peer, ENGINE_POLL);
                serving.emplace_back([this, connection = std::move(project.connection), served] {
                    serve(*connection, served->option);
                });
            } catch (const base::core::Exception& error) {
                printError(error.getMessage().toUtf8());
            }
        }
        for (std::thread& thread : serving) {
            thread.join();
        }
    }

    void serve(FrontEndConnection& connection, const ProjectOption& project)
    {
        {
            const std::lock_guard lock(mConnectionsMutex);
            if (mStopping) {
                return;
            }
            mConnections.push_back(&connection);
        }
        try {
            const SmartPtr<ModelObject> document = readDocumentFile(mModel, project.file.c_str(), JSONMembers::ALL);
            if (!mArguments.projectDirectory.empty()) {
                setProjectDirectory(*document, mArguments.projectDirectory);
            }
            ModelObject* const task =
                mArguments.render.empty() ? nullptr
                                          : &queueMasterTrackRender(mModel, *document, mArguments.render,
                                                                    mArguments.renderDepth.c_str(),
                                                                    mArguments.renderStartBeat,
                                                                    mArguments.renderEndBeat);
            // The script's edits are this connection's own records too.
            const std::vector<SmartPtr<ModelObject>> script =
                mArguments.script.empty() ? std::vector<SmartPtr<ModelObject>>()
                                          : readScriptFile(mArguments.script.c_str());
            RenderSchedule schedule(script, *document);
            connection.serveLogin(*document);
            print(*connection.getLoginRequest());
            for (;;) {
                if (const SmartPtr<ModelObject> record = connection.nextReceived(ENGINE_POLL)) {
                    print(*record);
                    const RenderSchedule::Due due = schedule.take(*record);
                    if (due.script) {
                        for (const SmartPtr<ModelObject>& edit : script) {
                            connection.send(*edit);
                        }
                    }
                    for (const std::string& operation : operationsInvokedOn(*record, *document)) {
                        const std::lock_guard lock(outputMutex);
                        std::cout << operation << " invoked on project " << project.id << std::endl;
                    }
                    if (task != nullptr) {
                        followRender(connection, *record, due.render, *document, *task, project.id);
                    }
                } else if (mStopping || connection.waitForClosed(std::chrono::milliseconds(0))) {
                    break;
                }
            }
        } catch (const base::core::Exception& error) {
            if (!mStopping) {
                printError(error.getMessage().toUtf8());
            }
        }
        const std::lock_guard lock(mConnectionsMutex);
        std::erase(mConnections, &connection);
    }

    /// Asks for the queue when told (ask: the engine has connected to the project and answered the script's
    /// plug-in loads), and reports the task's end.
    void followRender(FrontEndConnection& connection, ModelObject& record, bool ask, ModelObject& document,
                      ModelObject& task, std::int32_t projectId)
    {
        if (ask) {
            connection.send(*processRenderQueueRequest(document));
        }
        const std::optional<RenderOutcome> outcome = findRenderOutcome(record, task);
        if (!outcome) {
            return;
        }
        {
            const std::lock_guard lock(outputMutex);
            std::cout << "Rendering project " << projectId << " to " << mArguments.render
                      << (outcome->successful ? " succeeded" : " failed: " + outcome->reason) << std::endl;
        }
        const std::lock_guard lock(mRenderMutex);
        mRenderOutcome = outcome;
        mRenderChanged.notify_all();
    }

    EngineHarness& mHarness;
    orrery::core::Model& mModel;
    const std::vector<ServedProject>& mProjects;
    const Arguments& mArguments;
    std::atomic<bool> mStopping{false};
    std::mutex mRenderMutex;
    std::condition_variable mRenderChanged;
    std::optional<RenderOutcome> mRenderOutcome;   // under mRenderMutex
    std::mutex mConnectionsMutex;
    /// The connections being served, for stop to close.
    std::vector<FrontEndConnection*> mConnections;   // under mConnectionsMutex
    /// The accepting thread's until stop joined it.
    std::vector<std::unique_ptr<StreamedDataReceiver>> mStreamedData;
    // Last: the thread starts once everything it uses exists.
    std::thread mAccepting;
};

/// The engine's status, or 1 when it ended before its configuration was served.
int runEngine(const Arguments& arguments, const std::vector<ModuleRegistration>& registrations)
{
    const SmartPtr<orrery::core::Model> model = makeDocumentModel(registrations);
    const SmartPtr<ModelObject> document = readDocumentFile(*model, arguments.configuration.c_str());
    std::vector<MidiProviderScriptStep> midiScript;
    if (!arguments.midiScript.empty()) {
        std::ifstream file(arguments.midiScript);
        if (!file) {
            throw base::core::IOException(base::core::String(("Could not read " + arguments.midiScript).c_str()));
        }
        midiScript = readMidiProviderScript(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    if (!arguments.projectDirectory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(arguments.projectDirectory, error);
        if (error) {
            throw base::core::IOException(
                base::core::String(("Could not make " + arguments.projectDirectory + ": " + error.message()).c_str()));
        }
    }
    if (!arguments.script.empty()) {
        readScriptFile(arguments.script.c_str());
    }
    std::vector<ServedProject> projects;
    for (const ProjectOption& option : arguments.projects) {
        projects.push_back(prepareProject(*model, option));
        // Before the engine starts, so that its nodes find the words when they resolve their records.
        for (const PlacedRecord& record : arguments.records) {
            placeRecord(projects.back(), record);
        }
    }
    EngineHarness harness(arguments.port, [](const std::string& line, bool error) {
        const std::lock_guard lock(outputMutex);
        (error ? std::cerr : std::cout) << line << std::endl;
    });
    {
        const std::lock_guard lock(outputMutex);
        std::cout << "listening on " << harness.getPort() << std::endl;
    }
    harness.startEngine(arguments.engine, engineCommandLine(arguments, harness.getPort()));
    const auto ended = [&harness] { return harness.waitForExit(std::chrono::milliseconds(0)).has_value(); };
    bool midiProvider = false;
    while (!(midiProvider = harness.acceptMidiProvider(ENGINE_POLL)) && !ended()) {
    }
    std::unique_ptr<FrontEndConnection> configuration;
    while (midiProvider && !(configuration = harness.acceptConfiguration(ENGINE_POLL)) && !ended()) {
    }
    // The engine connects to a project once its configuration has been served.
    std::optional<ProjectServer> projectServer;
    bool rendered = arguments.render.empty();
    if (configuration) {
        configuration->serveLogin(*document);
        print(*configuration->getLoginRequest());
        projectServer.emplace(harness, *model, projects, arguments);
        std::thread midi([&harness, &midiScript, &arguments] { runMidiProviderScript(harness, midiScript, arguments.seconds); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(arguments.seconds);
        while (std::chrono::steady_clock::now() < until && !configuration->waitForClosed(std::chrono::milliseconds(0))) {
            if (const SmartPtr<ModelObject> record = configuration->nextReceived(ENGINE_POLL)) {
                print(*record);
            }
        }
        rendered = arguments.render.empty() || projectServer->waitForRender(RENDER_PATIENCE);
        while (const SmartPtr<ModelObject> record = configuration->nextReceived(std::chrono::milliseconds(0))) {
            print(*record);
        }
        midi.join();
        configuration->close();
    }
    const std::optional<int> status = harness.waitForExit(ENGINE_EXIT_PATIENCE);
    if (projectServer) {
        projectServer->stop();
    }
    std::vector<std::string> lines = harness.getMidiProviderMessages();
    if (projectServer) {
        const std::vector<std::string> streamed = projectServer->describeStreamedData();
        lines.insert(lines.end(), streamed.begin(), streamed.end());
    }
    for (const std::string& line : lines) {
        const std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    }
    // The engine has ended: its last status block stays in the memory the project's entry keeps.
    for (const ServedProject& project : projects) {
        if (const std::optional<EngineStatusReading> status = readEngineStatus(project)) {
            const std::lock_guard lock(outputMutex);
            std::cout << engineStatusLine(project.option.id, *status) << std::endl;
        }
    }
    if (!status) {
        printError("the engine did not end once its configuration connection was closed");
        return 1;
    }
    if (!rendered) {
        printError("the render step did not succeed");
        return *status == 0 ? 1 : *status;
    }
    return *status;
}

} // namespace

int runFrontEndProgram(int argc, char** argv, const std::vector<ModuleRegistration>& registrations)
{
    try {
        const Arguments arguments = parseArguments(argc, argv);
        if (!arguments.engine.empty()) {
            return runEngine(arguments, registrations);
        }
        return run(arguments, registrations) ? 0 : 1;
    } catch (const UsageError& error) {
        if (!error.message.empty()) {
            printError(error.message);
        }
        std::cerr << "usage: orrery-frontend --document FILE [--script FILE] [--port N] [--connections N]\n"
                     "       orrery-frontend --engine PATH --configuration FILE [--project ID=FILE]...\n"
                     "                       [--project-dir DIR] [--render FILE] [--render-depth int24|float32]\n"
                     "                       [--render-beats START:END]\n"
                     "                       [--record HANDLE=SIZE]... [--script FILE]\n"
                     "                       [--midi-script FILE] [--seconds N] [--port N] [-- ARG...]\n";
        return 2;
    } catch (const base::core::Exception& error) {
        printError(error.getMessage().toUtf8());
    } catch (const std::exception& error) {
        printError(error.what());
    }
    return 1;
}

} // namespace frontend

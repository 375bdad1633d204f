#include "tools/frontend/FrontEndProgram.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ScriptedFrontEnd.h"

#include "base/core/Exception.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace frontend {

namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::chrono::seconds POLL_INTERVAL(1);

struct Arguments {
    std::string document;
    std::string script;
    int port = 0;
    int connections = 1;
};

struct UsageError {};

/// The decimal number, or -1 for anything else.
int number(const char* text)
{
    int value = -1;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    return error == std::errc() && rest == end ? value : -1;
}

Arguments parseArguments(int argc, char** argv)
{
    Arguments arguments;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        const char* value = argv[index + 1];
        if (option == "--document") {
            arguments.document = value;
        } else if (option == "--script") {
            arguments.script = value;
        } else if (option == "--port") {
            arguments.port = number(value);
        } else if (option == "--connections") {
            arguments.connections = number(value);
        } else {
            throw UsageError();
        }
    }
    if (argc % 2 == 0 || arguments.document.empty() || arguments.port < 0 || arguments.port > 65535 ||
        arguments.connections < 1) {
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

} // namespace

int runFrontEndProgram(int argc, char** argv, const std::vector<ModuleRegistration>& registrations)
{
    try {
        return run(parseArguments(argc, argv), registrations) ? 0 : 1;
    } catch (const UsageError&) {
        std::cerr << "usage: orrery-frontend --document FILE [--script FILE] [--port N] [--connections N]\n";
        return 2;
    } catch (const base::core::Exception& error) {
        printError(error.getMessage().toUtf8());
    } catch (const std::exception& error) {
        printError(error.what());
    }
    return 1;
}

} // namespace frontend

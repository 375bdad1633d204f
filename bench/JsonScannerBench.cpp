// Scanning JSON of about 56 MB: our scanner (every token made and touched) next to RapidJSON's SAX reader with a
// handler that touches each value, on the same document in the same run. The scanner is read two ways: looking
// at currentToken() before each step, and holding getToken() across the step as the JSON object reader and
// outside callers do, which keeps the scanner from refilling the token it just handed out.
// The document is laid out as the JSON object format writes one: trees of objects nested more than 30 levels deep,
// integers and reals, bare words, strings with escapes and non-ASCII characters. bytes_per_second is the rate; the
// goal is to stay within 3x of RapidJSON, which the interleaved benchmarks report directly as "timesRapidJSON".
#include "base/core/BufferedInputStream.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/tests/TricklingInputStream.h"
#include "base/json_scanner/JSONScanner.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <string>

namespace {

using base::core::makeSmart;
using base::core::SmartPtr;
using base::json_scanner::JSONScanner;

constexpr std::size_t TEXT_BYTES = 56 << 20;
// Objects hold two child objects each down to this depth; each level nests an object, its data and a list.
constexpr int TREE_DEPTH = 10;
// What a socket delivers at a time, and the buffered stream over it (the socket streams' capacity).
constexpr std::size_t CHUNK_BYTES = 1460;
constexpr std::size_t BUFFER_CAPACITY = 8192;

/// A deterministic list of object trees of about TEXT_BYTES, laid out as the JSON object writer lays out a
/// document: a tab per level, bare words for the format's own keys, quoted keys with the property ids. The
/// strict copy quotes the bare words, for readers of strict JSON.
class Document {
public:
    explicit Document(bool strict) : mStrict(strict)
    {
        mText.reserve(TEXT_BYTES + (1 << 20));
        mText = "[\n";
        while (mText.size() < TEXT_BYTES) {
            appendObject(1, 0);
            mText += ",\n";
        }
        mText += "null\n]\n";
    }

    const std::string& text() const { return mText; }

private:
    std::uint32_t random()
    {
        mSeed = mSeed * 1664525u + 1013904223u;
        return mSeed >> 8;
    }

    void line(int indent, const std::string& text)
    {
        mText.append(static_cast<std::size_t>(indent), '\t');
        mText += text;
        mText += '\n';
    }

    std::string word(const char* bare) const { return mStrict ? std::string("\"") + bare + "\"" : bare; }

    void appendObject(int indent, int depth)
    {
        const std::uint32_t id = ++mObjectCount;
        line(indent, "{");
        line(indent + 1, word("class") + " : \"Track(12)\",");
        line(indent + 1, word("object_id") + " : " + std::to_string(id) + ",");
        line(indent + 1, word("data") + " :");
        line(indent + 1, "{");
        line(indent + 2, "\"name(1)\" : \"Track " + std::to_string(id) + " \\\"lead\\\" \\u00e9t\xC3\xA9 \xE2\x99\xAA\",");
        line(indent + 2, "\"volume(2)\" : 0." + std::to_string(random() % 1000000) + ",");
        line(indent + 2, "\"gain(3)\" : -" + std::to_string(random() % 100) + ".5e-2,");
        line(indent + 2, "\"path(9)\" : \"C:\\\\Projects\\\\take" + std::to_string(random() % 100) + ".wav\",");
        std::string levels = "\"levels(4)\" : { " + word("type") + " : \"int32[]\", " + word("data") + " : [";
        for (int index = 0; index < 8; ++index) {
            levels += (index ? "," : "") + std::to_string(static_cast<int>(random() % 200000) - 100000);
        }
        line(indent + 2, levels + "] },");
        line(indent + 2, "\"owner(6)\" : { " + word("object_ref") + " : " + std::to_string(random() % id + 1) + " },");
        line(indent + 2, "\"muted(7)\" : " + std::string(random() % 2 ? "true" : "false") + ",");
        line(indent + 2, "\"clips(5)\" :");
        line(indent + 2, "[");
        if (depth < TREE_DEPTH) {
            for (int child = 0; child < 2; ++child) {
                appendObject(indent + 3, depth + 1);
                line(indent + 3, ",");
            }
        }
        line(indent + 3, "null");
        line(indent + 2, "]");
        line(indent + 1, "}");
        line(indent, "}");
    }

    bool mStrict;
    std::string mText;
    std::uint32_t mSeed = 12345;
    std::uint32_t mObjectCount = 0;
};

const std::string& documentText()
{
    static const Document document(false);
    return document.text();
}

/// RapidJSON reads strict JSON only: its copy has the bare words quoted.
const std::string& strictText()
{
    static const Document document(true);
    return document.text();
}

/// Every token up to the end, each touched as a reader would: its kind and its start.
std::int64_t scanAll(SmartPtr<base::core::InputStream> input)
{
    JSONScanner scanner(std::move(input));
    std::int64_t touched = 0;
    for (;;) {
        const JSONScanner::Token& token = scanner.currentToken();
        if (&token.getKindName() == &JSONScanner::EOSToken::KIND_NAME) {
            return touched;
        }
        touched += token.getStartPosition().offset + token.getText().length();
        scanner.nextToken();
    }
}

/// Every token up to the end, each held across the step to the next and touched after it.
std::int64_t scanAllHeld(SmartPtr<base::core::InputStream> input)
{
    JSONScanner scanner(std::move(input));
    std::int64_t touched = 0;
    for (;;) {
        const SmartPtr<JSONScanner::Token> token = scanner.getToken();
        if (&token->getKindName() == &JSONScanner::EOSToken::KIND_NAME) {
            return touched;
        }
        scanner.nextToken();
        touched += token->getStartPosition().offset + token->getText().length();
    }
}

/// The text from a UTF-8 memory stream, each token looked at in place or held across the step.
std::int64_t scanMemory(const std::string& text, bool held = false)
{
    SmartPtr<base::core::InputStream> input =
        makeSmart<base::core::MemoryInputStream>(text.data(), text.size(), &base::core::TextEncoding::UTF8);
    return held ? scanAllHeld(std::move(input)) : scanAll(std::move(input));
}

/// Touches each value as our scanner's loop does: a number's value, a string's length.
struct TouchingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TouchingHandler> {
    std::int64_t touched = 0;

    bool Default() { return ++touched, true; }
    bool Int(int value) { return touched += value, true; }
    bool Uint(unsigned value) { return touched += value, true; }
    bool Int64(std::int64_t value) { return touched += value, true; }
    bool Uint64(std::uint64_t value) { return touched += static_cast<std::int64_t>(value), true; }
    bool Double(double value) { return touched += static_cast<std::int64_t>(value), true; }
    bool String(const char*, rapidjson::SizeType length, bool) { return touched += length, true; }
    bool Key(const char*, rapidjson::SizeType length, bool) { return touched += length, true; }
};

std::int64_t parseWithRapidJSON(const std::string& text)
{
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    TouchingHandler handler;
    if (!reader.Parse(stream, handler)) {
        std::abort();
    }
    return handler.touched;
}

/// Argument: 1 to hold each token through getToken(), 0 to look at currentToken().
void JSONScannerFromMemory(benchmark::State& state)
{
    const std::string& text = documentText();
    const bool held = state.range(0) != 0;
    state.SetLabel(held ? "getToken" : "currentToken");
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanMemory(text, held));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void JSONScannerFromChunkedStream(benchmark::State& state)
{
    const std::string& text = documentText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            scanAll(makeSmart<base::core::BufferedInputStream>(makeSmart<base::core::tests::TricklingInputStream>(text, CHUNK_BYTES), BUFFER_CAPACITY)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void RapidJSONReader(benchmark::State& state)
{
    const std::string& text = strictText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseWithRapidJSON(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

/// Both readers in each iteration, so that a loaded machine slows them alike; the counter is the ratio of the
/// thread's CPU time, which a descheduling in the half-second of a pass does not reach. Argument as for
/// JSONScannerFromMemory.
void JSONScannerVersusRapidJSON(benchmark::State& state)
{
    const bool held = state.range(0) != 0;
    state.SetLabel(held ? "getToken" : "currentToken");
    std::int64_t ours = 0;
    std::int64_t theirs = 0;
    for (auto _ : state) {
        const std::int64_t start = bench::threadCpuNanoseconds();
        benchmark::DoNotOptimize(scanMemory(documentText(), held));
        const std::int64_t middle = bench::threadCpuNanoseconds();
        benchmark::DoNotOptimize(parseWithRapidJSON(strictText()));
        ours += middle - start;
        theirs += bench::threadCpuNanoseconds() - middle;
    }
    state.counters["timesRapidJSON"] = static_cast<double>(ours) / static_cast<double>(theirs);
}

BENCHMARK(JSONScannerFromMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONScannerFromChunkedStream)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSONReader)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONScannerVersusRapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

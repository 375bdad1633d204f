// Tokens kept after the scanner has moved on may be read by several threads at once: a string literal makes
// its text and value when first asked for, and every thread must get the same, complete Strings.
#include "base/json_scanner/JSONScanner.h"

#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base::json_scanner {
namespace {

using core::makeSmart;
using core::SmartPtr;
using core::String;

constexpr int THREADS = 4;
constexpr int ROUNDS = 200;

struct Seen {
    const char32_t* text = nullptr;
    const char32_t* value = nullptr;
};

TEST(JSONScannerConcurrencyTest, ThreadsAskingAKeptStringTokenGetTheSameStrings)
{
    // A quoted string with an escape, a plain one and a bare word: a value of its own, a piece of the text,
    // and the text itself.
    const std::string document = R"(["a\tb", "plain", bare_word])";
    const struct {
        String text;
        String value;
    } expected[] = {{String("\"a\\tb\""), String("a\tb")}, {String("\"plain\""), String("plain")},
                    {String("bare_word"), String("bare_word")}};
    for (int round = 0; round < ROUNDS; ++round) {
        JSONScanner scanner(makeSmart<core::MemoryInputStream>(document.data(), document.size()));
        std::vector<SmartPtr<JSONScanner::StringLiteralToken>> tokens;
        for (; !dynamic_cast<const JSONScanner::EOSToken*>(&scanner.currentToken()); scanner.nextToken()) {
            if (auto* token = dynamic_cast<JSONScanner::StringLiteralToken*>(scanner.getToken().get())) {
                tokens.emplace_back(token);
            }
        }
        ASSERT_EQ(tokens.size(), std::size(expected));

        std::array<std::vector<Seen>, THREADS> seen;
        std::latch start(THREADS);
        std::vector<std::thread> threads;
        for (int index = 0; index < THREADS; ++index) {
            // Half the threads ask for the value first, so that both Strings are raced for.
            threads.emplace_back([&, index, tokens] {
                start.arrive_and_wait();
                for (const SmartPtr<JSONScanner::StringLiteralToken>& token : tokens) {
                    Seen strings;
                    if (index % 2 == 0) {
                        strings.value = token->getValue().data();
                        strings.text = token->getText().data();
                    } else {
                        strings.text = token->getText().data();
                        strings.value = token->getValue().data();
                    }
                    seen[static_cast<std::size_t>(index)].push_back(strings);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::size_t token = 0; token < tokens.size(); ++token) {
            EXPECT_EQ(tokens[token]->getText(), expected[token].text);
            EXPECT_EQ(tokens[token]->getValue(), expected[token].value);
            for (const std::vector<Seen>& strings : seen) {
                EXPECT_EQ(strings[token].text, tokens[token]->getText().data());
                EXPECT_EQ(strings[token].value, tokens[token]->getValue().data());
            }
        }
    }
}

TEST(JSONScannerConcurrencyTest, ATokenHeldOnAnotherThreadIsRefilledOnlyAfterItsHolderLetGo)
{
    // Each string and number taken through getToken() goes to a reader thread, which checks it and lets go of
    // it while the scanner goes on; the scanner takes tokens back for refilling as they come free, so a refill
    // before the reader is done would show as a wrong text. The last token is kept past the scanner's end.
    constexpr int PAIRS = 2000;
    std::string document = "[";
    for (int index = 0; index < PAIRS; ++index) {
        document += "\"s" + std::to_string(index) + "\", " + std::to_string(index) + ", ";
    }
    document += "null]";
    const auto expectedText = [](int item) {
        const std::string number = std::to_string(item / 2);
        return String((item % 2 == 0 ? "\"s" + number + "\"" : number).c_str());
    };

    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<int, SmartPtr<JSONScanner::Token>>> queued;
    int wrong = 0;
    std::thread reader([&] {
        std::unique_lock held(lock);
        for (int checked = 0; checked < 2 * PAIRS - 1; ++checked) {
            ready.wait(held, [&] { return !queued.empty(); });
            auto [item, token] = std::move(queued.front());
            queued.pop_front();
            held.unlock();
            const bool right = token->getText() == expectedText(item);
            token.reset();
            held.lock();
            wrong += right ? 0 : 1;
        }
    });
    SmartPtr<JSONScanner::Token> last;
    {
        JSONScanner scanner(makeSmart<core::MemoryInputStream>(document.data(), document.size()));
        scanner.nextToken();
        for (int item = 0; item < 2 * PAIRS; ++item) {
            SmartPtr<JSONScanner::Token> token = scanner.getToken();
            scanner.nextToken();
            scanner.nextToken();
            if (item == 2 * PAIRS - 1) {
                last = std::move(token);
                break;
            }
            const std::lock_guard held(lock);
            queued.emplace_back(item, std::move(token));
            ready.notify_one();
        }
        reader.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(last->getText(), expectedText(2 * PAIRS - 1));
}

TEST(JSONScannerConcurrencyTest, TokensLetGoOnAnotherThreadWhileTheScannerGivesThemUpAreDeletedOnce)
{
    // Numbers of one kind back to back: each step lends a token while the one lent before may still be held,
    // so the scanner gives tokens up, or takes them back, while the other thread lets go of them, and its end
    // gives up those still out. A token deleted twice or never, or touched after its deletion, shows under the
    // sanitizers; a refill too early shows as a wrong text.
    constexpr int NUMBERS = 48;
    std::string document;
    for (int index = 0; index < NUMBERS; ++index) {
        document += std::to_string(index) + " ";
    }
    for (int round = 0; round < ROUNDS; ++round) {
        std::mutex lock;
        std::deque<std::pair<int, SmartPtr<JSONScanner::Token>>> handed;
        bool done = false;
        int wrong = 0;
        std::thread letter([&] {
            for (;;) {
                std::unique_lock held(lock);
                if (handed.empty()) {
                    if (done) {
                        return;
                    }
                    held.unlock();
                    std::this_thread::yield();
                    continue;
                }
                auto [number, token] = std::move(handed.front());
                handed.pop_front();
                held.unlock();
                wrong += token->getText() == String(std::to_string(number).c_str()) ? 0 : 1;
            }
        });
        {
            JSONScanner scanner(makeSmart<core::MemoryInputStream>(document.data(), document.size()));
            for (int number = 0; number < NUMBERS; ++number) {
                SmartPtr<JSONScanner::Token> token = scanner.getToken();
                scanner.nextToken();
                const std::lock_guard held(lock);
                handed.emplace_back(number, std::move(token));
            }
        }
        {
            const std::lock_guard held(lock);
            done = true;
        }
        letter.join();
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
} // namespace base::json_scanner

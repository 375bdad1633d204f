// base/core/Runnable.h — a unit of work handed to a thread or a queue. Runnables are not reference counted:
// ownership passes with the pointer, and whoever runs one deletes it afterwards.
#pragma once

#include <functional>
#include <utility>

namespace base::core {

class Runnable {
public:
    virtual ~Runnable() = default;

    virtual void run() = 0;
};

/// Work given as a function object; an empty one throws std::bad_function_call when run.
class LambdaRunnable final : public Runnable {
public:
    explicit LambdaRunnable(std::function<void()> body) : mBody(std::move(body)) {}

    void run() override { mBody(); }

private:
    std::function<void()> mBody;
};

} // namespace base::core

// engine/node/ApplicationActivation.h — how the project document tells the plug-in hosts that the application came
// to the front or left it: the document sits below the plug-in domain, which installs its listener at start-up.
// Without one the document's handlers do nothing.
//
// Document thread only (install before any document is served).
#pragma once

namespace kst::core {

class ApplicationActivationListener {
public:
    virtual void applicationHasBecomeActive() = 0;
    virtual void applicationWillBecomeInactive() = 0;

    /// Null removes it; the listener must outlive every document that may call it.
    static void install(ApplicationActivationListener* listener) noexcept;
    static ApplicationActivationListener* installed() noexcept;

protected:
    ~ApplicationActivationListener() = default;
};

} // namespace kst::core

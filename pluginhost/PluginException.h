// pluginhost/PluginException.h — why a plug-in file is refused or an instance cannot be made. getKind tells a
// file that is no plug-in (1) and a plug-in for another processor (2) from other failures (0).
#pragma once

#include "base/core/Exception.h"

namespace pluginhost {

class PluginException : public base::core::Exception {
public:
    using base::core::Exception::Exception;
    /// A PluginException of the same message and cause, whatever the class.
    PluginException* clone() const override;
    virtual int getKind() const { return 0; }

protected:
    PluginException(const PluginException& other, CloneTag tag) : base::core::Exception(other, tag) {}
};

class NotAPluginException : public PluginException {
public:
    NotAPluginException() : PluginException("Not a plug-in file") {}
    int getKind() const override { return 1; }
};

class WrongPluginArchitectureException : public PluginException {
public:
    WrongPluginArchitectureException() : PluginException("Wrong architecture") {}
    int getKind() const override { return 2; }
};

} // namespace pluginhost

// EventSink: where the back end sends its events to the page ("vault-changed", "vault-locked").
// Thread-safety: implementations must accept emit() from any thread at any time.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vyre {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends one event to every web view; a failure to deliver is the sink's own matter.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace vyre

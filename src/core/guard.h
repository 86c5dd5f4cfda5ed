#pragma once

#include <utility>

namespace vexlin {

/// Writes "vexlin-pro: <command>: <reason>" as one line to standard error.
void report_failure(const char* command, const char* reason);

/// Runs `body`; an exception that escapes it is reported on standard error and goes no further,
/// so the event loop never sees it. What the body changed before the failure stays changed.
template <class Body>
void run_guarded(const char* command, Body&& body) noexcept;

/// Wraps a callback for the event loop: menu entries, shortcuts, buttons and timers all go through it.
template <class Body>
auto guarded(const char* command, Body body)
{
    return [command, body = std::move(body)]() mutable noexcept { run_guarded(command, body); };
}

void report_current_exception(const char* command) noexcept;

template <class Body>
void run_guarded(const char* command, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_current_exception(command);
    }
}

}  // namespace vexlin

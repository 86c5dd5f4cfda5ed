/*
 * Turns exceptions into single lines on standard error, so that a failed command leaves a readable
 * trace.
 */
#include "core/guard.h"

#include <cstdio>
#include <exception>
#include <string>

namespace vexlin {

void report_failure(const char* command, const char* reason)
{
    std::string line = std::string("vexlin-pro: ") + command + ": " + reason;
    // One line per report, whatever the reason contains.
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void report_current_exception(const char* command) noexcept
{
    try {
        // Rethrows the exception being handled to learn its type, so this must be called from
        // inside a catch block.
        throw;
    } catch (const std::exception& error) {
        report_failure(command, error.what());
    } catch (...) {
        report_failure(command, "unknown error");
    }
}

}  // namespace vexlin

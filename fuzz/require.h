#pragma once

#include <cstdio>
#include <cstdlib>

/// A property the code under fuzzing must keep; a broken one is reported as a crash with its input.
inline void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

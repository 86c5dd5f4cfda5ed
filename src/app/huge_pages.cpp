#include "app/huge_pages.h"

#include <cstdlib>
#include <unistd.h>

namespace vexlin {

void restart_with_huge_pages(char** argv)
{
#if defined(__linux__) && defined(__GLIBC__)
    // Whoever set GLIBC_TUNABLES has chosen; it also marks the restarted program.
    if (std::getenv("GLIBC_TUNABLES") != nullptr)
        return;
    if (::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Not restarted: go on as before, without leaving the setting for the programs we start.
    ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

}  // namespace vexlin

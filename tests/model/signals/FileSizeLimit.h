// Runs a piece of test code while this process may not write files longer
// than a given size, the way a full disk makes writes fail part-way.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace filelimit {

template <class F>
auto withFileSizeLimit(rlim_t bytes, F&& work)
{
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = work();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}

} // namespace filelimit

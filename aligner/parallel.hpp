// Runs independent pieces of work on the machine's cores; results never depend on it.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads to use: the cores this process may run on, at most 8.
inline int worker_count() {
    cpu_set_t set;
    int n = 1;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    return std::clamp(n, 1, 8);
}

// Calls f(k) for k = 0 .. count-1, spread over worker threads; each k runs once. The first
// exception thrown (by the lowest k among those that threw) is rethrown after all finish.
template <class F>
void parallel_for(int count, F&& f) {
    const int workers = std::min(count, worker_count());
    if (workers <= 1) {
        for (int k = 0; k < count; ++k) f(k);
        return;
    }
    std::atomic<int> next{0};
    std::mutex lock;
    int failed_at = count;
    std::exception_ptr failure;
    auto work = [&] {
        for (int k; (k = next.fetch_add(1)) < count;) {
            try {
                f(k);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (k < failed_at) {
                    failed_at = k;
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (std::thread& th : threads) th.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs independent pieces of work on the machine's cores (oneTBB); results never depend on
// the number of threads.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

// Limits the threads of this process to n, and to the cores it may use (n <= 0: those
// cores). More threads than cores would only share them.
inline void set_thread_count(int n) {
    static std::unique_ptr<tbb::global_control> limit;
    limit.reset();
    const int cores = tbb::info::default_concurrency();
    if (n > 0 && n < cores)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      static_cast<std::size_t>(n));
}

// Calls f(k) for k = 0 .. count-1, spread over the threads; each k runs once. The first
// exception thrown (by the lowest k among those that threw) is rethrown after all finish.
template <class F>
void parallel_for(int count, F&& f) {
    std::mutex lock;
    int failed_at = count;
    std::exception_ptr failure;
    tbb::parallel_for(0, count, [&](int k) {
        try {
            f(k);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            if (k < failed_at) {
                failed_at = k;
                failure = std::current_exception();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

// Calls f(k) for k = 0 .. count-1 as parallel_for does, with at most width calls in
// progress at any time (each may spread over the threads itself), taking k in order.
template <class F>
void parallel_for_bounded(int count, int width, F&& f) {
    std::mutex lock;
    int failed_at = count;
    std::exception_ptr failure;
    int next = 0;
    tbb::parallel_pipeline(
        static_cast<std::size_t>(std::max(width, 1)),
        tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) {
            if (next >= count) fc.stop();
            return next++;
        }) & tbb::make_filter<int, void>(tbb::filter_mode::parallel, [&](int k) {
            try {
                f(k);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (k < failed_at) {
                    failed_at = k;
                    failure = std::current_exception();
                }
            }
        }));
    if (failure) std::rethrow_exception(failure);
}

// Calls f(lo, hi) on pieces [lo, hi) that together cover 0 .. count-1 once, spread over the
// threads. For work whose only possible failure is running out of memory.
template <class F>
void parallel_for_range(std::size_t count, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

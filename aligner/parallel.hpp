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

// The exception of the lowest k among the calls f(k) that threw, kept for rethrowing after
// all calls have finished, so that which one is reported never depends on the threads.
class FirstFailure {
   public:
    explicit FirstFailure(int count) : failed_at_(count) {}
    template <class F>
    void run(F& f, int k) {
        try {
            f(k);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock_);
            if (k < failed_at_) {
                failed_at_ = k;
                failure_ = std::current_exception();
            }
        }
    }
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

   private:
    std::mutex lock_;
    int failed_at_;
    std::exception_ptr failure_;
};

// Calls f(k) for k = 0 .. count-1, spread over the threads; each k runs once. The first
// exception thrown (by the lowest k among those that threw) is rethrown after all finish.
template <class F>
void parallel_for(int count, F&& f) {
    FirstFailure failures(count);
    tbb::parallel_for(0, count, [&](int k) { failures.run(f, k); });
    failures.rethrow();
}

// Calls f(k) for k = 0 .. count-1 as parallel_for does, with at most width calls in
// progress at any time (each may spread over the threads itself), taking k in order.
template <class F>
void parallel_for_bounded(int count, int width, F&& f) {
    FirstFailure failures(count);
    int next = 0;
    tbb::parallel_pipeline(
        static_cast<std::size_t>(std::max(width, 1)),
        tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) {
            if (next >= count) fc.stop();
            return next++;
        }) & tbb::make_filter<int, void>(tbb::filter_mode::parallel, [&](int k) {
            failures.run(f, k);
        }));
    failures.rethrow();
}

// Calls f(lo, hi) on pieces [lo, hi) that together cover 0 .. count-1 once, spread over the
// threads. For work whose only possible failure is running out of memory.
template <class F>
void parallel_for_range(std::size_t count, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

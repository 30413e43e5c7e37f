#include "together.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

void runTogether(int count, int threads, const std::function<void(int index)> &work)
{
    std::atomic<int> next{0};
    std::mutex mutex;
    int failedAt = count; // the lowest index that threw so far
    std::exception_ptr failure;

    const auto run = [&] {
        for (;;) {
            const int i = next.fetch_add(1);
            {
                // Calls after a failure would only be undone again.
                std::lock_guard<std::mutex> lock(mutex);
                if (i >= failedAt)
                    return;
            }
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
            }
        }
    };

    std::vector<std::thread> helpers;
    const int wanted = std::min(threads, count) - 1;
    for (int t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error &) {
            break; // no thread to be had: fewer of them do the same work
        }
    }
    run();
    for (std::thread &t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace core

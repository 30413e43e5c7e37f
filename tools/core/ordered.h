#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace core {

/// Works out items 0..count-1 with `work(item, worker)` on `threads` threads
/// and hands each result to `take(item, result)` on the calling thread,
/// strictly in item order, whatever `threads` is. `worker` (0..threads-1)
/// tells a worker's own state apart. Workers run at most a few items ahead of
/// `take`, so that results do not pile up. `take` returns false to stop: the
/// run then returns false once the workers have finished the item in hand.
/// An exception of `take` is thrown after the workers stopped; `work` must
/// not throw.
template <typename T>
bool inOrder(int count, int threads, const std::function<T(int item, int worker)> &work,
             const std::function<bool(int item, T &result)> &take)
{
    const size_t n = static_cast<size_t>(std::max(count, 0));
    threads = std::min<int>(threads, count);
    if (threads <= 1) {
        for (int i = 0; i < count; ++i) {
            T result = work(i, 0);
            if (!take(i, result))
                return false;
        }
        return true;
    }

    const size_t ahead = static_cast<size_t>(threads) * 4;
    std::vector<std::optional<T>> results(n);
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    size_t next = 0;
    size_t consumed = 0;
    bool stop = false;

    const auto run = [&](int worker) {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return stop || next >= n || next < consumed + ahead; });
                if (stop || next >= n)
                    return;
                i = next++;
            }
            T result = work(static_cast<int>(i), worker);
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(result);
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(run, t);

    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (std::thread &t : pool)
            t.join();
    };

    bool completed = true;
    try {
        for (size_t i = 0; i < n; ++i) {
            T result;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return results[i].has_value(); });
                result = std::move(*results[i]);
                results[i].reset();
                consumed = i + 1;
            }
            room.notify_all();
            if (!take(static_cast<int>(i), result)) {
                completed = false;
                break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return completed;
}

} // namespace core

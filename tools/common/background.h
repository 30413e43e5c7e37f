#pragma once

#include "core/progress.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAbstractEventDispatcher;
class QWidget;

namespace toolscommon {

/// What a piece of work on its own thread shares with the window waiting
/// for it.
class BackgroundState
{
public:
    BackgroundState();
    /// The work's reporter: records how far it got; false once the user cancelled.
    core::Progress reporter();
    /// Called by the work's thread as it ends; wakes the waiting window.
    void finish();

    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};

private:
    QAbstractEventDispatcher *m_dispatcher;
};

/// Waits, with the window painted, until the work of `state` finishes;
/// false when the user cancelled it first. See runInBackground().
bool waitInBackground(QWidget *window, const QString &label, BackgroundState &state);

/// Runs `work` on a thread of its own while the window stays painted and
/// gives its result. When the work takes longer than half a second, a
/// progress box over the window shows `label`, how far the work reports it
/// got (a running bar while it reports nothing) and a "取消" button; the box
/// is application modal, so that no click starts other work meanwhile, and
/// before it shows no user input is taken at all. Cancelled: gives nothing
/// at once; the work sees its Progress return false from then on and what
/// it still produces is dropped. An exception of the work is thrown here.
template <typename R>
std::optional<R> runInBackground(QWidget *window, const QString &label, std::function<R(const core::Progress &)> work)
{
    struct Shared : BackgroundState
    {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    // The thread owns what it works on, so that a cancelled run may end
    // after this call has returned.
    std::thread([shared, work = std::move(work)] {
        try {
            shared->result = work(shared->reporter());
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->finish();
    }).detach();
    if (!waitInBackground(window, label, *shared))
        return std::nullopt;
    if (shared->error)
        std::rethrow_exception(shared->error);
    return std::move(shared->result);
}

} // namespace toolscommon

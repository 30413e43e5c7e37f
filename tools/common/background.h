#pragma once

#include "core/progress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAbstractEventDispatcher;
class QProgressDialog;
class QWidget;

namespace toolscommon {

class Prompts;
class RunBox;

/// Thrown by a reporter of throwOnCancel() once the user cancelled: it
/// unwinds a writer in the middle of its file, which then leaves nothing
/// behind (the old file of that name stays). Not a std::exception, so that no
/// handler shows it as a failure.
struct RunCancelled
{
};

/// `progress`, throwing RunCancelled where it would answer false.
core::Progress throwOnCancel(core::Progress progress);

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

/// One long run of a tool window, from its start to its end. While it lives
/// the window counts as running (isRunning()): its buttons do nothing, and a
/// request to close it asks first (mayClose()). After half a second a
/// progress box shows over the window with the run's text, how far it got
/// (a running bar while nothing is reported) and, for a run that can stop,
/// a "取消" button. From the start, clicks and keys reach no window but a
/// modal box (the progress box is application modal): they are dropped, so
/// none acts after the run either.
/// Esc, the box's close button and "取消" ask the run to stop: the box then
/// says so and stays until the work has stopped; it never hides a run that
/// goes on. A run that cannot stop ignores them.
class RunProgress
{
public:
    RunProgress(QWidget *window, const QString &label, bool cancellable = true);
    ~RunProgress();
    RunProgress(const RunProgress &) = delete;
    RunProgress &operator=(const RunProgress &) = delete;

    /// For work on the window's own thread: records how far it got, lets the
    /// windows repaint a few times a second; false once the user cancelled.
    bool report(std::int64_t done, std::int64_t total);
    core::Progress reporter();
    /// Replaces the text over the bar.
    void setLabel(const QString &label);
    /// Asks the run to stop, as "取消" does (a run that cannot stop goes on).
    void cancel();
    bool cancelled() const { return m_cancelled; }
    bool cancellable() const { return m_cancellable; }

    /// Keeps the windows painted until the work of `state` has ended, and
    /// passes a cancel on to it. True when the run was not cancelled.
    bool wait(BackgroundState &state);

    /// Closes the window once the run has ended, without asking again: its
    /// close was asked for and confirmed during the run.
    void closeWindowAfterwards() { m_closeAfterwards = true; }

    /// The run in progress in `window`, or null.
    static RunProgress *of(const QWidget *window);
    /// Whether any window has a run in progress.
    static bool anyRunning();
    /// Asks every run in progress to stop.
    static void cancelAll();

    /// The box, once shown (for tests).
    QProgressDialog *box() const;

    /// For tests: called at every report on the window's thread, with the run,
    /// so that a test can act while a run is in progress.
    static void setHook(std::function<void(RunProgress &)> hook);
    /// For tests: how long a run goes before its box shows (500 ms).
    static void setShowAfter(int ms);

private:
    void pump(bool waitForEvents);
    /// The box says the run is stopping, its cancel button disabled.
    void showCancelling();

    QPointer<QWidget> m_window;
    QString m_label;
    bool m_cancellable;
    bool m_cancelled = false;
    bool m_closeAfterwards = false;
    std::int64_t m_done = 0;
    std::int64_t m_total = 0;
    QElapsedTimer m_clock;
    qint64 m_lastPump = -1;
    RunBox *m_box = nullptr;
    RunProgress *m_outer = nullptr; ///< a run of the same window this one lies in
    std::unique_ptr<QObject> m_gate; ///< drops user input meant for other windows (outermost run only)
};

/// Whether `window` has a run in progress.
bool isRunning(const QWidget *window);

/// Connects `signal` of `sender` to `handler` of `window` so that the handler
/// runs only while the window has no run in progress: a click or an Enter
/// during a run does nothing.
template <typename Sender, typename Signal, typename Window>
void connectWhenIdle(Sender *sender, Signal signal, Window *window, void (Window::*handler)())
{
    QObject::connect(sender, signal, window, [window, handler] {
        if (!isRunning(window))
            (window->*handler)();
    });
}

/// The answer to a tool window's close request (call it from closeEvent):
/// during a run, asks whether to stop it and close, and on Yes stops it and
/// closes the window when it has ended (false now); with work the user would
/// lose (`unsaved`), asks whether to close; true when the window may close.
bool mayClose(QWidget *window, Prompts &prompts, bool unsaved);

/// Waits, with the window painted, until the work of `state` finishes;
/// false when the user cancelled it. See runInBackground().
bool waitInBackground(QWidget *window, const QString &label, BackgroundState &state, bool cancellable = true);

/// How runInBackground treats a cancel.
enum class OnCancel {
    Drop,   ///< whatever the work gives is dropped (reading: the window stays as it was)
    Keep,   ///< the work decides through its Progress; a result it gives counts (writing)
};

/// Runs `work` on a thread of its own under `run`, while the windows stay
/// painted, and gives its result. A cancel waits until the work has stopped
/// (it sees its Progress return false); with OnCancel::Drop it then gives
/// nothing. An exception of the work is thrown here. The work may use what
/// the window holds: the window cannot change or close before it has ended.
template <typename R>
std::optional<R> runInBackground(RunProgress &run, std::function<R(const core::Progress &)> work,
                                 OnCancel onCancel = OnCancel::Drop)
{
    struct Shared : BackgroundState
    {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread thread([shared, work = std::move(work)] {
        try {
            shared->result = work(shared->reporter());
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->finish();
    });
    const bool whole = run.wait(*shared);
    thread.join();
    if (shared->error)
        std::rethrow_exception(shared->error);
    if (!whole && onCancel == OnCancel::Drop)
        return std::nullopt;
    return std::move(shared->result);
}

/// runInBackground() under a run of its own with the text `label`.
template <typename R>
std::optional<R> runInBackground(QWidget *window, const QString &label, std::function<R(const core::Progress &)> work,
                                 OnCancel onCancel = OnCancel::Drop)
{
    RunProgress run(window, label);
    return runInBackground<R>(run, std::move(work), onCancel);
}

} // namespace toolscommon

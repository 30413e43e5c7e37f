#include "background.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace toolscommon {

BackgroundState::BackgroundState() : m_dispatcher(QAbstractEventDispatcher::instance()) {}

core::Progress BackgroundState::reporter()
{
    return core::Progress([this](std::int64_t d, std::int64_t t, const QString &) {
        total.store(t, std::memory_order_relaxed);
        done.store(d, std::memory_order_relaxed);
        return !cancelled.load(std::memory_order_relaxed);
    });
}

void BackgroundState::finish()
{
    finished.store(true);
    if (m_dispatcher)
        m_dispatcher->wakeUp();
}

bool waitInBackground(QWidget *window, const QString &label, BackgroundState &state)
{
    constexpr int kShowAfterMs = 500;
    constexpr int kSteps = 1000;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProgressDialog> dialog;
    // Over a caller's wait cursor, the box's cancel button shows it can be clicked.
    struct ArrowWhileShown
    {
        bool set = false;
        ~ArrowWhileShown()
        {
            if (set)
                QApplication::restoreOverrideCursor();
        }
    } arrow;
    // Wakes the wait a few times a second to show the box and move its bar.
    QTimer tick;
    tick.start(50);
    while (!state.finished.load()) {
        if (!dialog && clock.elapsed() >= kShowAfterMs) {
            dialog = std::make_unique<QProgressDialog>(label, QStringLiteral("取消"), 0, 0, window);
            dialog->setWindowTitle(window->windowTitle());
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setMinimumDuration(0);
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
            dialog->show();
            QApplication::setOverrideCursor(Qt::BusyCursor);
            arrow.set = true;
        }
        if (dialog) {
            if (dialog->wasCanceled()) {
                state.cancelled.store(true);
                return false;
            }
            const std::int64_t total = state.total.load(std::memory_order_relaxed);
            if (total > 0) {
                dialog->setMaximum(kSteps);
                const std::int64_t done = std::min(state.done.load(std::memory_order_relaxed), total);
                dialog->setValue(static_cast<int>(done * kSteps / total));
            }
        }
        QApplication::processEvents((dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents)
                                        | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace toolscommon

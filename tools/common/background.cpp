#include "background.h"

#include "prompts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace toolscommon {

namespace {

int showAfterMs = 500;
constexpr int kPumpEveryMs = 30;
constexpr int kSteps = 1000;
// Set on a window whose close was confirmed during a run, for the close that
// follows the run's end.
const char kCloseConfirmed[] = "pelmixCloseConfirmed";

// The run in progress of each window (its innermost, when one lies in another).
QHash<const QWidget *, RunProgress *> &runs()
{
    static QHash<const QWidget *, RunProgress *> map;
    return map;
}

std::function<void(RunProgress &)> &hook()
{
    static std::function<void(RunProgress &)> h;
    return h;
}

const QWidget *topOf(const QWidget *w)
{
    return w ? w->window() : nullptr;
}

// While a run goes on, clicks and keys reach only a modal box (the run's
// progress box, or a question asked meanwhile); everything else is dropped,
// not kept for later: a click made during the run must not act once it has
// ended. Esc before the progress box shows asks the run to stop, as it
// would in the box.
class InputGate : public QObject
{
public:
    explicit InputGate(RunProgress &run) : m_run(run) { qApp->installEventFilter(this); }
    ~InputGate() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            break;
        default:
            return false;
        }
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false; // reaches its widget next, and is judged there
        const QWidget *modal = QApplication::activeModalWidget();
        if (modal && widget->window() == modal)
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            m_run.cancel();
        return true;
    }

private:
    RunProgress &m_run;
};

} // namespace

/// The progress box: it goes away only with its run. Esc, its close button and
/// its "取消" button all ask for a cancel; none of them hides it.
class RunBox : public QProgressDialog
{
public:
    RunBox(const QString &label, bool cancellable, QWidget *parent, std::function<void()> onCancel)
        : QProgressDialog(label, QString(), 0, 0, parent), m_onCancel(std::move(onCancel))
    {
        setObjectName(QStringLiteral("progressRun"));
        setWindowModality(Qt::ApplicationModal);
        setAutoClose(false);
        setAutoReset(false);
        setMinimumDuration(0);
        // QProgressDialog's own cancel() hides the box at once while the run
        // still goes on: a cancel here only asks the run to stop.
        disconnect(this, &QProgressDialog::canceled, this, &QProgressDialog::cancel);
        if (cancellable) {
            setCancelButton(new QPushButton(QStringLiteral("取消"), this));
            connect(this, &QProgressDialog::canceled, this, [this] { m_onCancel(); });
        } else {
            setCancelButton(nullptr);
        }
    }

    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        m_onCancel();
    }
    void reject() override { m_onCancel(); }

private:
    std::function<void()> m_onCancel;
};

core::Progress throwOnCancel(core::Progress progress)
{
    return core::Progress([progress](std::int64_t done, std::int64_t total, const QString &item) {
        if (!progress(done, total, item))
            throw RunCancelled{};
        return true;
    });
}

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

RunProgress::RunProgress(QWidget *window, const QString &label, bool cancellable)
    : m_window(window), m_label(label), m_cancellable(cancellable)
{
    m_clock.start();
    const QWidget *top = topOf(window);
    m_outer = runs().value(top, nullptr);
    runs().insert(top, this);
    if (!m_outer && QApplication::instance())
        m_gate = std::make_unique<InputGate>(*this);
}

RunProgress::~RunProgress()
{
    // The window may be gone (a test deleting it); its entry then goes by
    // this run's address.
    for (auto it = runs().begin(); it != runs().end(); ++it) {
        if (it.value() == this) {
            if (m_outer)
                it.value() = m_outer;
            else
                runs().erase(it);
            break;
        }
    }
    if (m_box) {
        QApplication::restoreOverrideCursor();
        delete m_box;
    }
    if (m_closeAfterwards && m_outer)
        m_outer->m_closeAfterwards = true;
    else if (m_closeAfterwards && m_window) {
        QPointer<QWidget> window = m_window;
        QTimer::singleShot(0, window, [window] {
            if (!window)
                return;
            window->setProperty(kCloseConfirmed, true);
            window->close();
        });
    }
}

QProgressDialog *RunProgress::box() const
{
    return m_box;
}

RunProgress *RunProgress::of(const QWidget *window)
{
    return runs().value(topOf(window), nullptr);
}

bool RunProgress::anyRunning()
{
    return !runs().isEmpty();
}

void RunProgress::cancelAll()
{
    for (RunProgress *run : runs())
        run->cancel();
}

void RunProgress::setShowAfter(int ms)
{
    showAfterMs = ms;
}

void RunProgress::setHook(std::function<void(RunProgress &)> h)
{
    hook() = std::move(h);
}

bool RunProgress::report(std::int64_t done, std::int64_t total)
{
    m_done = done;
    m_total = total;
    const qint64 now = m_clock.elapsed();
    if (m_lastPump < 0 || now - m_lastPump >= kPumpEveryMs) {
        m_lastPump = now;
        pump(false);
    }
    return !m_cancelled;
}

core::Progress RunProgress::reporter()
{
    return core::Progress([this](std::int64_t done, std::int64_t total, const QString &) { return report(done, total); });
}

void RunProgress::setLabel(const QString &label)
{
    m_label = label;
    if (m_box && !m_cancelled)
        m_box->setLabelText(label);
}

void RunProgress::cancel()
{
    // The whole run stops, not only the part of it in hand.
    if (m_outer)
        m_outer->cancel();
    if (!m_cancellable || m_cancelled)
        return;
    m_cancelled = true;
    if (m_box)
        showCancelling();
}

void RunProgress::showCancelling()
{
    m_box->setLabelText(QStringLiteral("正在取消，请稍候……"));
    if (auto *button = m_box->findChild<QPushButton *>())
        button->setEnabled(false);
}

void RunProgress::pump(bool waitForEvents)
{
    if (!m_box && m_window && m_clock.elapsed() >= showAfterMs) {
        m_box = new RunBox(m_label, m_cancellable, m_window, [this] { cancel(); });
        m_box->setWindowTitle(m_window->windowTitle());
        if (m_cancelled)
            showCancelling();
        m_box->show();
        // Over a caller's wait cursor, the box's cancel button shows it can be clicked.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    if (m_box) {
        // Whatever hid the box (QProgressDialog::cancel() included), the run
        // goes on until it has stopped, and so does the box.
        if (m_box->wasCanceled())
            cancel();
        if (!m_box->isVisible())
            m_box->show();
        if (m_total > 0) {
            m_box->setMaximum(kSteps);
            const std::int64_t done = std::clamp<std::int64_t>(m_done, 0, m_total);
            const int value = static_cast<int>(done * kSteps / m_total);
            if (value != m_box->value())
                m_box->setValue(value);
        }
    }
    if (hook())
        hook()(*this);
    // User input is taken, to be dropped by the gate: kept for later, it
    // would act once the run has ended.
    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
    if (waitForEvents)
        flags |= QEventLoop::WaitForMoreEvents;
    QApplication::processEvents(flags);
    // A cancel clicked just now counts at once.
    if (m_box && m_box->wasCanceled())
        cancel();
}

bool RunProgress::wait(BackgroundState &state)
{
    // Wakes the wait a few times a second to show the box and move its bar.
    QTimer tick;
    tick.start(50);
    // At least once, so that even quick work lets the windows paint (and a
    // test's hook act) between its start and its end.
    do {
        m_done = state.done.load(std::memory_order_relaxed);
        m_total = state.total.load(std::memory_order_relaxed);
        pump(!state.finished.load());
        if (m_cancelled)
            state.cancelled.store(true);
    } while (!state.finished.load());
    return !m_cancelled;
}

bool isRunning(const QWidget *window)
{
    return RunProgress::of(window) != nullptr;
}

bool mayClose(QWidget *window, Prompts &prompts, bool unsaved)
{
    if (window->property(kCloseConfirmed).toBool()) {
        window->setProperty(kCloseConfirmed, QVariant());
        return true;
    }
    if (RunProgress *run = RunProgress::of(window)) {
        if (!prompts.question(window, QStringLiteral("确认关闭"),
                              QStringLiteral("正在进行的操作尚未完成。确定要停止它并关闭窗口吗？\n"
                                             "（不会留下写了一半的文件。）")))
            return false;
        run->cancel();
        run->closeWindowAfterwards();
        return false;
    }
    if (unsaved)
        return prompts.question(window, QStringLiteral("确认关闭"),
                                QStringLiteral("窗口中已加载的表格或未导出的结果将在关闭后丢失。确定要关闭窗口吗？"));
    return true;
}

bool waitInBackground(QWidget *window, const QString &label, BackgroundState &state, bool cancellable)
{
    RunProgress run(window, label, cancellable);
    return run.wait(state);
}

} // namespace toolscommon

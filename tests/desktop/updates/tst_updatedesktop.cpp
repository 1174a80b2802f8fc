// The update flow's windows on a real X server with a window manager.
#include "testenvironment.h"

#include "updates/updateprogress.h"
#include "updates/updates.h"

#include "core/settingsstore.h"
#include "core/strings.h"
#include "desktoptools.h"
#include "platform/backends.h"

#include <QApplication>
#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>

namespace {

/// What a tool printed, trimmed. This thread waits meanwhile, as the application does
/// while it asks the window manager: the windows see its keys once it has ended.
QString output(const QString &program, const QStringList &args)
{
    return runProgram(program, args, QProcessEnvironment::systemEnvironment(), {}, 10000, WhileRunning::Block).outText().trimmed();
}

quint64 activeWindow()
{
    return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).toULongLong();
}

// Hidden views are passed over, so one that is closed but not yet deleted is not taken for the
// current one.
UpdateProgressView *progressView()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *v = qobject_cast<UpdateProgressView *>(w); v && v->isVisible())
            return v;
    }
    return nullptr;
}

/// Counts the close requests a window receives.
class CloseRequests final : public QObject
{
public:
    int count = 0;
    // Returning false lets the event go on to the window, so its own answer to the request is what
    // gets tested.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            ++count;
        return false;
    }
};

} // namespace

class TestUpdateDesktop final : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    std::unique_ptr<platform::Platform> m_platform;
    Updates::Updater m_updater;

private Q_SLOTS:
    void initTestCase()
    {
        // The texts compared are the English ones, whatever the system speaks.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        // As the application does: its ordinary windows ask this one.
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->windowManagement->isAvailable());
        platform::WindowManagement::setShared(m_platform->windowManagement.get());
    }

    void cleanupTestCase()
    {
        platform::WindowManagement::setShared(nullptr);
        DesktopTools::switchWorkspace(0);
    }

    void cleanup()
    {
        // A failed check leaves nothing open for the next one.
        m_updater.shell().closeProgress();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                box->reject();
        }
    }

    void progressWindowComesForwardAndCannotBeClosed()
    {
        m_updater.progress()->setTitle(L::downloadingUpdate(QStringLiteral("2.0")));
        m_updater.progress()->setFraction(0.5);
        m_updater.shell().showProgress();
        QPointer<UpdateProgressView> view = progressView();
        QVERIFY(view);
        const quint64 id = view->winId();
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), id, 15000);
        QCOMPARE(output(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(id)}), QStringLiteral("Tavrin"));

        // No close function is asked of the window manager (openbox keeps its close
        // button whatever the hints say), and its close request is turned down.
        const QString hints = output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_MOTIF_WM_HINTS")});
        const QStringList fields = hints.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QVERIFY2(fields.size() >= 2, qPrintable(hints));
        const uint flags = fields.at(0).trimmed().toUInt(nullptr, 16);
        const uint functions = fields.at(1).trimmed().toUInt(nullptr, 16);
        QVERIFY2(flags & 0x1, qPrintable(hints));             // functions are given
        QVERIFY2(!(functions & (0x1 | 0x20)), qPrintable(hints)); // neither "all" nor "close"
        CloseRequests requests;
        view->installEventFilter(&requests);
        if (const QString desktop = qEnvironmentVariable("TAVRIN_DESKTOP"); desktop == QLatin1String("kde") || desktop == QLatin1String("gnome")) {
            // KWin and GNOME Shell honour the hints and send no close request for Alt+F4:
            // ask as they would.
            view->close();
        } else {
            // xdotool types through XTEST, where the window manager sees it, only into the
            // window that has X's input focus (to another it sends the keys directly). The
            // focus can move between the look and the key, so the key goes again until the
            // request comes; each one is turned down.
            DesktopTools::waitUntil(
                [&] {
                    if (output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).toULongLong() != id)
                        return false;
                    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), QString::number(id), QStringLiteral("alt+F4")});
                    return DesktopTools::waitUntil([&] { return requests.count > 0; }, 2000);
                },
                15000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(requests.count > 0, 15000);
        QVERIFY(view && view->isVisible());

        m_updater.shell().closeProgress();
        QTRY_VERIFY_WITH_TIMEOUT(!view, 10000);
    }

    void alertComesForwardAndReturnPressesTheDefault()
    {
        const Updates::Alert alert{Updates::Alert::Kind::UpdateAvailable, L::updateAvailable(QStringLiteral("2.0")),
                                   L::updateAvailableNote(QStringLiteral("1.0")), {QStringLiteral("Update Now"), QStringLiteral("Later")}};
        QCoro::Task<int> shown = m_updater.shell().showAlert(alert);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            }
            return box && activeWindow() == box->winId();
        }(), 15000);
        output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), QString::number(box->winId()), QStringLiteral("Return")});
        int pressed = -2;
        auto answer = [](QCoro::Task<int> task, int *out) -> QCoro::Task<void> { *out = co_await std::move(task); };
        QCoro::Task<void> waiting = answer(std::move(shown), &pressed);
        QTRY_VERIFY_WITH_TIMEOUT(pressed != -2, 15000);
        QCOMPARE(pressed, 0);
    }

    void windowsOpenOnTheUsersWorkspace()
    {
        using namespace DesktopTools;
        QVERIFY2(ensureWorkspaces(4), "the window manager keeps fewer than four workspaces");
        QVERIFY(switchWorkspace(1));
        m_updater.progress()->setTitle(L::downloadingUpdate(QStringLiteral("2.0")));
        m_updater.progress()->setFraction(0.25);
        m_updater.shell().showProgress();
        QPointer<UpdateProgressView> view = progressView();
        QVERIFY(view);
        const quint64 id = view->winId();
        QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), waitTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(1), waitTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(DesktopTools::activeWindow(), id, waitTimeoutMs);

        // The user went on to another workspace; shown again, the window comes to them
        // rather than taking them back or only asking for attention.
        QVERIFY(switchWorkspace(2));
        QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(1), waitTimeoutMs);
        m_updater.shell().showProgress();
        QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(2), waitTimeoutMs);
        QCOMPARE(currentWorkspace(), std::optional<quint32>(2));
        QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), waitTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(DesktopTools::activeWindow(), id, waitTimeoutMs);
        m_updater.shell().closeProgress();
        QTRY_VERIFY_WITH_TIMEOUT(!view, waitTimeoutMs);

        // An alert, on the third workspace too.
        const Updates::Alert alert{Updates::Alert::Kind::UpdateAvailable, L::updateAvailable(QStringLiteral("2.0")),
                                   L::updateAvailableNote(QStringLiteral("1.0")), {QStringLiteral("Later")}};
        QCoro::Task<int> shown = m_updater.shell().showAlert(alert);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            }
            return box != nullptr;
        }(), waitTimeoutMs);
        const quint64 boxId = box->winId();
        QTRY_VERIFY_WITH_TIMEOUT(isViewable(boxId), waitTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(boxId), std::optional<quint32>(2), waitTimeoutMs);
        box->reject();
        int pressed = -2;
        auto answer = [](QCoro::Task<int> task, int *out) -> QCoro::Task<void> { *out = co_await std::move(task); };
        QCoro::Task<void> waiting = answer(std::move(shown), &pressed);
        QTRY_VERIFY_WITH_TIMEOUT(pressed != -2, waitTimeoutMs);
        QVERIFY(switchWorkspace(0));
    }
};

QTEST_MAIN(TestUpdateDesktop)
#include "tst_updatedesktop.moc"

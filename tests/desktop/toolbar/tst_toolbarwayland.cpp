// The caret toolbar's event source where raw input cannot be watched: a native Wayland
// editor whose selection is changed over the accessibility bus, as a keyboard selection
// changes it, is reported with its text and element; the place GTK gives on Wayland is
// said to be no screen position.

#include "desktoptools.h"

#include "platform/atspi/atspiaccessibilityevents.h"
#include "platform/atspi/atspithread.h"

#include <atspi/atspi.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTools;
using platform::AccessibilityEvent;
using platform::x11::AtspiThread;

namespace {

// The first editable text object below `object`, referenced; on the AtspiThread.
AtspiAccessible *findText(AtspiAccessible *object, int depth = 0)
{
    // The null check lets the loop below pass on a child that could not be fetched. The depth
    // limit ends the walk in a tree that nests without end; objects at depths 0 to 40 are looked
    // at.
    if (!object || depth > 40)
        return nullptr;
    if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_TEXT) {
        AtspiStateSet *states = atspi_accessible_get_state_set(object);
        const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
        if (states)
            g_object_unref(states);
        if (editable) {
            // A reference of the caller's own: each level of the recursion drops the one it holds
            // on the child, which may be this very object.
            g_object_ref(object);
            return object;
        }
    }
    // Depth first, so a match in an earlier child wins over one in a later child. A failed count
    // is -1 and the loop does not run.
    const int n = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, nullptr);
        AtspiAccessible *found = findText(child, depth + 1);
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The first editable text of the application with this process id, or null. The reference passes
// to the caller, who must drop it on the AtspiThread. An application that matches but has no such
// text does not end the search.
AtspiAccessible *textOf(qint64 pid)
{
    AtspiAccessible *found = nullptr;
    AtspiThread::instance().run([&] {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int n = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
        for (int i = 0; i < n && !found; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app && qint64(atspi_accessible_get_process_id(app, nullptr)) == pid)
                found = findText(app);
            if (app)
                g_object_unref(app);
        }
        if (desktop)
            g_object_unref(desktop);
    });
    return found;
}

// Selects [start, end) of `object` as the toolkit's own selection; an empty range clears it.
bool select(AtspiAccessible *object, int start, int end)
{
    bool ok = false;
    AtspiThread::instance().run([&] {
        AtspiText *text = atspi_accessible_get_text_iface(object);
        // This leaves only the lambda; `ok` is still false, so select() reports the failure.
        if (!text)
            return;
        // The keyboard focus in the field, where a user selecting with keys has it.
        if (AtspiComponent *component = atspi_accessible_get_component_iface(object)) {
            atspi_component_grab_focus(component, nullptr);
            g_object_unref(component);
        }
        // An existing selection is changed in place, and one is added only where there is none. In
        // the test below, 6 to 10 is added, 11 to 22 replaces it, and 3 to 3 removes it. Clearing
        // when nothing is selected counts as done.
        const int n = atspi_text_get_n_selections(text, nullptr);
        if (start == end)
            ok = n == 0 || atspi_text_remove_selection(text, 0, nullptr);
        else if (n > 0)
            ok = atspi_text_set_selection(text, 0, start, end, nullptr);
        else
            ok = atspi_text_add_selection(text, start, end, nullptr);
        g_object_unref(text);
    });
    return ok;
}

} // namespace

// One event source serves the whole run and appends what it reports to m_seen. The test empties
// that list, changes the selection in the editor over the bus, and polls the list until the
// matching event is there.
class ToolbarWayland : public QObject
{
    Q_OBJECT

private:
    // Its callback writes to m_seen, which is declared later and so destroyed earlier;
    // cleanupTestCase() therefore ends the source while the list still exists.
    std::unique_ptr<platform::AccessibilityEvents> m_events;
    QList<AccessibilityEvent> m_seen;

    // The first selection event from this process with exactly this text; events of other programs
    // are passed over. An empty `text` finds the event of a cleared selection.
    std::optional<AccessibilityEvent> selectionOf(qint64 pid, const QString &text) const
    {
        for (const AccessibilityEvent &e : m_seen)
            if (e.type == AccessibilityEvent::Type::SelectionChanged && e.pid == pid && e.text == text)
                return e;
        return std::nullopt;
    }

    // The events so far, one to a line, for the failure message, such as: selection pid 812 text
    // "beta".
    QString seen() const
    {
        QStringList lines;
        for (const AccessibilityEvent &e : m_seen)
            lines << QStringLiteral("%1 pid %2 %3 \"%4\"")
                         .arg(e.type == AccessibilityEvent::Type::FocusChanged ? "focus" : "selection")
                         .arg(e.pid)
                         .arg(e.role, e.text);
        return lines.join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        m_events = platform::x11::createAtspiAccessibilityEvents();
        QVERIFY2(m_events->isAvailable(), "no accessibility bus");
        QVERIFY(m_events->add([this](const AccessibilityEvent &e) { m_seen.append(e); }).has_value());
    }

    void cleanupTestCase() { m_events.reset(); }

    void selectionInNativeEditor()
    {
        // Declared before the editor, so the folder outlives it. The guards below run in reverse
        // order: the field is released first, then the editor is stopped, then the folder goes.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString text = QStringLiteral("alpha beta gamma délta");
        const QString path = dir.filePath(QStringLiteral("note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();

        QProcess editor;
        editor.setProcessEnvironment(nativeWaylandEnvironment());
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(QStringLiteral("mousepad"), {path});
        QVERIFY(editor.waitForStarted(startTimeoutMs));
        const qint64 pid = editor.processId();
        const auto ending = qScopeGuard([&] { DesktopTools::stop(editor); });

        AtspiAccessible *field = nullptr;
        // The field is looked up only once the text can be read, and the wait ends with the first
        // one found, so there is a single reference to release.
        QVERIFY2(waitUntil([&] { return accessibleTexts(pid).contains(text) && (field = textOf(pid)); }, startTimeoutMs),
                 qPrintable(accessibleTexts(pid)));
        const auto release = qScopeGuard([field] { AtspiThread::instance().run([field] { g_object_unref(field); }); });

        struct Step {
            int start, end;
            QString selected;
        };
        // Made, moved (across a non-ASCII letter: offsets count characters), then gone.
        const Step steps[] = {{6, 10, QStringLiteral("beta")}, {11, 22, QStringLiteral("gamma délta")}, {3, 3, QString()}};
        // The order matters: each step starts from the selection the one before it left.
        for (const Step &step : steps) {
            // Emptied before the change, so that an event of the previous step cannot satisfy this
            // one.
            m_seen.clear();
            QVERIFY(select(field, step.start, step.end));
            QVERIFY2(waitUntil([&] { return selectionOf(pid, step.selected).has_value(); }),
                     qPrintable(QStringLiteral("wanted \"%1\", saw:\n%2").arg(step.selected, seen())));
            const AccessibilityEvent e = *selectionOf(pid, step.selected);
            QCOMPARE(e.role, QStringLiteral("text"));
            QVERIFY(e.editable);
            QVERIFY(!e.secure);
            // A selection comes with bounds, a cleared one without.
            QCOMPARE(e.bounds.has_value(), !step.selected.isEmpty());
            // GTK on Wayland knows no place of its window: no screen position is claimed.
            QVERIFY(!e.screenPositionKnown);
        }
    }
};

QTEST_MAIN(ToolbarWayland)
#include "tst_toolbarwayland.moc"

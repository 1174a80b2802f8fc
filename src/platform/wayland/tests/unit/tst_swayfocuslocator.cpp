// The focused view in sway's GET_TREE answers, as sway 1.7 writes them: a tiled view under
// its title bar, a floating one, the focus on an empty workspace.
#include "platform/wayland/swayfocuslocator.h"

#include <QJsonDocument>
#include <QTest>

using platform::FocusedWindow;
using platform::wayland::SwayFocusLocator;

namespace {
// Builds one leaf node of the tree; rect and deco are whole JSON objects pasted in as they are, so
// they must be valid JSON themselves.
QByteArray view(const char *type, bool focused, const char *rect, const char *deco, const char *shell, int pid)
{
    // The five-string arg() fills %1 to %5 in one pass and never rescans the pasted text; %6 is
    // then the only marker left for the pid.
    return QStringLiteral(R"({"type": "%1", "focused": %2, "rect": %3, "deco_rect": %4, "shell": "%5", "pid": %6, "nodes": [], "floating_nodes": []})")
        .arg(QLatin1String(type), focused ? QStringLiteral("true") : QStringLiteral("false"), QLatin1String(rect), QLatin1String(deco),
             QLatin1String(shell))
        .arg(pid)
        .toUtf8();
}

// Wraps the views in root, output and workspace. Each argument is the inside of a JSON array:
// views joined by commas, or nothing for an empty array.
QByteArray tree(const QByteArray &tiled, const QByteArray &floating, bool workspaceFocused = false)
{
    return R"({"type": "root", "focused": false, "nodes": [{"type": "output", "focused": false, "floating_nodes": [], "nodes": [
        {"type": "workspace", "focused": )"
        + QByteArray(workspaceFocused ? "true" : "false") + R"(, "rect": {"x": 0, "y": 30, "width": 1600, "height": 970},
         "nodes": [)" + tiled + R"(], "floating_nodes": [)" + floating + R"(]}]}], "floating_nodes": []})";
}
} // namespace

class TestSwayFocusLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void focusedView_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<FocusedWindow>>("expected");
        const QByteArray editor = view("con", true, R"({"x": 0, "y": 55, "width": 800, "height": 945})",
                                       R"({"x": 0, "y": 0, "width": 800, "height": 25})", "xdg_shell", 41);
        const QByteArray other = view("con", false, R"({"x": 800, "y": 55, "width": 800, "height": 945})",
                                      R"({"x": 0, "y": 0, "width": 800, "height": 25})", "xwayland", 42);
        // Floating: deco_rect is the workspace's, only its height counts.
        const QByteArray floating = view("floating_con", true, R"({"x": 120, "y": 195, "width": 700, "height": 475})",
                                         R"({"x": 120, "y": 140, "width": 700, "height": 25})", "xwayland", 43);
        // The title bar is added on top of the view: y 55 - 25 = 30, height 945 + 25 = 970.
        QTest::newRow("tiled, under its title bar") << tree(editor + ',' + other, {})
                                                    << std::optional<FocusedWindow>(FocusedWindow{QRectF(0, 30, 800, 970), 41, false});
        // Here 195 - 25 = 170 and 475 + 25 = 500; the deco_rect's own y of 140 must not show up in
        // the result. The view sits in floating_nodes, so the search has to go there too.
        QTest::newRow("floating X client") << tree(other, floating)
                                           << std::optional<FocusedWindow>(FocusedWindow{QRectF(120, 170, 700, 500), 43, true});
        // The focused node is the workspace itself, which is no window, so the unfocused view
        // beside it must not be returned.
        QTest::newRow("empty workspace") << tree(other, {}, true) << std::optional<FocusedWindow>();
        QTest::newRow("nothing focused") << tree(other, {}) << std::optional<FocusedWindow>();
    }
    void focusedView()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<FocusedWindow>, expected);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        // Catches a mistake in the pasted JSON, which would otherwise give an empty object and
        // could let the rows expecting no window pass.
        QVERIFY(doc.isObject());
        QCOMPARE(SwayFocusLocator::focusedView(doc.object()), expected);
    }

    // A socket that cannot be reached must give empty answers for both queries.
    void noSocketNoAnswer()
    {
        SwayFocusLocator locator(QStringLiteral("/nonexistent/sway-ipc.sock"));
        QVERIFY(!locator.focusedWindow());
        QVERIFY(!locator.pointer());
    }
};

QTEST_GUILESS_MAIN(TestSwayFocusLocator)
#include "tst_swayfocuslocator.moc"

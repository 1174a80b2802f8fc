/*
 * Checks the small translate bar from its texts up to its window. A CaretToolbarModel holds
 * language, reading mode and shortcut hint; a CaretToolbarView built on it shows them on two
 * buttons and follows later changes, and a CaretToolbarPanel wraps model and view in a top-level
 * window. Most checks set the model and read back the widgets, without showing anything. The two
 * panel tests do show a window, on screens given as fixed rectangles.
 */
#include "core/settingsstore.h"
#include "platform/compositing.h"
#include "platform/screens.h"
#include "testenvironment.h"
#include "toolbar/carettoolbarmodel.h"
#include "toolbar/carettoolbarpanel.h"
#include "toolbar/carettoolbarview.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

class TestCaretToolbar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init and cleanup around each test function and around each data row, so every
    // row of texts() gets a new environment.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }
    void texts_data();
    void texts();
    void modelChangesRedraw();
    void buttonsCallActions();
    void pressAndHoverStyles();
    void panelNeverTakesFocus();
    void opaqueWithoutCompositor();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestCaretToolbar::texts_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("runToolTip");
    QTest::addColumn<QString>("languageToolTip");
    // The run tool tip is title, space, language code, two spaces, hint: "Translate to" + " EN" +
    // "  " + "Ctrl+Shift+E".
    QTest::newRow("en translate") << "en" << false << "Ctrl+Shift+E" << "Translate to" << "Translate to EN  Ctrl+Shift+E"
                                  << "Translation Language";
    QTest::newRow("en reading") << "en" << true << "Ctrl+Shift+E" << "Translate to" << "Translate to EN  Ctrl+Shift+E"
                                << "Selection and screenshots to";
    QTest::newRow("zh translate") << "zh" << false << "Ctrl+Shift+E" << "AI 翻译为" << "AI 翻译为 EN  Ctrl+Shift+E" << "AI 翻译语言";
    QTest::newRow("zh reading") << "zh" << true << "Ctrl+Shift+E" << "翻译为" << "翻译为 EN  Ctrl+Shift+E" << "划词和截图翻译为";
    // With an empty hint the two separating spaces stay, so the expected string must keep its
    // trailing blanks.
    QTest::newRow("no shortcut: ends in two spaces") << "en" << false << "" << "Translate to" << "Translate to EN  "
                                                     << "Translation Language";
}

void TestCaretToolbar::texts()
{
    QFETCH(QString, lang);
    QFETCH(bool, reading);
    QFETCH(QString, hint);
    QFETCH(QString, title);
    QFETCH(QString, runToolTip);
    QFETCH(QString, languageToolTip);
    // Stored before the model and view exist, so the first texts the view builds are already in
    // the row's language.
    QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), lang));
    CaretToolbarModel model;
    model.setTranslateHint(hint);
    model.setReading(reading);
    CaretToolbarView view(&model);
    QCOMPARE(view.runButton()->text(), title);
    QCOMPARE(view.runButton()->toolTip(), runToolTip);
    QCOMPARE(view.languageButton()->text(), QStringLiteral("EN"));
    QCOMPARE(view.languageButton()->toolTip(), languageToolTip);
}

void TestCaretToolbar::modelChangesRedraw()
{
    CaretToolbarModel model;
    QSignalSpy changed(&model, &CaretToolbarModel::changed);
    CaretToolbarView view(&model);
    model.setLanguage(QStringLiteral("JA"));
    // Setting the same value again must not emit changed(), so the count below stays at 1 after
    // two calls.
    model.setLanguage(QStringLiteral("JA"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(view.languageButton()->text(), QStringLiteral("JA"));
    QVERIFY(view.runButton()->toolTip().contains(QStringLiteral(" JA  ")));
    QCOMPARE(view.sizeHint().height(), 32);
    const int englishWidth = view.sizeHint().width();
    QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("zh")));
    // The stored language changed just before; this model change is what the view is expected to
    // answer by fetching its texts again, now the Chinese reading title.
    model.setReading(true);
    QCOMPARE(view.runButton()->text(), QStringLiteral("翻译为"));
    // A size hint kept from the English texts would leave the width unchanged and fail here.
    QVERIFY(view.sizeHint().width() != englishWidth);
    QCOMPARE(view.runButton()->sizeHint().height(), 26);
    QCOMPARE(view.languageButton()->sizeHint().height(), 20);
}

void TestCaretToolbar::buttonsCallActions()
{
    CaretToolbarModel model;
    int translated = 0, chosen = 0;
    model.onTranslate = [&] { ++translated; };
    model.onChooseLanguage = [&] { ++chosen; };
    CaretToolbarView view(&model);
    // The view is not shown, so it gets its natural size by hand; the clicks below go to the
    // centre of each button.
    view.resize(view.sizeHint());
    QTest::mouseClick(view.runButton(), Qt::LeftButton);
    QCOMPARE(translated, 1);
    QCOMPARE(chosen, 0);
    QTest::mouseClick(view.languageButton(), Qt::LeftButton);
    QCOMPARE(chosen, 1);
}

void TestCaretToolbar::pressAndHoverStyles()
{
    CaretToolbarModel model;
    CaretToolbarView view(&model);
    view.resize(view.sizeHint());
    // The casts are unchecked: both accessors must keep returning PressableButton objects, whose
    // opacities the test reads.
    auto *run = static_cast<PressableButton *>(view.runButton());
    auto *language = static_cast<PressableButton *>(view.languageButton());
    QCOMPARE(run->backgroundOpacity(), 0.0);

    QTest::mousePress(run, Qt::LeftButton);
    // The two buttons answer a press differently: run gets a 0.14 background under a full label,
    // language dims its label to 0.8 and gets no background.
    QCOMPARE(run->backgroundOpacity(), 0.14);
    QCOMPARE(run->labelOpacity(), 1.0);
    QTest::mouseRelease(run, Qt::LeftButton);

    QTest::mousePress(language, Qt::LeftButton);
    QCOMPARE(language->labelOpacity(), 0.8);
    QCOMPARE(language->backgroundOpacity(), 0.0);
    QTest::mouseRelease(language, Qt::LeftButton);
    QCOMPARE(language->labelOpacity(), 1.0);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(run, &enter);
    QVERIFY(run->hovering());
    // Hover opacity is polled because it may take time to reach 0.08, whereas the press values
    // above must hold at once.
    QTRY_COMPARE(run->backgroundOpacity(), 0.08);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(run, &leave);
    QTRY_COMPARE(run->backgroundOpacity(), 0.0);
    // The language button never shows a hover capsule.
    QApplication::sendEvent(language, &enter);
    // A fixed wait, because polling for 0.0 would succeed immediately and miss a capsule that
    // appears a little later.
    QTest::qWait(150);
    QCOMPARE(language->backgroundOpacity(), 0.0);
}

void TestCaretToolbar::panelNeverTakesFocus()
{
    const platform::ScreenInfo screen{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 1, {}};
    platform::FixedScreens screens({screen});
    CaretToolbarModel model;
    CaretToolbarPanel panel(&model, screens);
    QVERIFY(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(panel.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    QVERIFY(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    const QSize size = panel.fittingSize();
    panel.setFrame(QRectF(300, 400, size.width(), size.height()));
    QCOMPARE(panel.frame(), QRectF(300, 400, size.width(), size.height()));
    // Panel frames count y upwards from the screen's bottom, widget geometry downwards from its
    // top. A 32-high panel with its bottom at 400 therefore has its top at 900 - 400 - 32 = 468.
    QCOMPARE(panel.geometry().topLeft(), QPoint(300, 900 - 400 - size.height()));
    panel.orderFront();
    QVERIFY(panel.isVisible());
    // Gives the window system time to hand over focus, so that an unwanted activation would show
    // in the next two checks.
    QTest::qWait(50);
    QVERIFY(QGuiApplication::focusWindow() != panel.windowHandle());
    QVERIFY(!panel.isActiveWindow());
    panel.orderOut();
    QVERIFY(!panel.isVisible());
}

void TestCaretToolbar::opaqueWithoutCompositor()
{
    platform::FixedScreens screens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), 1, {}}});
    platform::FixedCompositing compositing(false);
    CaretToolbarModel model;
    CaretToolbarPanel panel(&model, screens, &compositing);
    panel.setFrame(QRectF(300, 400, panel.fittingSize().width(), 32));
    panel.orderFront();
    QVERIFY(!panel.view()->isTranslucent());
    // Without translucency the shape comes from the window mask: the corner pixel is cut away,
    // while the middle (16 is half of the height 32) stays.
    QVERIFY(!panel.mask().contains(QPoint(1, 1)));
    QVERIFY(panel.mask().contains(QPoint(panel.width() / 2, 16)));
}

QTEST_MAIN(TestCaretToolbar)
#include "tst_carettoolbar.moc"

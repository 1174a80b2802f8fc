/*
 * Builds a TrayMenu over a plain QMenu, flattens the resulting actions into lines of text and
 * compares them with the expected lines. A fake accessibility service and the standard settings
 * store supply the state, and callbacks that bump counters show which action ran. A change reaches
 * the menu by a direct rebuild(), by the aboutToShow signal, or by itself through the event loop;
 * the first two are checked at once, the last is polled with a timeout. Items are looked up again
 * after a rebuild, because pointers taken before it may no longer belong to the menu.
 */
#include "shell/traymenu.h"

#include "core/clock.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclock.h"
#include "settings/preferences.h"
#include "testenvironment.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

// What one menu line shows: a separator or section (with its header text), or an item
// with its title, shortcut text and check mark.
QStringList describe(const QMenu &menu)
{
    QStringList lines;
    for (QAction *a : menu.actions()) {
        if (a->isSeparator()) {
            // QMenu::addSection() yields a separator that carries text, so the text alone tells a
            // titled section from a bare line.
            lines << (a->text().isEmpty() ? QStringLiteral("---") : QStringLiteral("## ") + a->text());
            continue;
        }
        // A header: a plain item that cannot be chosen.
        if (!a->isEnabled()) {
            // A disabled item drops its shortcut, check mark and arrow here and reads exactly like
            // a titled section, so expectations need not know which of the two the menu used.
            lines << QStringLiteral("## ") + a->text();
            continue;
        }
        QString line = a->text();
        // PortableText keeps the expected strings independent of the desktop's language. The marks
        // are appended in a fixed order: title, shortcut, check, submenu arrow.
        if (!a->shortcut().isEmpty())
            line += QStringLiteral(" [") + a->shortcut().toString(QKeySequence::PortableText) + u']';
        if (a->isCheckable() && a->isChecked())
            line += QStringLiteral(" *");
        if (a->menu())
            line += QStringLiteral(" >");
        lines << line;
    }
    return lines;
}

// Returns the first submenu found, which suffices while the top level holds a single one. The menu
// keeps ownership, and a rebuild can replace the submenu, so call this again afterwards.
QMenu *languageMenu(const QMenu &menu)
{
    for (QAction *a : menu.actions()) {
        if (a->menu())
            return a->menu();
    }
    return nullptr;
}

// Matches the bare title, without shortcut or check mark, and returns the first hit. The two
// language sections share titles, so this reaches only the upper one. A null result also serves as
// the proof that an item is absent.
QAction *find(const QMenu &menu, const QString &text)
{
    for (QAction *a : menu.actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test row, so rows share no menu, tray or
// counters. A slot named with the suffix _data supplies the rows for the slot of the same name.
class TestTrayMenu : public QObject
{
    Q_OBJECT

    struct Calls {
        int translate = 0, screenshot = 0, grant = 0, about = 0, quit = 0;
    };

    std::unique_ptr<TestEnvironment> m_env;
    // Lives as long as the test object instead of being recreated, so init() has to set both of
    // its flags again for each row.
    platform::fake::FakeAccessibility m_accessibility;
    Calls m_calls;
    std::unique_ptr<QMenu> m_menu;
    // Works on m_menu and m_accessibility after construction, so both must outlive it; declaring
    // it last also destroys it first.
    std::unique_ptr<TrayMenu> m_tray;

    // A failing QVERIFY returns from this helper only: the failure is recorded, but the calling
    // test runs on.
    void setLanguage(const QString &ui) { QVERIFY(SettingsStore::standard().setString(Preferences::Keys::uiLanguage, ui)); }

private Q_SLOTS:
    void init()
    {
        // The environment comes first and goes last, so the menu, the tray and the settings writes
        // all happen within its lifetime.
        m_env = std::make_unique<TestEnvironment>();
        m_accessibility.setTrusted(true);
        m_accessibility.setHasService(true);
        m_calls = {};
        m_menu = std::make_unique<QMenu>();
        // The callbacks left out here stay empty, and this menu then shows neither "Settings…" nor
        // the update items. The lambdas capture the test object, so they count into the current
        // m_calls.
        m_tray = std::make_unique<TrayMenu>(*m_menu, m_accessibility,
                                            TrayMenu::Actions{.translate = [this] { ++m_calls.translate; },
                                                              .screenshot = [this] { ++m_calls.screenshot; },
                                                              .grantAccessibility = [this] { ++m_calls.grant; },
                                                              .showAbout = [this] { ++m_calls.about; },
                                                              .quit = [this] { ++m_calls.quit; }});
        // The tray already exists when the language is stored, so tests that read titles straight
        // away call rebuild() first instead of relying on the change having been noticed.
        setLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        // Tear down in reverse order of creation: the tray goes while the menu it fills is still
        // there.
        m_tray.reset();
        m_menu.reset();
        m_env.reset();
    }

    void topLevelItemsInOrder_data()
    {
        QTest::addColumn<QString>("ui");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QStringList>("expected");
        const QStringList en = {QStringLiteral("Screenshot Translate [Ctrl+Shift+2]"), QStringLiteral("Translate to English [Ctrl+Shift+E]"),
                                QStringLiteral("Translation Language >"), QStringLiteral("---"), QStringLiteral("About Tavrin"),
                                QStringLiteral("---"), QStringLiteral("Quit Tavrin [Ctrl+Q]")};
        const QStringList zh = {QStringLiteral("截图翻译 [Ctrl+Shift+2]"), QStringLiteral("AI 翻译为英语 [Ctrl+Shift+E]"),
                                QStringLiteral("AI 翻译语言 >"), QStringLiteral("---"), QStringLiteral("关于 Tavrin"),
                                QStringLiteral("---"), QStringLiteral("退出 Tavrin [Ctrl+Q]")};
        QTest::newRow("english, trusted") << "en" << true << en;
        // The warning and its separator are put before the seven usual lines, so an untrusted menu
        // has nine and the rest keeps its order.
        QTest::newRow("english, untrusted") << "en" << false
                                            << (QStringList{QStringLiteral("Accessibility Access Needed…"), QStringLiteral("---")} + en);
        QTest::newRow("chinese, trusted") << "zh" << true << zh;
        QTest::newRow("chinese, untrusted") << "zh" << false
                                            << (QStringList{QStringLiteral("需要开启辅助功能权限…"), QStringLiteral("---")} + zh);
    }

    void topLevelItemsInOrder()
    {
        QFETCH(QString, ui);
        QFETCH(bool, trusted);
        QFETCH(QStringList, expected);
        setLanguage(ui);
        m_accessibility.setTrusted(trusted);
        // rebuild() takes up the new language and trust before it returns, so the comparison needs
        // no event loop.
        m_tray->rebuild();
        QCOMPARE(describe(*m_menu), expected);
    }

    void updateItemsFollowSettingsAndComeAndGo()
    {
        // The install item shows only while an update is known, between "Settings…" and
        // "Check for Updates…", and the menu notices at its next opening.
        std::optional<QString> known;
        // This test builds its own menu and tray because the fixture's tray has no update
        // callbacks.
        int installs = 0, checks = 0;
        QMenu menu;
        // Filled by position, so the order must match the members of TrayMenu::Actions. The
        // seventh returns the install title or nothing, the eighth installs, the ninth gives the
        // title of the check item and the tenth runs the check.
        TrayMenu tray(menu, m_accessibility,
                      TrayMenu::Actions{[] {}, [] {}, [] {}, [] {}, [] {}, [] {},
                                        [&] { return known; }, [&] { ++installs; },
                                        [] { return QStringLiteral("Check for Updates…"); }, [&] { ++checks; }});
        // Reads the live actions at each call; a list taken before a rebuild does not follow it.
        auto titles = [&] {
            QStringList t;
            for (QAction *a : menu.actions())
                t << a->text();
            return t;
        };
        tray.rebuild();
        QStringList items = titles();
        qsizetype settings = items.indexOf(QStringLiteral("Settings…"));
        // Without this check a missing "Settings…" would give -1, and settings + 1 would quietly
        // point at the first item.
        QVERIFY(settings >= 0);
        QCOMPARE(items.value(settings + 1), QStringLiteral("Check for Updates…"));

        known = QStringLiteral("Install Version 2.0");
        tray.rebuild();
        items = titles();
        settings = items.indexOf(QStringLiteral("Settings…"));
        QCOMPARE(items.mid(settings, 3), (QStringList{QStringLiteral("Settings…"), QStringLiteral("Install Version 2.0"),
                                                      QStringLiteral("Check for Updates…")}));
        // Triggering by position ties each callback to the place just checked: one after
        // "Settings…" installs, two after it checks. The callbacks run inside trigger(), so the
        // counters can be compared at once.
        menu.actions().at(settings + 1)->trigger();
        menu.actions().at(settings + 2)->trigger();
        QCOMPARE(installs, 1);
        QCOMPARE(checks, 1);

        // An empty optional takes the item out again at the next build, not just its title.
        known.reset();
        tray.rebuild();
        QVERIFY(!titles().contains(QStringLiteral("Install Version 2.0")));
    }

    void warningFollowsTrustAtEveryOpening()
    {
        m_accessibility.setTrusted(false);
        m_tray->rebuild();
        QAction *warning = find(*m_menu, QStringLiteral("Accessibility Access Needed…"));
        QVERIFY(warning);
        // The warning is an ordinary item whose callback runs at once, without the delay that
        // translating has.
        warning->trigger();
        QCOMPARE(m_calls.grant, 1);

        m_accessibility.setTrusted(true);
        // Emitting the signal stands in for opening the menu, with no window shown. The trust
        // change has to be seen during the signal itself, since no event loop runs in between. The
        // old warning pointer is not used after this.
        Q_EMIT m_menu->aboutToShow();
        QVERIFY(!find(*m_menu, QStringLiteral("Accessibility Access Needed…")));
        QCOMPARE(describe(*m_menu).size(), 7);
    }

    void noWarningWithoutAccessibilityBus()
    {
        // Nothing can be granted there; reading goes through Copy.
        m_accessibility.setTrusted(false);
        // Being untrusted is not enough for the warning; there must also be a service that could
        // grant access.
        m_accessibility.setHasService(false);
        m_tray->rebuild();
        QVERIFY(!find(*m_menu, QStringLiteral("Accessibility Access Needed…")));
    }

    void languageSubmenuHasTwoSectionsWithOwnChecks()
    {
        setLanguage(QStringLiteral("zh"));
        m_tray->rebuild();
        QMenu *languages = languageMenu(*m_menu);
        QVERIFY(languages);
        const QStringList lines = describe(*languages);
        // With n languages the lines are 0 to n-1 for the first list, n for the separator, n+1 for
        // the header and n+2 to 2n+1 for the second list. For n = 3 that makes 8 lines, the second
        // list starting at 5.
        const qsizetype n = Languages::all().size();
        // The first list stands under the submenu's own title, without repeating it; the
        // second has its header, as an item every host shows.
        QCOMPARE(lines.size(), 2 * n + 2);
        QVERIFY(!lines.contains(QStringLiteral("## AI 翻译语言")));
        QCOMPARE(lines.at(n), QStringLiteral("---"));
        QCOMPARE(lines.at(n + 1), QStringLiteral("## 划词和截图翻译为"));
        // Defaults: translate into English, read into Chinese.
        QCOMPARE(lines.filter(QStringLiteral(" *")),
                 (QStringList{QStringLiteral("EN · 英语 *"), QStringLiteral("ZH · ") + Languages::language(QStringLiteral("ZH")).chineseName + QStringLiteral(" *")}));
        // indexOf() finds the first match, and its position equals the language's own index only
        // in the upper list; in the lower one it would be n + 2 higher.
        QCOMPARE(lines.indexOf(QStringLiteral("EN · 英语 *")), Languages::all().indexOf(Languages::language(QStringLiteral("EN"))));
        for (qsizetype i = 0; i < n; ++i) {
            const TranslateLanguage &l = Languages::all().at(i);
            // Only the start is compared, because a chosen language has " *" after its name.
            QVERIFY(lines.at(i).startsWith(l.code + QStringLiteral(" · ") + l.chineseName));
            QVERIFY(lines.at(n + 2 + i).startsWith(l.code + QStringLiteral(" · ") + l.chineseName));
            // The language code travels in the action's data, which lets an item be identified
            // whatever language its title is in.
            QCOMPARE(languages->actions().at(i)->data().toString(), l.code);
            QVERIFY(languages->actions().at(i)->shortcut().isEmpty());
            QCOMPARE(languages->actions().at(n + 2 + i)->data().toString(), l.code);
        }
    }

    void choosingALanguageStoresItsCode()
    {
        m_tray->rebuild();
        QMenu *languages = languageMenu(*m_menu);
        QAction *french = find(*languages, QStringLiteral("FR · French"));
        QVERIFY(french);
        french->trigger();
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::translateTarget), std::optional(QStringLiteral("FR")));
        // The other target must stay absent, not be written with its default value.
        QVERIFY(!SettingsStore::standard().contains(Preferences::Keys::screenshotTarget));

        // The menu follows without being opened; the title and both checks.
        QTRY_VERIFY_WITH_TIMEOUT(find(*m_menu, QStringLiteral("Translate to French")), 5000);
        // The submenu is fetched afresh, since the rebuild just waited for may have replaced the
        // one that was clicked.
        const QStringList lines = describe(*languageMenu(*m_menu));
        QCOMPARE(lines.filter(QStringLiteral(" *")).size(), 2);
        QVERIFY(lines.contains(QStringLiteral("FR · French *")));
        // Skipping the n languages, the separator and the header leaves only the lower list, where
        // the default is still checked.
        const QStringList reading = lines.mid(Languages::all().size() + 2);
        QCOMPARE(reading.filter(QStringLiteral(" *")).size(), 1);
        QVERIFY(reading.filter(QStringLiteral(" *")).first().startsWith(QStringLiteral("ZH · ")));

        // The second section writes the reading target only.
        QMenu *again = languageMenu(*m_menu);
        const QList<QAction *> items = again->actions();
        // Searched by code from the lower list's first index, because find() would stop at the
        // item with the same title in the upper list.
        QAction *readingGerman = nullptr;
        for (qsizetype i = Languages::all().size() + 2; i < items.size(); ++i) {
            if (items.at(i)->data().toString() == QLatin1String("DE"))
                readingGerman = items.at(i);
        }
        QVERIFY(readingGerman);
        readingGerman->trigger();
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::screenshotTarget), std::optional(QStringLiteral("DE")));
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::translateTarget), std::optional(QStringLiteral("FR")));
    }

    void keyTexts_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << ShortcutActions::defaultShortcut(ShortcutAction::Translate) << "Ctrl+Shift+E";
        // The modifiers map as Qt names them on this platform: control becomes Meta, option
        // becomes Alt and command becomes Ctrl. PortableText fixes the order in which they are
        // printed, whatever order they were combined in.
        QTest::newRow("all four modifiers")
            << Shortcut{0x0E, Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command, QStringLiteral("E")}
            << "Meta+Ctrl+Alt+Shift+E";
        QTest::newRow("one-character return key") << Shortcut{36, Shortcut::command, QStringLiteral("↩")} << "Ctrl+Return";
        QTest::newRow("arrow") << Shortcut{123, Shortcut::option, QStringLiteral("←")} << "Alt+Left";
        // These two labels are words rather than a single character, and they give an empty
        // sequence, modifiers included, instead of a partial one.
        QTest::newRow("F5 has none") << Shortcut{96, Shortcut::command, QStringLiteral("F5")} << "";
        QTest::newRow("Space has none") << Shortcut{49, Shortcut::shift, QStringLiteral("Space")} << "";
        QTest::newRow("lower-case letter") << Shortcut{0x00, Shortcut::command, QStringLiteral("a")} << "Ctrl+A";
    }

    void keyTexts()
    {
        QFETCH(Shortcut, shortcut);
        QFETCH(QString, text);
        QCOMPARE(TrayMenu::keySequence(shortcut).toString(QKeySequence::PortableText), text);
    }

    void storedShortcutShowsWithoutOpening()
    {
        m_tray->rebuild();
        // F5 has no key text, so the sign that this change arrived is the item losing its
        // shortcut.
        Preferences::setShortcut(Shortcut{96, Shortcut::command, QStringLiteral("F5")}, ShortcutAction::Translate);
        Preferences::setShortcut(Shortcut{0x07, Shortcut::command | Shortcut::option, QStringLiteral("X")}, ShortcutAction::Screenshot);
        QTRY_VERIFY_WITH_TIMEOUT(find(*m_menu, QStringLiteral("Translate to English"))->shortcut().isEmpty(), 5000);
        // Both shortcuts were stored before the event loop ran, so once the first shows, the
        // second is compared without another wait.
        QCOMPARE(find(*m_menu, QStringLiteral("Screenshot Translate"))->shortcut().toString(QKeySequence::PortableText),
                 QStringLiteral("Ctrl+Alt+X"));
    }

    void runsStartAfterTheMenuDelay_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("translate") << "Translate to English";
        QTest::newRow("screenshot") << "Screenshot Translate";
    }

    void runsStartAfterTheMenuDelay()
    {
        QFETCH(QString, item);
        // A sleeper the test releases: the run must wait for it, for exactly 0.2 s.
        QList<std::chrono::milliseconds> asked;
        // Refers to a timer inside the suspended coroutine, so it may be called only while the run
        // is still waiting in the sleeper.
        std::function<void()> release;
        m_tray->setSleeper([&](std::chrono::milliseconds d) -> QCoro::Task<void> {
            asked.append(d);
            QTimer timer;
            timer.setSingleShot(true);
            // The hour is never waited out: it keeps the coroutine suspended until release()
            // restarts the timer with 0 ms, which then fires on the next pass of the event loop.
            timer.start(std::chrono::hours(1));
            release = [&timer] { timer.start(0); };
            co_await timer;
        });
        m_tray->rebuild();
        find(*m_menu, item)->trigger();
        // Compared before any events are processed, so the sleeper must have been asked within
        // trigger() itself, and just once.
        QCOMPARE(asked, (QList<std::chrono::milliseconds>{std::chrono::milliseconds(200)}));
        QCoreApplication::processEvents();
        // Events have been processed but the sleeper has not returned, so neither action may have
        // run.
        QCOMPARE(m_calls.translate + m_calls.screenshot, 0);
        QVERIFY(release);
        release();
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.translate + m_calls.screenshot, 1, 5000);
        // The sum of 1 shows that one action ran and this tells which: "Screenshot Translate" does
        // not start with "Translate", so it expects 0 translations and thus 1 screenshot.
        QCOMPARE(m_calls.translate, item.startsWith(QLatin1String("Translate")) ? 1 : 0);
    }

    void fakeClockSeesOneDelayPerChoice()
    {
        platform::fake::FakeClock clock;
        m_tray->setSleeper(clock.sleeper());
        m_tray->rebuild();
        find(*m_menu, QStringLiteral("Translate to English"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.translate, 1, 5000);
        // The total and the list together rule out a second sleep: one entry of 200 ms, adding up
        // to 200 ms.
        QCOMPARE(clock.elapsed(), std::chrono::milliseconds(200));
        QCOMPARE(clock.sleeps(), (QList<std::chrono::milliseconds>{std::chrono::milliseconds(200)}));
    }

    void aboutAndQuitRunAtOnce()
    {
        m_tray->rebuild();
        find(*m_menu, QStringLiteral("About Tavrin"))->trigger();
        find(*m_menu, QStringLiteral("Quit Tavrin"))->trigger();
        // No sleeper is replaced and no events are processed here, so a delayed callback would
        // still count 0.
        QCOMPARE(m_calls.about, 1);
        QCOMPARE(m_calls.quit, 1);
    }

    void completeBeforeItIsEverOpened()
    {
        // A host that draws the exported menu reads it before it opens it.
        m_accessibility.setTrusted(false);
        QMenu menu;
        // Neither rebuild() nor aboutToShow follows, so the constructor alone must fill the menu
        // and its submenu. With no callbacks set it has the seven usual lines plus the warning and
        // its separator, which makes nine.
        TrayMenu tray(menu, m_accessibility, TrayMenu::Actions{});
        QCOMPARE(describe(menu).value(0), QStringLiteral("Accessibility Access Needed…"));
        QCOMPARE(describe(menu).size(), 9);
        QVERIFY(languageMenu(menu));
        QCOMPARE(describe(*languageMenu(menu)).size(), 2 * Languages::all().size() + 2);
    }

    void rebuiltWhenWhatItShowsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        QTest::newRow("accessibility switched off") << "untrusted" << "Accessibility Access Needed…";
        QTest::newRow("target language, by another process") << "target" << "Translate to German";
        QTest::newRow("interface language, by another process") << "chinese" << "截图翻译";
        QTest::newRow("shortcut, by another process") << "shortcut" << "Screenshot Translate [Ctrl+Alt+X]";
    }

    void rebuiltWhenWhatItShowsChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        // Taken before the change, so the final comparison demands exactly one rebuild: none would
        // miss the change, and two would replace the items twice for one cause.
        const int builds = m_tray->builds();
        // Another process writes the same file through a store of its own.
        SettingsStore other(SettingsStore::standard().filePath());
        // Trust changes through the fake within this process; the other three go through the file,
        // so the tray has to notice a write its own store did not make.
        if (change == QLatin1String("untrusted"))
            m_accessibility.setTrusted(false);
        else if (change == QLatin1String("target"))
            QVERIFY(other.setString(Preferences::Keys::translateTarget, QStringLiteral("DE")));
        else if (change == QLatin1String("chinese"))
            QVERIFY(other.setString(Preferences::Keys::uiLanguage, QStringLiteral("zh")));
        else
            QVERIFY(other.setData(ShortcutActions::storageKey(ShortcutAction::Screenshot),
                                  Shortcut{0x07, Shortcut::command | Shortcut::option, QStringLiteral("X")}.toJson()));
        // Without the menu being opened.
        QTRY_VERIFY2_WITH_TIMEOUT(describe(*m_menu).join(u'\n').contains(shown), qPrintable(describe(*m_menu).join(u'\n')), 10000);
        QCOMPARE(m_tray->builds(), builds + 1);
    }

    void openingKeepsTheItemsWhileNothingChanged()
    {
        // A host holding the menu open keeps valid items: opening rebuilds nothing.
        const QList<QAction *> before = m_menu->actions();
        const int builds = m_tray->builds();
        for (int i = 0; i < 3; ++i)
            Q_EMIT m_menu->aboutToShow();
        // Asks for a deferred refresh, which the next line lets run; it too must find nothing to
        // do.
        m_tray->refreshSoon();
        QCoreApplication::processEvents();
        // Compares pointers, so a rebuild that gave equal titles on new actions would fail here.
        QCOMPARE(m_menu->actions(), before);
        QCOMPARE(m_tray->builds(), builds);
    }

    void rebuildingDoesNotPileUpSubmenus()
    {
        for (int i = 0; i < 5; ++i) {
            m_tray->rebuild();
            // Objects given to deleteLater() are not freed by a plain processEvents() at this
            // level, so their deletion is forced here; otherwise old submenus would still be
            // counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCOMPARE(m_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).size(), 1);
    }
};

// Creates a QApplication, which QMenu needs.
QTEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"

/*
 * Fills the tray icon's menu and keeps it in step with the settings, the accessibility trust and
 * the update state. content() writes down what the menu would show; refresh() compares that with
 * the text of the last build and calls rebuild() only when they differ. File and trust changes
 * arrive through refreshSoon(), which folds several into one check on the event loop, while
 * opening the menu checks directly. The translate and screenshot items start their action through
 * later(), after a short wait.
 */
#include "traymenu.h"

#include "core/clock.h"
#include "core/languages.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "platform/accessibility.h"
#include "settings/preferences.h"

#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>

namespace {

// A symbol of the resource set, drawn in the menu's text colour.
QIcon drawnSymbol(const QString &name, const QColor &colour)
{
    QSvgRenderer renderer(QStringLiteral(":/tavrin/icons/%1.svg").arg(name));
    // A name without a valid SVG gives a null icon.
    if (!renderer.isValid())
        return {};
    QIcon icon;
    // One pixmap for each of several sizes lets QIcon choose a close one instead of scaling a
    // single image.
    for (int side : {16, 24, 32, 48}) {
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill recolours
        // the shape and leaves transparent pixels transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), colour);
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

/// `drawnSymbol`, drawn the first time it is asked for: the two menus are rebuilt with
/// every change and most of the time neither is open.
class LazySymbol final : public QIconEngine
{
public:
    LazySymbol(QString name, QColor colour) : m_name(std::move(name)), m_colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override { return icon().pixmap(size, mode, state); }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override { return icon().actualSize(size, mode, state); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return icon().availableSizes(mode, state); }
    // The symbols are compiled in: asking whether there is one draws nothing.
    bool isNull() override { return m_drawn && m_icon.isNull(); }
    // The copy takes m_icon and m_drawn along, so a clone of a drawn symbol does not draw again.
    QIconEngine *clone() const override { return new LazySymbol(*this); }
    QString key() const override { return QStringLiteral("tavrin-symbol"); }

private:
    // m_drawn is kept apart from the icon itself so that a symbol that cannot be drawn is tried
    // once, not at each request.
    const QIcon &icon()
    {
        if (!m_drawn) {
            m_icon = drawnSymbol(m_name, m_colour);
            m_drawn = true;
        }
        return m_icon;
    }

    QString m_name;
    QColor m_colour;
    QIcon m_icon;
    bool m_drawn = false;
};

QIcon symbol(const QString &name, const QColor &colour)
{
    // QIcon takes ownership of the engine.
    return QIcon(new LazySymbol(name, colour));
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension. The guard turns null when its object is
// destroyed during the wait, and the action is then skipped.
QCoro::Task<void> runLater(Clock::Sleeper sleep, std::chrono::milliseconds delay, QPointer<QObject> guard, std::function<void()> action)
{
    co_await sleep(delay);
    if (guard && action)
        action();
}

} // namespace

TrayMenu::TrayMenu(QMenu &menu, platform::Accessibility &accessibility, Actions actions, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_accessibility(accessibility)
    , m_actions(std::move(actions))
{
    // Opening only checks: a host that asked for the menu keeps the items it was given.
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    // The sources of change are connected before the first build, so a change reported during it
    // leads to another check instead of being missed.
    m_accessibility.watchTrust(this, [this] { refreshSoon(); });
    watchSettingsFile();
    rebuild();
}

void TrayMenu::watchSettingsFile()
{
    // The store replaces its file on every write: watch the folder, and the file while
    // there is one (the settings window, the menu itself, `tavrin defaults write`).
    const QFileInfo file(SettingsStore::standard().filePath());
    // QFileSystemWatcher cannot watch a folder that does not exist, so it is created first.
    QDir().mkpath(file.absolutePath());
    auto *watcher = new QFileSystemWatcher(this);
    watcher->addPath(file.absolutePath());
    if (file.exists())
        watcher->addPath(file.absoluteFilePath());
    const QString path = file.absoluteFilePath();
    const auto changed = [this, watcher, path] {
        // The watcher drops a file that is removed or replaced, so after each change the path is
        // added again if it is no longer listed.
        if (QFileInfo::exists(path) && !watcher->files().contains(path))
            watcher->addPath(path);
        // One write can raise both signals; refreshSoon() merges them when they arrive before the
        // check runs.
        refreshSoon();
    };
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, changed);
}

// Has to cover whatever rebuild() takes from changeable state. An item whose text or presence
// depends on something not listed here would stay stale until another part changes.
QString TrayMenu::content() const
{
    QStringList parts;
    parts << (L::isChinese() ? QStringLiteral("zh") : QStringLiteral("en"));
    parts << ((m_accessibility.hasService() && !m_accessibility.isProcessTrusted()) ? QStringLiteral("warn") : QStringLiteral("-"));
    parts << keySequence(Preferences::shortcut(ShortcutAction::Screenshot)).toString(QKeySequence::PortableText);
    parts << keySequence(Preferences::shortcut(ShortcutAction::Translate)).toString(QKeySequence::PortableText);
    // The first code covers the translate item's label as well as the check mark in the first
    // language list; the second covers the check mark in the other list.
    parts << Preferences::translateTarget().code << Preferences::screenshotTarget().code;
    parts << (m_actions.openSettings ? QStringLiteral("settings") : QStringLiteral("-"));
    // The same condition as in rebuild(): the item needs both functions. While the title function
    // returns nothing, "-" stands in for the title.
    if (m_actions.installUpdateTitle && m_actions.installUpdate)
        parts << m_actions.installUpdateTitle().value_or(QStringLiteral("-"));
    if (m_actions.checkForUpdatesTitle && m_actions.checkForUpdates)
        parts << m_actions.checkForUpdatesTitle();
    // The icons are drawn in this colour, so a theme change that alters it has to rebuild them.
    parts << m_menu.palette().color(QPalette::WindowText).name();
    return parts.join(u'\n');
}

void TrayMenu::refresh()
{
    // Cleared before the check, so that a change reported during the rebuild can queue another
    // one.
    m_refreshQueued = false;
    if (content() != m_shown)
        rebuild();
}

void TrayMenu::refreshSoon()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The zero timer waits until control is back in the event loop. A direct rebuild could delete
    // the very item whose triggered handler is still running.
    QTimer::singleShot(0, this, &TrayMenu::refresh);
}

QKeySequence TrayMenu::keySequence(const Shortcut &shortcut)
{
    if (shortcut.key.size() != 1)
        return {};
    static const QHash<QChar, int> named = {
        {QChar(0x21A9), Qt::Key_Return}, {QChar(0x21E5), Qt::Key_Tab},    {QChar(0x232B), Qt::Key_Backspace},
        {QChar(0x2326), Qt::Key_Delete}, {QChar(0x2190), Qt::Key_Left},   {QChar(0x2192), Qt::Key_Right},
        {QChar(0x2191), Qt::Key_Up},     {QChar(0x2193), Qt::Key_Down},   {QChar(0x2196), Qt::Key_Home},
        {QChar(0x2198), Qt::Key_End},    {QChar(0x21DE), Qt::Key_PageUp}, {QChar(0x21DF), Qt::Key_PageDown},
    };
    const QChar c = shortcut.key.at(0);
    // A character outside the table stands for itself in upper case, which matches Qt's key codes
    // for Latin letters: "d" becomes "D", 0x44, which is Qt::Key_D. With command and shift set,
    // the result is Ctrl+Shift+D.
    const int key = named.value(c, c.toUpper().unicode());
    int mods = 0;
    // As on the desktop: ⌘ is Ctrl, ⌃ is Meta (Super), ⌥ is Alt.
    if (shortcut.modifiers & Shortcut::command)
        mods |= Qt::CTRL;
    if (shortcut.modifiers & Shortcut::control)
        mods |= Qt::META;
    if (shortcut.modifiers & Shortcut::option)
        mods |= Qt::ALT;
    if (shortcut.modifiers & Shortcut::shift)
        mods |= Qt::SHIFT;
    return QKeySequence(key | mods);
}

void TrayMenu::later(std::function<void()> action)
{
    // The returned task is dropped; a QCoro coroutine starts at once and runs on without it.
    // Passing this object as guard cancels the action if the menu object goes away during the
    // wait.
    runLater(m_sleep, runDelay, QPointer<QObject>(this), std::move(action));
}

void TrayMenu::rebuild()
{
    // Recorded before any item is added, so the next refresh() compares against the state this
    // build started from.
    m_shown = content();
    ++m_builds;
    // Deletes the actions the menu owns; pointers to earlier items must not be used after this.
    m_menu.clear();
    // clear() leaves submenus alive: the old language menu goes with its items.
    if (m_languages)
        m_languages->deleteLater();
    const QColor ink = m_menu.palette().color(QPalette::WindowText);

    // Without an accessibility bus there is nothing to grant: reading goes through Copy.
    if (m_accessibility.hasService() && !m_accessibility.isProcessTrusted()) {
        m_menu.addAction(symbol(QStringLiteral("exclamationmark.triangle.fill"), ink),
                         L::pick(QStringLiteral("需要开启辅助功能权限…"), QStringLiteral("Accessibility Access Needed…")), this,
                         [this] {
                             // Tested when the item is chosen, not when it is built: without an
                             // action the item still appears and does nothing.
                             if (m_actions.grantAccessibility)
                                 m_actions.grantAccessibility();
                         });
        m_menu.addSeparator();
    }

    QAction *screenshot = m_menu.addAction(symbol(QStringLiteral("text.viewfinder"), ink),
                                           L::pick(QStringLiteral("截图翻译"), QStringLiteral("Screenshot Translate")), this,
                                           [this] { later(m_actions.screenshot); });
    // A shortcut that keySequence() cannot express gives an empty sequence, and the item then
    // shows no key text.
    screenshot->setShortcut(keySequence(Preferences::shortcut(ShortcutAction::Screenshot)));

    QAction *translate = m_menu.addAction(symbol(QStringLiteral("translate"), ink), L::translateTo(Preferences::translateTarget()),
                                          this, [this] { later(m_actions.translate); });
    translate->setShortcut(keySequence(Preferences::shortcut(ShortcutAction::Translate)));

    const QString languageTitle = L::pick(QStringLiteral("AI 翻译语言"), QStringLiteral("Translation Language"));
    QMenu *languages = m_menu.addMenu(symbol(QStringLiteral("globe"), ink), languageTitle);
    // Remembered for the next rebuild to delete; the QPointer turns null if the submenu is
    // destroyed earlier.
    m_languages = languages;
    // The first list stands right under the submenu's own title, which names it; the
    // second has a header. A header is a plain item, not a section: a host that draws
    // the exported menu shows a section as a bare separator, which would leave two
    // identical lists.
    const auto section = [&](const QString &header, const TranslateLanguage &selected, void (*store)(const QString &)) {
        if (!header.isEmpty()) {
            languages->addSeparator();
            languages->addAction(header)->setEnabled(false);
        }
        // Each list has its own exclusive group, so a choice in one leaves the check mark of the
        // other alone. The group is a child of the submenu and is deleted with it.
        auto *group = new QActionGroup(languages);
        group->setExclusive(true);
        for (const TranslateLanguage &language : Languages::all()) {
            QAction *item = languages->addAction(language.code + QStringLiteral(" · ")
                                                 + (L::isChinese() ? language.chineseName : language.name));
            item->setData(language.code);
            item->setCheckable(true);
            item->setChecked(language == selected);
            group->addAction(item);
            // The code is captured by value because the loop's reference does not last until the
            // click. The handler only stores the choice; the new label and check mark come from
            // the rebuild that the settings file's change sets off.
            connect(item, &QAction::triggered, this, [code = language.code, store] { store(Languages::language(code).code); });
        }
    };
    section(QString(), Preferences::translateTarget(), &Preferences::setTranslateTarget);
    section(L::pick(QStringLiteral("划词和截图翻译为"), QStringLiteral("Selection and screenshots to")), Preferences::screenshotTarget(),
            &Preferences::setScreenshotTarget);

    m_menu.addSeparator();
    // Unlike the accessibility, About and Quit items, this one is left out when it has no action,
    // so its handler can call the function without a test.
    if (m_actions.openSettings) {
        m_menu.addAction(L::pick(QStringLiteral("设置…"), QStringLiteral("Settings…")), this, [this] { m_actions.openSettings(); });
    }
    // content() asks for these titles on each check as well. They need to stay the same while
    // nothing has changed, or every check would end in a rebuild.
    if (m_actions.installUpdateTitle && m_actions.installUpdate) {
        if (const std::optional<QString> title = m_actions.installUpdateTitle())
            m_menu.addAction(symbol(QStringLiteral("arrow.down.circle.fill"), ink), *title, this, [this] { m_actions.installUpdate(); });
    }
    if (m_actions.checkForUpdatesTitle && m_actions.checkForUpdates) {
        m_menu.addAction(symbol(QStringLiteral("arrow.down.circle"), ink), m_actions.checkForUpdatesTitle(), this,
                         [this] { m_actions.checkForUpdates(); });
    }
    m_menu.addAction(symbol(QStringLiteral("info.circle"), ink), L::pick(QStringLiteral("关于 Tavrin"), QStringLiteral("About Tavrin")),
                     this, [this] {
                         if (m_actions.showAbout)
                             m_actions.showAbout();
                     });
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(symbol(QStringLiteral("power"), ink), L::pick(QStringLiteral("退出 Tavrin"), QStringLiteral("Quit Tavrin")),
                                     this, [this] {
                                         if (m_actions.quit)
                                             m_actions.quit();
                                     });
    // This shortcut is fixed, so content() does not list it.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

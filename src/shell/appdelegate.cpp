/*
 * Launches the tray application and routes menu choices, tray clicks and global shortcuts to the
 * controller, the updater, the settings hook or the About dialog. launchUntilIconShown() builds
 * the status item and its menus; finishLaunching() follows and registers the hot keys. Busy
 * changes, palette changes, panel announcements and pixel samples all lead to updateIcon(), which
 * draws from m_busy and the colour iconInk() picks. Work that depends on the panel having redrawn
 * itself runs from delayed timers.
 */
#include "appdelegate.h"

#include "updates/updates.h"

#include "loginitem.h"
#include "menubaricon.h"
#include "traymenu.h"

#include "look/look.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "platform/windowmanagement.h"
#include "settings/preferences.h"
#include "core/caretlog.h"
#include "text/textbridge.h"

#include <buildconfig.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr std::chrono::milliseconds panelSampleDelay{300};
// A loaded panel may take longer to draw a new theme.
constexpr std::chrono::milliseconds panelResampleDelay{1500};

// A link's visible text: its address without the scheme and the trailing slash.
QString linkText(const QString &url)
{
    QString text = url;
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        text.remove(0, scheme + 3);
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

void notePanelLook(const platform::PanelLook &look)
{
    const platform::PanelTone tone = look.tone();
    CaretLog::note(QStringLiteral("tray: the panel looks %1 (%2)")
                       .arg(tone == platform::PanelTone::dark    ? QStringLiteral("dark")
                            : tone == platform::PanelTone::light ? QStringLiteral("light")
                                                                 : QStringLiteral("unknown"),
                            look.describe()));
}

} // namespace

// Only stores its collaborators; nothing is shown or registered until the launch methods run.
// platform.globalKeys is dereferenced here and must be set.
AppDelegate::AppDelegate(platform::Platform &platform, TextBridge &bridge, Controller &controller, Updates::Updater &updater,
                         QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_updater(updater)
    , m_bridge(&bridge)
    , m_controller(&controller)
    , m_hotKeys(std::make_unique<HotKeys>(*platform.globalKeys))
{
}

void AppDelegate::setSleeper(Clock::Sleeper sleep)
{
    // Kept as well as passed on, because menus made later in launchUntilIconShown() take their
    // sleeper from this member.
    m_sleep = std::move(sleep);
    m_bridge->setSleeper(m_sleep);
    m_controller->setSleeper(m_sleep);
    if (m_trayMenu)
        m_trayMenu->setSleeper(m_sleep);
    if (m_popupMenu)
        m_popupMenu->setSleeper(m_sleep);
}

AppDelegate::~AppDelegate()
{
    qApp->removeEventFilter(this);
    // The dialog has no parent, so nothing else deletes it with the delegate. The pointer is null
    // if the dialog was closed, since it deletes itself then.
    if (m_about)
        delete m_about.data();
    // Deleted here and not left to the parent: the members go before QObject deletes its children,
    // and the item would outlive the menu it points to.
    delete m_statusItem;
}

void AppDelegate::applicationDidFinishLaunching()
{
    launchUntilIconShown();
    finishLaunching();
}

// The actions list below is matched to TrayMenu::Actions by position, so a lambda may not change
// place without the fields doing so too. Both menus get the same list.
void AppDelegate::launchUntilIconShown()
{
    // Has to run before the stored shortcuts are read in finishLaunching().
    Preferences::migrate();

    // The controller outlives the delegate and keeps these callbacks, so they check a guarded
    // pointer. The updater entries of the menu capture the updater itself, which outlives the
    // delegate too.
    QPointer<AppDelegate> self(this);
    m_controller->setOnBusyChange([self](bool busy) {
        if (!self)
            return;
        self->m_busy = busy;
        self->updateIcon();
        // Both pointers are still null if a run starts before the menus are made further down.
        for (TrayMenu *menu : {self->m_trayMenu, self->m_popupMenu}) {
            if (menu)
                menu->refreshSoon();
        }
    });
    m_controller->setOpenSettings([self] {
        if (self)
            self->openSettings();
    });

    // A tray that is not there yet (a session still starting) is no error: the icon is
    // shown once a tray host appears, and the shortcuts work meanwhile.
    if (!m_statusItem)
        adoptStatusItem(createStatusItem());
    // Two menus of the same items: the one the tray exports, and one shown as a window of
    // ours for the clicks the tray hands to the application.
    const TrayMenu::Actions actions{
        [self] {
            if (self)
                self->translateFrontmost();
        },
        [self] {
            if (self)
                self->m_controller->runScreenshot();
        },
        [self] {
            if (!self)
                return;
            self->m_platform.accessibility->requestTrust();
            self->m_bridge->openAccessibilitySettings();
        },
        [self] {
            if (self)
                self->showAbout();
        },
        [self] {
            if (self)
                self->quit();
        },
        [self] {
            if (self)
                self->openSettings();
        },
        [&updater = m_updater] { return updater.available() ? std::optional<QString>(updater.installMenuTitle()) : std::nullopt; },
        [&updater = m_updater] { updater.installAvailable(); },
        [&updater = m_updater] { return updater.checkMenuTitle(); },
        [&updater = m_updater] { updater.checkForUpdates(); },
    };
    m_menu = std::make_unique<QMenu>();
    m_menu->setAccessibleName(QStringLiteral("Tavrin"));
    m_trayMenu = new TrayMenu(*m_menu, *m_platform.accessibility, actions, this);
    m_trayMenu->setSleeper(m_sleep);
    m_popup = std::make_unique<QMenu>();
    m_popup->setAccessibleName(QStringLiteral("Tavrin"));
    m_popupMenu = new TrayMenu(*m_popup, *m_platform.accessibility, actions, this);
    m_popupMenu->setSleeper(m_sleep);
    // The status item does not take ownership of the menu; m_menu has to live as long as the item
    // does.
    m_statusItem->setContextMenu(m_menu.get());
    // Every click reaches the menu: the tray has nothing else to show. An embedded icon
    // has opened it already on a right click; a StatusNotifierItem host sends Activate
    // (left), ContextMenu (right, when it does not draw the exported menu itself) or
    // SecondaryActivate (middle).
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick)
            showMenuAtPointer();
    });
    // The update entries ask the updater through their lambdas, so a change needs no data passed
    // along, just a refresh of both menus.
    connect(&m_updater, &Updates::Updater::availableChanged, m_trayMenu, &TrayMenu::refreshSoon);
    connect(&m_updater, &Updates::Updater::availableChanged, m_popupMenu, &TrayMenu::refreshSoon);
    if (m_platform.panelLook) {
        // The only connection to panelLookChanged(), which therefore uses m_platform.panelLook
        // without a null test.
        connect(m_platform.panelLook.get(), &platform::PanelLook::changed, this, &AppDelegate::panelLookChanged);
        notePanelLook(*m_platform.panelLook);
    }
    // Installed before show(), so that the Show event of a tray window created from here on is
    // noticed.
    qApp->installEventFilter(this);
    updateIcon();
    m_statusItem->show();
    // createStatusItem() has already shown the item, so its window may have appeared before the
    // filter was in place.
    nameTrayWindows();
}

std::unique_ptr<QSystemTrayIcon> AppDelegate::createStatusItem()
{
    auto item = std::make_unique<QSystemTrayIcon>();
    item->setToolTip(QStringLiteral("Tavrin"));
    // A provisional colour from the palette, as a static method has no panel look to ask;
    // updateIcon() replaces it during the launch.
    item->setIcon(MenuBarIcon::icon(false, MenuBarIcon::colorFor(QApplication::palette())));
    item->show();
    return item;
}

// Takes ownership and deletes an earlier item; `item` may not be null. Call it before
// launchUntilIconShown(), which attaches the menu and the click handler to the item present at
// that time.
void AppDelegate::adoptStatusItem(std::unique_ptr<QSystemTrayIcon> item)
{
    delete m_statusItem;
    m_statusItem = item.release();
    m_statusItem->setParent(this);
}

void AppDelegate::finishLaunching()
{
    CaretLog::noteLaunch();
    LoginItem::enableOnce(QCoreApplication::applicationFilePath(), QDir::homePath());

    // The result is not examined, so a shortcut that cannot be registered does not keep the next
    // one from being tried.
    for (ShortcutAction action : ShortcutActions::all)
        registerHotKey(action, Preferences::shortcut(action));
}

// Shared by registerHotKey() and applyShortcut(), so a changed shortcut keeps its effect. Anything
// other than Translate starts a screenshot run, which a new ShortcutAction would do as well.
std::function<void()> AppDelegate::callback(ShortcutAction action)
{
    QPointer<AppDelegate> self(this);
    if (action == ShortcutAction::Translate) {
        return [self] {
            if (self)
                self->translateFrontmost();
        };
    }
    return [self] {
        if (self)
            self->m_controller->runScreenshot();
    };
}

bool AppDelegate::registerHotKey(ShortcutAction action, const Shortcut &shortcut)
{
    return m_hotKeys->registerAction(action, shortcut, callback(action));
}

ShortcutResult AppDelegate::applyShortcut(ShortcutAction action, const std::optional<Shortcut> &shortcut)
{
    return m_hotKeys->applyShortcut(action, shortcut, callback(action));
}

void AppDelegate::translateFrontmost()
{
    // The moment of the request goes along, taken from the steady clock, which changes of the
    // system time do not move.
    m_controller->runForFrontmost(std::chrono::steady_clock::now());
}

void AppDelegate::showMenuAtPointer()
{
    // For a right click on an embedded icon the tray's own menu is already open when this is
    // called; a second one must not open over it.
    if (!m_popup || m_popup->isVisible() || (m_menu && m_menu->isVisible()))
        return;
    m_popup->popup(QCursor::pos());
}

QColor AppDelegate::iconInk() const
{
    if (m_panelInk)
        return *m_panelInk;
    // An unknown tone has to fall through to the palette. Passed on, it would compare unequal to
    // dark and be treated as a light panel.
    if (const platform::PanelLook *look = m_platform.panelLook.get(); look && look->tone() != platform::PanelTone::unknown)
        return MenuBarIcon::colorForDarkPanel(look->tone() == platform::PanelTone::dark);
    return MenuBarIcon::colorFor(QApplication::palette());
}

void AppDelegate::panelLookChanged()
{
    notePanelLook(*m_platform.panelLook);
    // What was seen around an embedded icon belongs to the old look: use the announced
    // one at once, and look again once the panel has drawn itself anew.
    m_panelInk.reset();
    updateIcon();
    // Samples after 300 ms and again after 1500 ms. The second corrects the first if the panel was
    // slow, and redraws nothing if the colour is the same.
    for (std::chrono::milliseconds after : {panelSampleDelay, panelResampleDelay})
        QTimer::singleShot(after, this, &AppDelegate::samplePanel);
}

void AppDelegate::updateIcon()
{
    if (!m_statusItem)
        return;
    // Where the symbolic icon is installed, hosts that draw themed icons recolour it for
    // their panel; the pictures are for the others.
    m_statusItem->setIcon(MenuBarIcon::icon(m_busy, iconInk(), MenuBarIcon::installedSymbolicName(QLatin1String(BuildConfig::appId), m_busy)));
    // Emitted on each redraw, even when the busy state is unchanged, as after a palette change.
    Q_EMIT iconChanged(m_busy);
}

void AppDelegate::samplePanel()
{
    // The panel, not the application's theme, is what the icon has to stand out from:
    // look at a ring of pixels around it.
    if (!m_statusItem || !m_statusItem->isVisible())
        return;
    // Where the tray does not tell the icon's place the rectangle is invalid, no screen is found
    // and the earlier colour stays.
    const QRect icon = m_statusItem->geometry();
    QScreen *screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen)
        return;
    constexpr int ring = 2;
    // A 22 by 22 icon at (100, 5) gives an area of 26 by 26 at (98, 3).
    const QRect area = icon.adjusted(-ring, -ring, ring, ring);
    // The grab takes coordinates relative to the screen, while the icon's are global: on a screen
    // starting at x = 1920, an area at 1950 is grabbed at 30.
    const QImage shot = screen->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(), area.width(), area.height())
                            .toImage();
    if (shot.isNull())
        return;
    // The shot is in device pixels. At scale 2 an area 26 wide gives a shot 52 wide, so k is 2 and
    // a 22 pixel icon becomes the inner rectangle (4, 4, 44, 44).
    const qreal k = shot.width() / qreal(area.width());
    const QRect inner(qRound(ring * k), qRound(ring * k), qRound(icon.width() * k), qRound(icon.height() * k));
    const std::optional<QColor> ink = MenuBarIcon::colorForSurroundings(shot, inner);
    // An empty m_panelInk differs from any colour, so the first successful sample is always taken
    // over; an equal one causes no redraw.
    if (ink && ink != m_panelInk) {
        m_panelInk = ink;
        updateIcon();
    }
}

void AppDelegate::nameTrayWindows()
{
    // The embedded tray window is Qt's own; its name is what screen readers and window
    // lists show for the icon.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Qt's class is private, so it is recognised by name. Windows that already have an
        // accessible name are passed over, which lets this run repeatedly.
        if (w->inherits("QSystemTrayIconSys") && w->accessibleName().isEmpty()) {
            w->setAccessibleName(QStringLiteral("Tavrin"));
            w->setWindowTitle(QStringLiteral("Tavrin"));
        }
    }
}

// Only observes: whatever happens here, the event goes on to its receiver.
bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        // The filter sees the events of all objects; the same notice sent to a window is passed
        // over.
        if (watched == qApp) {
            updateIcon();
            for (TrayMenu *menu : {m_trayMenu, m_popupMenu}) {
                if (menu)
                    menu->refreshSoon();
            }
            // A colour sampled earlier still wins in the updateIcon() above, so the panel is
            // looked at again once it has had time to follow the new theme.
            QTimer::singleShot(panelSampleDelay, this, &AppDelegate::samplePanel);
        }
        break;
    case QEvent::Show:
        // Show events of all widgets and windows pass here, so the cheap type test goes before the
        // comparison of class names.
        if (watched->isWidgetType() && watched->inherits("QSystemTrayIconSys")) {
            nameTrayWindows();
            // Once the panel has drawn itself around the newly embedded icon.
            QTimer::singleShot(panelSampleDelay, this, &AppDelegate::samplePanel);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::showAbout()
{
    // The pointer clears itself when a closed dialog is deleted, so a dialog exists here only
    // while it is open or about to be deleted; otherwise a new one is built with the present
    // palette.
    if (!m_about) {
        // A small box of fixed size: a title and a close button, nothing to maximise.
        auto *dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowIcon(Look::applicationIcon());
        dialog->setWindowTitle(L::pick(QStringLiteral("关于 Tavrin"), QStringLiteral("About Tavrin")));
        auto *layout = new QVBoxLayout(dialog);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->setContentsMargins(28, 22, 28, 22);
        layout->setSpacing(8);
        auto *icon = new QLabel;
        const QColor ink = dialog->palette().color(QPalette::WindowText);
        icon->setPixmap(MenuBarIcon::icon(false, ink).pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        auto *name = new QLabel(QStringLiteral("Tavrin"));
        QFont big = name->font();
        big.setBold(true);
        big.setPointSizeF(big.pointSizeF() * 1.3);
        name->setFont(big);
        name->setAlignment(Qt::AlignCenter);
        auto *version = new QLabel(L::pick(QStringLiteral("版本 %1"), QStringLiteral("Version %1")).arg(QLatin1String(BuildConfig::version)));
        version->setAlignment(Qt::AlignCenter);
        const auto link = [](const char *url) {
            const QString u = QString::fromLatin1(url);
            // Both parts go into one arg() call. With chained calls, a percent sequence in the
            // address such as %2F would be taken for a placeholder.
            auto *label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(u.toHtmlEscaped(), linkText(u).toHtmlEscaped()));
            label->setTextFormat(Qt::RichText);
            label->setOpenExternalLinks(true);
            label->setAlignment(Qt::AlignCenter);
            QFont small = label->font();
            small.setPointSizeF(small.pointSizeF() * 0.9);
            label->setFont(small);
            return label;
        };
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(version);
        layout->addSpacing(6);
        layout->addWidget(link(BuildConfig::websiteUrl));
        layout->addWidget(link(BuildConfig::projectUrl));
        dialog->setAccessibleName(dialog->windowTitle());
        m_about = dialog;
    } else if (platform::WindowManagement *windows = platform::WindowManagement::shared(); windows && m_about->isVisible()) {
        // An open dialog may be on another workspace, where raising it would not bring it before
        // the user.
        windows->moveToCurrentWorkspace(m_about->winId());
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void AppDelegate::reopen()
{
    openSettings();
}

void AppDelegate::openSettings()
{
    // The hook is read at each call, so it can be set after the menus and the controller have
    // received their callbacks.
    if (m_openSettings)
        m_openSettings();
    else
        showAbout();
}

void AppDelegate::setOpenSettings(std::function<void()> openSettings)
{
    m_openSettings = std::move(openSettings);
}

void AppDelegate::quit()
{
    if (m_quitting)
        return;
    // Set before the signal, so a slot that calls quit() again returns at once. It is not reset;
    // ending the process is left to whoever is connected to quitRequested().
    m_quitting = true;
    Q_EMIT quitRequested();
}

/*
 * Puts the settings window together: a sidebar list picks one of five pages in a stack. Sidebar
 * row, position in SettingsPages::all and stack index are used as one number, so the three orders
 * must agree. Pages report changes by signals, which the window uses to call the host's hook, keep
 * duplicate switches in step and mark rows that need attention. showSettings starts the AI page
 * and the permission polling on its first call and chooses a page once the key has loaded.
 * firstRunCheck tells whether setup is still needed.
 */
#include "settingswindow.h"

#include "aipage.h"
#include "settingspages.h"
#include "settingstexts.h"
#include "sidebaricons.h"

#include "core/strings.h"
#include "look/look.h"
#include "platform/accessibilityswitch.h"
#include "platform/windowmanagement.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>

namespace SettingsPages {

// Fixed, untranslated name of a page, from which fromRawValue finds the page again; a changed
// string is no longer recognised under its old spelling. A new page needs a case here, in title()
// and in showsDot().
QString rawValue(SettingsPage page)
{
    switch (page) {
    case SettingsPage::Ai: return QStringLiteral("ai");
    case SettingsPage::Usage: return QStringLiteral("usage");
    case SettingsPage::Shortcuts: return QStringLiteral("shortcuts");
    case SettingsPage::Permission: return QStringLiteral("permission");
    case SettingsPage::General: return QStringLiteral("general");
    }
    return {};
}

// Compares against rawValue for each page, so the spellings live in one place. The match is exact:
// "usage" finds Usage, while "Usage" or an empty string gives nullopt.
std::optional<SettingsPage> fromRawValue(const QString &raw)
{
    for (SettingsPage p : all) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

std::optional<SettingsPage> fromName(const QString &name)
{
    // The page's title says "Permissions"; both spellings name it.
    if (name == QLatin1String("permissions"))
        return SettingsPage::Permission;
    return fromRawValue(name);
}

QString title(SettingsPage page)
{
    switch (page) {
    case SettingsPage::Ai: return SettingsTexts::aiPage();
    case SettingsPage::Usage: return SettingsTexts::usagePage();
    case SettingsPage::Shortcuts: return SettingsTexts::shortcutsPage();
    case SettingsPage::Permission: return SettingsTexts::permissionsPage();
    case SettingsPage::General: return SettingsTexts::generalPage();
    }
    return {};
}

} // namespace SettingsPages

namespace {

// Qt::UserRole itself holds the page's raw value, so the dot flag takes the next role.
constexpr int dotRole = Qt::UserRole + 1;

/// A sidebar row: symbol, title and, when asked for, an orange dot of 7 points.
class SidebarDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // 30 is a floor, so a larger font can still make the row taller.
        s.setHeight(std::max(s.height(), 30));
        return s;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus; // the selection already shows the page
        QStyledItemDelegate::paint(painter, plain, index);
        if (!index.data(dotRole).toBool())
            return;
        // The painter also draws the other rows, so the pen, brush and hint set for the dot have
        // to be undone by restore().
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Form::orange(option.palette));
        // Keeps 10 free to the right of the dot and centres it in height: with right() at 169 and
        // a centre y of 15, it spans x 152 to 159 and y 11.5 to 18.5.
        const QRectF dot(option.rect.right() - 10 - 7, option.rect.center().y() - 3.5, 7, 7);
        painter->drawEllipse(dot);
        painter->restore();
    }
};

} // namespace

// The pages exist before any slot that uses them is connected, and retranslate() comes last
// because it fills in the texts, icons and dots. hooks is moved from in the initialiser list, so
// the body must read m_hooks.
SettingsWindow::SettingsWindow(SettingsHooks hooks, QWidget *parent)
    // Minimisable, as every titled window on a desktop without a dock; its size is fixed,
    // so there is nothing to maximise.
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                          | Qt::CustomizeWindowHint)
    , m_hooks(std::move(hooks))
    , m_sidebar(new QListWidget(this))
    , m_stack(new QStackedWidget(this))
{
    setWindowIcon(Look::applicationIcon());
    setFixedSize(windowSize);
    setObjectName(QStringLiteral("settingsWindow"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_sidebar->setFixedWidth(sidebarWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // setItemDelegate takes no ownership, so the list is also made the delegate's parent and
    // deletes it.
    m_sidebar->setItemDelegate(new SidebarDelegate(m_sidebar));
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setSpacing(1);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_sidebar);
    m_line = new QFrame(this);
    m_line->setFrameShape(QFrame::VLine);
    m_line->setFrameShadow(QFrame::Plain);
    m_line->setFixedWidth(1);
    layout->addWidget(m_line);
    layout->addWidget(m_stack, 1);

    m_ai = new AiPage;
    m_usage = new UsagePage;
    // An unset hook counts as no restriction. The second hook is asked only if the toolbar is
    // available, so at most one of the two states is set.
    if (m_hooks.caretToolbarAvailable && !m_hooks.caretToolbarAvailable())
        m_usage->setToolbarAvailable(false);
    else if (m_hooks.caretToolbarOnlyWherePlaceKnown && m_hooks.caretToolbarOnlyWherePlaceKnown())
        m_usage->setToolbarOnlyWherePlaceKnown(true);
    m_shortcuts = new ShortcutsPage(m_hooks);
    m_permissions = new PermissionsPage(m_hooks);
    m_general = new GeneralPage(m_hooks.loginItem);
    if (m_hooks.checkForUpdates)
        m_general->setCheckForUpdates(m_hooks.checkForUpdates);
    // This order has to match SettingsPages::all, because the sidebar row is used directly as the
    // stack index; a page out of place would open under another page's title. The stack also takes
    // ownership of the pages, which were built without a parent.
    for (QWidget *page : std::initializer_list<QWidget *>{m_ai, m_usage, m_shortcuts, m_permissions, m_general})
        m_stack->addWidget(page);
    for (SettingsPage p : SettingsPages::all) {
        auto *item = new QListWidgetItem(m_sidebar);
        item->setData(Qt::UserRole, SettingsPages::rawValue(p));
    }
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_stack->setCurrentIndex(row);
    });
    m_sidebar->setCurrentRow(0);

    auto changed = [this] {
        if (m_hooks.onChange)
            m_hooks.onChange();
    };
    connect(m_ai, &AiPage::providerSwitched, this, changed);
    connect(m_usage, &UsagePage::translateTargetChanged, this, changed);
    // Retranslates first, so that onChange runs with the window already in the new language.
    connect(m_general, &GeneralPage::interfaceLanguageChanged, this, [this, changed] {
        retranslate();
        changed();
    });
    connect(m_ai, &AiPage::needsKeyChanged, this, &SettingsWindow::updateDots);
    // The first page's two switches and the General page's are the same settings.
    connect(m_ai, &AiPage::sentSwitchesChanged, this, [this] {
        // Without the blockers, setChecked would emit toggled and lead back into syncSentSwitches
        // on the page that started this. The values come from Preferences, so they must be stored
        // there before sentSwitchesChanged is emitted.
        const QSignalBlocker updates(m_general->automaticUpdatesSwitch());
        const QSignalBlocker stats(m_general->anonymousStatsSwitch());
        m_general->automaticUpdatesSwitch()->setChecked(Preferences::automaticUpdateChecks());
        m_general->anonymousStatsSwitch()->setChecked(Preferences::anonymousStats());
    });
    connect(m_general->automaticUpdatesSwitch(), &QCheckBox::toggled, m_ai, &AiPage::syncSentSwitches);
    connect(m_general->anonymousStatsSwitch(), &QCheckBox::toggled, m_ai, &AiPage::syncSentSwitches);
    connect(m_permissions, &PermissionsPage::trustedChanged, this, &SettingsWindow::updateDots);
    retranslate();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::retranslate()
{
    setWindowTitle(SettingsTexts::windowTitle());
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem *item = m_sidebar->item(i);
        const SettingsPage p = SettingsPages::all[size_t(i)];
        item->setText(SettingsPages::title(p));
        item->setData(Qt::AccessibleTextRole, SettingsPages::title(p));
    }
    m_sidebar->setAccessibleName(L::pick(QStringLiteral("设置页面"), QStringLiteral("Settings pages")));
    updateColours();
    m_ai->retranslate();
    m_usage->retranslate();
    m_shortcuts->retranslate();
    m_permissions->retranslate();
    m_general->retranslate();
    // Has to follow the loop above, which wrote the plain title as accessible text; this puts the
    // attention note back on rows with a dot.
    updateDots();
}

// The separator colour and the icons are made from the palette and would otherwise keep the old
// colours, for example after a switch to a dark theme.
void SettingsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateColours();
}

void SettingsWindow::updateColours()
{
    // A plain VLine frame is drawn in the WindowText colour. The altered copy is set on the line
    // alone, so the window gets no PaletteChange from it and changeEvent is not entered again.
    QPalette linePalette = m_line->palette();
    linePalette.setColor(QPalette::WindowText, Look::colours(palette()).separator);
    m_line->setPalette(linePalette);
    for (int i = 0; i < m_sidebar->count(); ++i)
        m_sidebar->item(i)->setIcon(SidebarIcons::icon(SettingsPages::all[size_t(i)], palette()));
}

void SettingsWindow::updateDots()
{
    for (int i = 0; i < m_sidebar->count(); ++i) {
        const SettingsPage p = SettingsPages::all[size_t(i)];
        const bool dot = showsDot(p);
        QListWidgetItem *item = m_sidebar->item(i);
        item->setData(dotRole, dot);
        // Assistive technology hears what the dot shows.
        const QString attention = L::pick(QStringLiteral("（需要处理）"), QStringLiteral(" (needs attention)"));
        item->setData(Qt::AccessibleTextRole, SettingsPages::title(p) + (dot ? attention : QString()));
    }
}

// The pages without a dot are listed instead of using default, so that a compiler can warn when a
// new page has no decision here.
bool SettingsWindow::showsDot(SettingsPage page) const
{
    switch (page) {
    case SettingsPage::Ai: return m_ai->needsKey();
    case SettingsPage::Permission: return !m_permissions->trusted();
    case SettingsPage::Usage:
    case SettingsPage::Shortcuts:
    case SettingsPage::General: break;
    }
    return false;
}

SettingsPage SettingsWindow::page() const
{
    const int row = m_sidebar->currentRow();
    return row >= 0 && row < int(SettingsPages::all.size()) ? SettingsPages::all[size_t(row)] : SettingsPage::Ai;
}

// Moves only the sidebar; currentRowChanged then switches the stack, which keeps the two together.
// A page missing from SettingsPages::all changes nothing.
void SettingsWindow::selectPage(SettingsPage page)
{
    for (size_t i = 0; i < SettingsPages::all.size(); ++i) {
        if (SettingsPages::all[i] == page)
            m_sidebar->setCurrentRow(int(i));
    }
}

QWidget *SettingsWindow::pageWidget(SettingsPage page) const
{
    for (size_t i = 0; i < SettingsPages::all.size(); ++i) {
        if (SettingsPages::all[i] == page)
            return m_stack->widget(int(i));
    }
    return nullptr;
}

void SettingsWindow::showSettings(std::optional<SettingsPage> page)
{
    // Done once per window, so a later call does not move the window back to the centre after the
    // user has placed it elsewhere.
    if (!m_started) {
        m_started = true;
        m_ai->start();
        m_permissions->startPolling();
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), windowSize);
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // Left open on another workspace, it comes to the user's instead of taking them there.
    if (platform::WindowManagement *windows = platform::WindowManagement::shared(); windows && isVisible())
        windows->moveToCurrentWorkspace(winId());
    show();
    raise();
    activateWindow();
    QPointer<SettingsWindow> self(this);
    // The zero timer lets the event loop run before the window is raised again and a page is
    // chosen. With this as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [self, page] {
        if (!self)
            return;
        self->raise();
        self->activateWindow();
        Q_EMIT self->shown();
        // The state check comes first and the requested page second, so an explicit request wins:
        // asked for General while the key is missing, the AI page is selected and then General
        // replaces it.
        const auto choosePage = [self, page] {
            if (!self)
                return;
            self->focusForKeyState();
            if (page)
                self->selectPage(*page);
        };
        if (self->m_ai->isLoadingKey()) {
            // The key decides the page: wait for the keyring's answer once.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = connect(self->m_ai, &AiPage::keyLoaded, self, [connection, choosePage] {
                // Disconnects itself, so that a later keyLoaded does not pull the user off the
                // page they are on. The shared pointer is needed because the connection exists
                // only after connect() has returned.
                QObject::disconnect(*connection);
                choosePage();
            });
        } else {
            choosePage();
        }
    });
}

// Chooses by what is still missing, key before permission; with both in order the current page
// stays. A missing key returns early, so a missing permission then shows only as a dot.
void SettingsWindow::focusForKeyState()
{
    // Polls first so that trusted() below does not answer from an older poll.
    m_permissions->poll();
    if (m_ai->needsKey()) {
        selectPage(SettingsPage::Ai);
        m_ai->focusKeyField();
        return;
    }
    if (!m_permissions->trusted())
        selectPage(SettingsPage::Permission);
    m_ai->releaseFocus();
}

// A key of nullopt and an empty key count the same: ("abc", true) gives false, while ("", true)
// and ("abc", false) give true.
bool SettingsWindow::needsFirstRun(const std::optional<QString> &key, bool accessibilityOn)
{
    return !key || key->isEmpty() || !accessibilityOn;
}

// Goes from the address, to asking whether a key is held, to reading it, and stops at the first
// step that can answer. "local" is passed only as a non-empty string, so for a local server the
// result rests on accessibilityOn alone. An address that does not parse goes on to the keyring.
QCoro::Task<bool> SettingsWindow::firstRunCheck(bool accessibilityOn)
{
    // Read once and used for both the address and the account, so a change of provider while the
    // keyring is awaited cannot mix the two.
    const Provider provider = Preferences::provider();
    // A model server on this machine needs no key.
    if (const auto url = AIClient::parseBaseURL(Preferences::address(provider));
        provider == Provider::OpenAICompatible && url && AIClient::isLocalAddress(*url))
        co_return needsFirstRun(QStringLiteral("local"), accessibilityOn);
    const QString account = Preferences::keyAccount(provider);
    // Asked without reading the key where the keyring can say: a read would load the
    // keyring's client library into the tray application, which needs it only once it
    // translates.
    if (const std::optional<bool> held = co_await Keychain::holdsTask(account))
        co_return !*held || !accessibilityOn;
    // Reached only when holdsTask gave nullopt and so could not tell. Here the key itself is read,
    // and an empty one counts as missing.
    const std::optional<QString> key = co_await Keychain::readTask(account);
    co_return needsFirstRun(key, accessibilityOn);
}

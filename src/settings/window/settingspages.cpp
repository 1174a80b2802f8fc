/*
 * Builds the Usage, Shortcuts, Permissions and General pages and keeps their controls in step with
 * the stored preferences, the desktop and the system. Each page's constructor creates the rows,
 * calls finish() and ends in retranslate(), which sets the texts and can run again after a change
 * of language. A user's choice is written or handed to its hook at once; there is no separate
 * apply step. State held outside the program is read again when needed: GNOME's bindings when the
 * page is shown and after a write, permissions on a timer, the login item after each click.
 */
#include "settingspages.h"

#include "settingstexts.h"
#include "shortcutrecorder.h"

#include "core/languages.h"
#include "core/platformtexts.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "look/look.h"
#include "platform/accessibilityswitch.h"
#include "settings/preferences.h"

#include <buildconfig.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

// The state is set before the caller connects anything, so building a page writes nothing to the
// store. The box has no parent yet; the row it is put in takes it over.
QCheckBox *makeSwitch(bool on)
{
    auto *box = new Form::Switch;
    box->setChecked(on);
    return box;
}

} // namespace

// Usage

UsagePage::UsagePage(QWidget *parent)
    : Form::Page(parent)
{
    m_languages = addSection();
    m_target = new QComboBox;
    m_screenshot = new QComboBox;
    m_target->setMinimumWidth(200);
    m_screenshot->setMinimumWidth(200);
    m_targetRow = new Form::Row(m_target);
    m_screenshotRow = new Form::Row(m_screenshot);
    m_languages->addRow(m_targetRow);
    m_languages->addRow(m_screenshotRow);
    // activated comes only from the user's choice, not from clear() or setCurrentIndex(), so
    // fillLanguages() can rebuild the picker without writing a preference.
    connect(m_target, &QComboBox::activated, this, [this](int index) {
        Preferences::setTranslateTarget(m_target->itemData(index).toString());
        // Sent after the preference has been set, so a listener that reads it back gets the new
        // language. The screenshot picker below has no such signal.
        Q_EMIT translateTargetChanged();
    });
    connect(m_screenshot, &QComboBox::activated, this, [this](int index) {
        Preferences::setScreenshotTarget(m_screenshot->itemData(index).toString());
    });

    m_buttons = addSection();
    m_caret = makeSwitch(Preferences::caretToolbar());
    m_reading = makeSwitch(Preferences::readingToolbar());
    m_caretRow = new Form::Row(m_caret);
    m_readingRow = new Form::Row(m_reading);
    m_buttons->addRow(m_caretRow);
    m_buttons->addRow(m_readingRow);
    // Unlike activated, toggled is also sent when code calls setChecked(). setToolbarAvailable()
    // therefore has to block the signals of these two boxes, or showing them as off would store
    // them as off.
    connect(m_caret, &QCheckBox::toggled, this, [](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, on);
    });
    connect(m_reading, &QCheckBox::toggled, this, [](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, on);
    });
    finish();
    retranslate();
}

// Rebuilds the list because the names follow the interface language. The code is kept as item
// data, so choosing and finding an entry do not depend on its visible text.
void UsagePage::fillLanguages(QComboBox *picker, const QString &code)
{
    picker->clear();
    for (const TranslateLanguage &language : Languages::all())
        picker->addItem(language.code + QStringLiteral(" · ") + L::pick(language.chineseName, language.name), language.code);
    // findData() gives -1 for an unknown code; the first language is then shown, and the stored
    // code stays as it is.
    picker->setCurrentIndex(std::max(0, picker->findData(code)));
}

void UsagePage::retranslate()
{
    pageTitle()->setText(SettingsTexts::usagePage());
    m_languages->title()->setText(SettingsTexts::languages());
    m_languages->title()->show();
    m_targetRow->label()->setText(SettingsTexts::translateTo());
    m_targetRow->caption()->setText(SettingsTexts::translateToCaption());
    m_targetRow->caption()->show();
    m_screenshotRow->label()->setText(SettingsTexts::screenshotTo());
    m_screenshotRow->caption()->setText(PlatformTexts::text(PlatformTexts::Id::screenshotTargetCaption));
    m_screenshotRow->caption()->show();
    // The selection comes from the preferences rather than from the old list, so a language
    // changed elsewhere also shows up here.
    fillLanguages(m_target, Preferences::translateTarget().code);
    fillLanguages(m_screenshot, Preferences::screenshotTarget().code);
    m_target->setAccessibleName(SettingsTexts::translateTo());
    m_screenshot->setAccessibleName(SettingsTexts::screenshotTo());

    m_buttons->title()->setText(SettingsTexts::showButtons());
    m_buttons->title()->show();
    m_caretRow->label()->setText(SettingsTexts::inTextBoxes());
    m_caretRow->caption()->setText(SettingsTexts::inTextBoxesCaption());
    m_caretRow->caption()->show();
    m_readingRow->label()->setText(SettingsTexts::onPages());
    m_readingRow->caption()->setText(SettingsTexts::onPagesCaption());
    m_readingRow->caption()->show();
    m_caret->setAccessibleName(SettingsTexts::inTextBoxes());
    m_reading->setAccessibleName(SettingsTexts::onPages());
    // Being unavailable wins when both flags are set. When neither calls for a footer, the second
    // text is still set but stays hidden.
    m_buttons->footer()->setText(!m_toolbarAvailable ? SettingsTexts::toolbarUnavailable() : SettingsTexts::toolbarOnlyWherePlaceKnown());
    m_buttons->footer()->setVisible(!m_toolbarAvailable || m_toolbarOnlyWherePlaceKnown);
}

void UsagePage::setToolbarOnlyWherePlaceKnown(bool only)
{
    m_toolbarOnlyWherePlaceKnown = only;
    retranslate();
}

void UsagePage::setToolbarAvailable(bool available)
{
    m_toolbarAvailable = available;
    if (!available) {
        // Shown off and held there; the stored choice is not written, so it stands
        // wherever the buttons can appear.
        for (QCheckBox *box : {m_caret, m_reading}) {
            const QSignalBlocker quiet(box);
            box->setChecked(false);
            box->setEnabled(false);
        }
    } else {
        for (QCheckBox *box : {m_caret, m_reading})
            box->setEnabled(true);
        // Brings back the stored choices that were covered while the buttons were unavailable. The
        // blockers keep the toggled handlers from writing them to the store again.
        const QSignalBlocker quietCaret(m_caret), quietReading(m_reading);
        m_caret->setChecked(Preferences::caretToolbar());
        m_reading->setChecked(Preferences::readingToolbar());
    }
    retranslate();
}

// Shortcuts

ShortcutsPage::ShortcutsPage(const SettingsHooks &hooks, QWidget *parent)
    : Form::Page(parent)
{
    m_environment = hooks.desktopEnvironment ? hooks.desktopEnvironment() : DesktopShortcuts::Environment::fromProcess();
    // Planned without keys, because the recorders do not exist yet and only the route is needed
    // here. updateDesktop() plans again with the keys.
    m_plan = DesktopShortcuts::plan(m_environment, {});
    ShortcutApplier apply = hooks.applyShortcut;
    if (m_plan.route != DesktopShortcuts::Route::GrabbedHere) {
        // Where the desktop runs the commands, what it shows follows the recorded keys.
        ShortcutApplier inner = apply ? apply : ShortcutApplier(storeShortcut);
        // The wrapper is never empty, so the fall back to storeShortcut has to be settled before
        // it; the recorders can no longer tell that the hook was missing. On the GrabbedHere route
        // the hook is passed on as it came, empty or not.
        apply = [this, inner](ShortcutAction action, std::optional<Shortcut> shortcut) {
            const ShortcutResult result = inner(action, std::move(shortcut));
            // updateDesktop() reads the keys from the recorders, and the recorder is still inside
            // its call to the applier here. Queuing lets that call return first, and having the
            // page as context drops the update if the page is gone by then.
            QMetaObject::invokeMethod(this, [this] { updateDesktop(); }, Qt::QueuedConnection);
            return result;
        };
    }
    m_section = addSection();
    m_screenshot = new ShortcutRecorder(ShortcutAction::Screenshot, apply, hooks.pauseHotKeys, hooks.baseKeysym);
    m_translate = new ShortcutRecorder(ShortcutAction::Translate, apply, hooks.pauseHotKeys, hooks.baseKeysym);
    m_screenshotRow = new Form::Row(m_screenshot);
    m_translateRow = new Form::Row(m_translate);
    m_section->addRow(m_screenshotRow);
    m_section->addRow(m_translateRow);
    m_section->footer()->show();
    // Only the GNOME route has a store. Elsewhere m_gnome stays null, which is what
    // refreshDesktop() and showEvent() test.
    if (m_plan.route == DesktopShortcuts::Route::GnomeKeyBindings)
        m_gnome = hooks.gnomeKeys ? hooks.gnomeKeys : std::make_shared<GnomeKeys::GsettingsCommand>();
    // Must come before finish(), or the section would stand below the stretch. The retranslate()
    // that follows fills in its texts.
    if (m_plan.route != DesktopShortcuts::Route::GrabbedHere)
        buildDesktopSection();
    finish();
    retranslate();
}

// Anything but Translate gives the screenshot recorder.
ShortcutRecorder *ShortcutsPage::recorder(ShortcutAction action) const
{
    return action == ShortcutAction::Translate ? m_translate : m_screenshot;
}

void ShortcutsPage::retranslate()
{
    pageTitle()->setText(SettingsTexts::shortcutsPage());
    m_screenshotRow->label()->setText(SettingsTexts::screenshotAction());
    m_translateRow->label()->setText(SettingsTexts::translateAction());
    m_screenshot->setActionName(SettingsTexts::screenshotAction());
    m_translate->setActionName(SettingsTexts::translateAction());
    m_screenshot->retranslate();
    m_translate->retranslate();
    m_section->footer()->setText(SettingsTexts::shortcutsFooter());
    // The section's words depend on the plan and the keys as well as the language, so
    // updateDesktop() sets them all.
    if (m_desktop)
        updateDesktop();
}

// The keys as the recorders now show them, not as read from the store.
QMap<ShortcutAction, Shortcut> ShortcutsPage::chosen() const
{
    return {{ShortcutAction::Translate, m_translate->shortcut()}, {ShortcutAction::Screenshot, m_screenshot->shortcut()}};
}

// Creates the controls the route calls for; updateDesktop() fills them. With GNOME each action
// shows its bound key, and Add and Remove follow below. With a configuration file or an unknown
// Wayland desktop each action has a line to copy. With a desktop service the explaining text
// stands alone.
void ShortcutsPage::buildDesktopSection()
{
    using DesktopShortcuts::Route;
    m_desktop = addSection();
    m_desktopText = new QLabel;
    m_desktopText->setWordWrap(true);
    // The text can hold a desktop's name and a file's path; as plain text they are shown
    // literally, whatever characters they contain.
    m_desktopText->setTextFormat(Qt::PlainText);
    auto *textRow = Form::Row::stacked(m_desktopText);
    textRow->label()->hide();
    m_desktop->addRow(textRow);

    // This order is the order on the page, the same as the recorders above. m_rows only serves to
    // find a row by its action.
    for (ShortcutAction action : {ShortcutAction::Screenshot, ShortcutAction::Translate}) {
        ActionRow r;
        switch (m_plan.route) {
        case Route::GnomeKeyBindings:
            r.bound = new QLabel;
            // A binding that cannot be read is shown raw, and accelerators are written with angle
            // brackets, which must not be taken for markup.
            r.bound->setTextFormat(Qt::PlainText);
            r.row = new Form::Row(r.bound);
            break;
        case Route::CompositorConfig:
        case Route::OtherWayland: {
            auto *box = new QWidget;
            auto *layout = new QHBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            r.line = new QLineEdit;
            // The line can still be selected and copied by hand, but not edited.
            r.line->setReadOnly(true);
            r.line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            r.copy = new QPushButton;
            layout->addWidget(r.line, 1);
            layout->addWidget(r.copy);
            // `r` belongs to this turn of the loop, so the handler takes copies of the two
            // pointers it needs.
            QLineEdit *line = r.line;
            QPushButton *copy = r.copy;
            connect(r.copy, &QPushButton::clicked, this, [line, copy] {
                // The text is read at the click, so the copy has the latest keys. The button keeps
                // its "copied" words until the next updateDesktop() puts the usual ones back.
                QGuiApplication::clipboard()->setText(line->text());
                copy->setText(SettingsTexts::lineCopied());
            });
            r.row = Form::Row::stacked(box);
            break;
        }
        case Route::DesktopService:
        case Route::GrabbedHere: break;
        }
        if (r.row) {
            m_desktop->addRow(r.row);
            m_rows.insert(action, r);
        }
    }

    if (m_plan.route == Route::GnomeKeyBindings) {
        auto *buttons = new QWidget;
        auto *layout = new QHBoxLayout(buttons);
        layout->setContentsMargins(0, 0, 0, 0);
        m_gnomeAdd = new QPushButton;
        m_gnomeRemove = new QPushButton;
        layout->addStretch(1);
        layout->addWidget(m_gnomeRemove);
        layout->addWidget(m_gnomeAdd);
        auto *row = Form::Row::stacked(buttons);
        row->label()->hide();
        m_desktop->addRow(row);
        // Both buttons go through writeGnome(), which reads the bindings again after writing.
        connect(m_gnomeAdd, &QPushButton::clicked, this, [this] { writeGnome(true); });
        connect(m_gnomeRemove, &QPushButton::clicked, this, [this] { writeGnome(false); });
        // GNOME's bindings are read when the page is shown.
    }
}

void ShortcutsPage::refreshDesktop()
{
    if (!m_gnome)
        return;
    // updateDesktop() works from this last reading, so recording a key or changing the language
    // redraws the page without asking GNOME again.
    m_gnomeState = GnomeKeys::read(*m_gnome);
    updateDesktop();
}

void ShortcutsPage::writeGnome(bool add)
{
    // The entries are named in the interface language of this moment; a later change of language
    // does not rename them until Add or Update is pressed again.
    QMap<ShortcutAction, QString> names;
    for (ShortcutAction action : ShortcutActions::all)
        names.insert(action, SettingsTexts::gnomeEntryName(action == ShortcutAction::Translate ? SettingsTexts::translateAction()
                                                                                                : SettingsTexts::screenshotAction()));
    // An empty result means success. The message stays until the next write replaces it and goes
    // before a read error in the footer.
    m_gnomeWriteError = add ? GnomeKeys::add(*m_gnome, chosen(), names) : GnomeKeys::remove(*m_gnome);
    // What GNOME now holds is read back, whatever the write said.
    refreshDesktop();
}

void ShortcutsPage::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, such as a minimised window coming back; it
    // does not cause a new reading. Switching to the page does.
    Form::Page::showEvent(event);
    // GNOME Settings may have changed our bindings while the page was away.
    if (m_gnome && !event->spontaneous())
        refreshDesktop();
}

// Redraws the desktop section from three sources: the plan for the recorded keys, the last reading
// of GNOME and the last write error. It does nothing on the GrabbedHere route, which has no
// section.
void ShortcutsPage::updateDesktop()
{
    using DesktopShortcuts::Route;
    if (!m_desktop)
        return;
    // Made again with the keys now recorded; the environment stays the one taken in the
    // constructor.
    m_plan = DesktopShortcuts::plan(m_environment, chosen());
    m_desktop->title()->setText(SettingsTexts::desktopShortcuts());
    m_desktop->title()->show();
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        it->row->label()->setText(it.key() == ShortcutAction::Translate ? SettingsTexts::translateAction() : SettingsTexts::screenshotAction());

    QString footer;
    switch (m_plan.route) {
    case Route::DesktopService: m_desktopText->setText(SettingsTexts::shortcutsByKde()); break;
    case Route::CompositorConfig:
    case Route::OtherWayland:
        m_desktopText->setText(m_plan.route == Route::CompositorConfig
                                   ? SettingsTexts::shortcutsByCompositor(m_plan.desktop, m_plan.configFile)
                                   : SettingsTexts::shortcutsByOtherDesktop());
        for (const DesktopShortcuts::ConfigLine &l : std::as_const(m_plan.lines)) {
            const ActionRow r = m_rows.value(l.action);
            // An unchanged line is left alone, so a selection the user has made in it survives a
            // redraw.
            if (r.line && r.line->text() != l.line) {
                r.line->setText(l.line);
                // setText() leaves the cursor at the end, which would scroll a long line to its
                // tail; this shows its beginning.
                r.line->setCursorPosition(0);
            }
            if (r.copy)
                r.copy->setText(SettingsTexts::copyLine());
        }
        break;
    case Route::GnomeKeyBindings: {
        m_desktopText->setText(SettingsTexts::shortcutsByGnome());
        const QMap<ShortcutAction, Shortcut> keys = chosen();
        bool differs = false;
        // Four cases for each action: a failed reading shows a dash, no entry shows as not in
        // GNOME, an entry with an empty binding as switched off, and anything else as its keys.
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
            const auto bound = m_gnomeState.bound.constFind(it.key());
            QString text;
            if (!m_gnomeState.error.isEmpty())
                text = QStringLiteral("—");
            else if (bound == m_gnomeState.bound.cend())
                text = SettingsTexts::notInGnome();
            else if (bound->isEmpty())
                text = SettingsTexts::offInGnome();
            else
                // Something GNOME Settings wrote that we cannot read is shown as it is.
                text = DesktopShortcuts::displayGnomeAccelerator(*bound).value_or(*bound);
            it->bound->setText(text);
            // Both sides are compared in their displayed form, so two spellings that read the same
            // do not differ. A missing entry is no difference here; it keeps the Add button
            // enabled through allBound instead.
            if (bound != m_gnomeState.bound.cend()
                && DesktopShortcuts::displayGnomeAccelerator(*bound)
                    != DesktopShortcuts::displayGnomeAccelerator(DesktopShortcuts::gnomeAccelerator(keys.value(it.key()))))
                differs = true;
        }
        // With one of two actions bound, anyBound is true and allBound false: the button reads
        // "update", stays enabled, and Remove is offered.
        const bool anyBound = !m_gnomeState.bound.isEmpty();
        const bool allBound = m_gnomeState.bound.size() == qsizetype(ShortcutActions::all.size());
        m_gnomeAdd->setText(anyBound ? SettingsTexts::updateInGnome() : SettingsTexts::addToGnome());
        // Disabled only when the reading succeeded, every action is bound and no key differs, as
        // there is then nothing to write. After a failed reading it stays enabled so the user can
        // try again.
        m_gnomeAdd->setEnabled(!m_gnomeState.error.isEmpty() || !allBound || differs);
        m_gnomeRemove->setText(SettingsTexts::removeFromGnome());
        m_gnomeRemove->setVisible(anyBound);
        // An error, from writing or else from reading, takes the footer before the note that the
        // keys differ.
        const QString error = m_gnomeWriteError.isEmpty() ? m_gnomeState.error : m_gnomeWriteError;
        if (!error.isEmpty())
            footer = SettingsTexts::gnomeFailed(error);
        else if (differs)
            footer = SettingsTexts::gnomeDiffers();
        break;
    }
    case Route::GrabbedHere: break;
    }
    m_desktop->footer()->setText(footer);
    // Routes other than GNOME leave the text empty, which hides the footer.
    m_desktop->footer()->setVisible(!footer.isEmpty());
}

// Permissions

namespace {

/// "checkmark.circle.fill" in green or "exclamationmark.circle.fill" in orange.
class StatusSymbol final : public QWidget
{
public:
    explicit StatusSymbol(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(15, 15);
    }
    void setGranted(bool granted)
    {
        m_granted = granted;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(m_granted ? Form::green(palette()) : Form::orange(palette()));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The strokes are offsets from the centre, (7.5, 7.5) in this 15-point square. The tick
        // runs from (4.1, 7.7) down to (6.5, 10.1) and up to (11, 5.1).
        const QPointF c = r.center();
        if (m_granted) {
            QPainterPath tick;
            tick.moveTo(c + QPointF(-3.4, 0.2));
            tick.lineTo(c + QPointF(-1.0, 2.6));
            tick.lineTo(c + QPointF(3.5, -2.4));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.drawLine(c + QPointF(0, -3.6), c + QPointF(0, 0.8));
            // The dot is filled without a pen; the 1.7-point outline would make it nearly twice as
            // wide.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(c + QPointF(0, 3.3), 1.0, 1.0);
        }
    }

private:
    bool m_granted = false;
};

} // namespace

PermissionStatus::PermissionStatus(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new StatusSymbol(this))
    , m_label(new QLabel(this))
    , m_grant(new QPushButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_symbol);
    layout->addWidget(m_label);
    layout->addSpacing(2);
    layout->addWidget(m_grant);
    setGranted(false);
    retranslate();
}

// The one place where symbol, button and words are brought in line with the state. setGrantable()
// calls it again with the same state to renew the button.
void PermissionStatus::setGranted(bool granted)
{
    m_granted = granted;
    // m_symbol is held as a plain QWidget because StatusSymbol is local to this source file. The
    // constructor creates it as one, so the cast holds.
    static_cast<StatusSymbol *>(m_symbol)->setGranted(granted);
    // The button needs both: a permission that is still off, and a page that can do something
    // about it.
    m_grant->setVisible(!granted && m_grantable);
    retranslate();
}

void PermissionStatus::setGrantable(bool grantable)
{
    m_grantable = grantable;
    setGranted(m_granted);
}

void PermissionStatus::retranslate()
{
    m_label->setText(m_granted ? SettingsTexts::permissionOn() : SettingsTexts::permissionOff());
    m_grant->setText(L::grantAccessTitle());
}

PermissionsPage::PermissionsPage(const SettingsHooks &hooks, QWidget *parent)
    : Form::Page(parent)
    , m_hooks(hooks)
{
    // The timer is only prepared here; nothing is polled until startPolling() is called.
    m_poll.setInterval(pollInterval);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &PermissionsPage::poll);

    m_section = addSection();
    m_accessibility = new PermissionStatus;
    m_accessibilityRow = new Form::Row(m_accessibility);
    auto *screenBox = new QWidget;
    auto *screenLayout = new QHBoxLayout(screenBox);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    screenLayout->setSpacing(8);
    m_reopen = new QPushButton;
    m_reopen->setDefault(true);
    m_screen = new PermissionStatus;
    screenLayout->addWidget(m_reopen);
    screenLayout->addWidget(m_screen);
    m_screenRow = new Form::Row(screenBox);
    m_clipboard = new PermissionStatus;
    // This status and the one for keys only report. The page has no hook to ask for either, so
    // they never show a grant button.
    m_clipboard->setGrantable(false);
    m_clipboardRow = new Form::Row(m_clipboard);
    m_keys = new PermissionStatus;
    m_keys->setGrantable(false);
    m_keysRow = new Form::Row(m_keys);
    m_section->addRow(m_accessibilityRow);
    m_section->addRow(m_clipboardRow);
    m_section->addRow(m_keysRow);
    m_section->addRow(m_screenRow);
    // Where the session restricts nobody's clipboard or keys (X11), no row names them.
    m_clipboardRow->setVisible(bool(m_hooks.clipboardAllowed));
    // Whether the row exists depends on the hook being there, not on its answer; a refusal keeps
    // the row and shows it as off.
    m_keysRow->setVisible(bool(m_hooks.keysAllowed));
    // The desktop decides how each is granted; its words come from the desktop's kind.
    m_route = DesktopShortcuts::plan(m_hooks.desktopEnvironment ? m_hooks.desktopEnvironment()
                                                                : DesktopShortcuts::Environment::fromProcess(),
                                     {})
                  .route;
    // Where nobody asks before the screen is captured (X11), the row would name a
    // permission the desktop does not have.
    m_screenRow->setVisible(bool(m_hooks.screenCaptureAllowed));
    finish();

    connect(m_accessibility->grantButton(), &QPushButton::clicked, this, [this] {
        // Remembered so that the footer about reopening other applications appears only after the
        // switch was turned on from this page.
        m_turnedOnAccessibility = true;
        if (m_hooks.accessibility)
            m_hooks.accessibility->turnOn();
        // Draws the cached m_trusted, so the row itself changes at the next poll that finds the
        // switch on, not at this click.
        refresh();
    });
    connect(m_screen->grantButton(), &QPushButton::clicked, this, [this] {
        // From now on refresh() offers the reopen button for as long as capture is still refused.
        m_askedForScreen = true;
        if (m_hooks.requestScreenCapture)
            m_hooks.requestScreenCapture();
        refresh();
    });
    connect(m_reopen, &QPushButton::clicked, this, [this] {
        if (m_hooks.relaunch)
            m_hooks.relaunch();
        else
            relaunchApplication();
    });
    // The switch is not owned. Clearing the pointer when it is destroyed makes later polls read
    // accessibility as off instead of using a dead object.
    if (m_hooks.accessibility) {
        // The state changes between ticks are picked up on the next tick.
        connect(m_hooks.accessibility, &QObject::destroyed, this, [this] { m_hooks.accessibility = nullptr; });
    }
    // A missing accessibility switch counts as off, while a missing function counts as allowed.
    // Reading all four before the first retranslate() also means the first poll reports only real
    // changes, not the state found at the start.
    m_trusted = m_hooks.accessibility && m_hooks.accessibility->isOn();
    m_screenTrusted = !m_hooks.screenCaptureAllowed || m_hooks.screenCaptureAllowed();
    m_clipboardAllowed = !m_hooks.clipboardAllowed || m_hooks.clipboardAllowed();
    m_keysAllowed = !m_hooks.keysAllowed || m_hooks.keysAllowed();
    retranslate();
}

void PermissionsPage::startPolling()
{
    // QTimer::start() restarts a running timer, so calling this often could otherwise keep putting
    // off the next tick.
    if (!m_poll.isActive())
        m_poll.start();
}

void PermissionsPage::poll()
{
    const bool trusted = m_hooks.accessibility && m_hooks.accessibility->isOn();
    const bool screen = !m_hooks.screenCaptureAllowed || m_hooks.screenCaptureAllowed();
    const bool clipboard = !m_hooks.clipboardAllowed || m_hooks.clipboardAllowed();
    const bool keys = !m_hooks.keysAllowed || m_hooks.keysAllowed();
    const bool trustChanged = trusted != m_trusted;
    // Most ticks find nothing new and end here, without touching a widget.
    if (!trustChanged && screen == m_screenTrusted && clipboard == m_clipboardAllowed && keys == m_keysAllowed)
        return;
    // The cached values are renewed before refresh(), which draws from them, and before the
    // signal, so a listener finds the page up to date.
    m_trusted = trusted;
    m_screenTrusted = screen;
    m_clipboardAllowed = clipboard;
    m_keysAllowed = keys;
    refresh();
    // Only a change of accessibility is announced; the other three permissions just redraw the
    // page.
    if (trustChanged)
        Q_EMIT trustedChanged(trusted);
}

void PermissionsPage::retranslate()
{
    pageTitle()->setText(SettingsTexts::permissionsPage());
    m_accessibilityRow->label()->setText(SettingsTexts::accessibility());
    m_accessibilityRow->caption()->setText(SettingsTexts::accessibilityCaption());
    m_accessibilityRow->caption()->show();
    m_screenRow->label()->setText(SettingsTexts::screenRecording());
    m_screenRow->caption()->setText(screenCaption());
    m_screenRow->caption()->show();
    using Route = DesktopShortcuts::Route;
    using Id = PlatformTexts::Id;
    // The captions say who grants each permission, and the grouping differs. For the clipboard
    // GNOME stands alone and the other two share a text; for keys GNOME and the desktop service
    // share one and the compositor has its own. Every other route gets the general text.
    const bool gnome = m_route == Route::GnomeKeyBindings;
    const bool plasma = m_route == Route::DesktopService;
    const bool wlroots = m_route == Route::CompositorConfig;
    m_clipboardRow->label()->setText(SettingsTexts::clipboardAccess());
    m_clipboardRow->caption()->setText(PlatformTexts::text(gnome                ? Id::clipboardAccessGnome
                                                           : plasma || wlroots ? Id::clipboardAccessCompositor
                                                                               : Id::clipboardAccessOther));
    m_clipboardRow->caption()->show();
    m_keysRow->label()->setText(SettingsTexts::keySynthesis());
    m_keysRow->caption()->setText(PlatformTexts::text(gnome || plasma ? Id::keySynthesisPortal
                                                      : wlroots       ? Id::keySynthesisCompositor
                                                                      : Id::keySynthesisOther));
    m_keysRow->caption()->show();
    m_reopen->setText(SettingsTexts::reopenTavrin());
    m_reopen->setAccessibleName(SettingsTexts::reopenTavrin());
    // Has to come last: setGranted() renews the words in each status, and the accessible names are
    // put together from them.
    refresh();
}

void PermissionsPage::refresh()
{
    // These four calls come first because they also set the label texts that the accessible names
    // below read back.
    m_accessibility->setGranted(m_trusted);
    m_screen->setGranted(m_screenTrusted);
    m_clipboard->setGranted(m_clipboardAllowed);
    m_keys->setGranted(m_keysAllowed);
    // The state's word alone would sound the same in every row, so a screen reader is given the
    // permission's name in front of it.
    m_clipboard->label()->setAccessibleName(SettingsTexts::clipboardAccess() + QStringLiteral(": ") + m_clipboard->label()->text());
    m_keys->label()->setAccessibleName(SettingsTexts::keySynthesis() + QStringLiteral(": ") + m_keys->label()->text());
    const QString grant = L::grantAccessTitle();
    m_accessibility->grantButton()->setAccessibleName(SettingsTexts::accessibility() + QStringLiteral(": ") + grant);
    m_screen->grantButton()->setAccessibleName(SettingsTexts::screenRecording() + QStringLiteral(": ") + grant);
    m_accessibility->label()->setAccessibleName(SettingsTexts::accessibility() + QStringLiteral(": ") + m_accessibility->label()->text());
    m_screen->label()->setAccessibleName(SettingsTexts::screenRecording() + QStringLiteral(": ") + m_screen->label()->text());
    // Shown only between asking and being granted: not before the user has pressed the grant
    // button, and gone once capture is allowed.
    m_reopen->setVisible(!m_screenTrusted && m_askedForScreen);
    // Toolkits decide at start-up whether to expose their text, so a switch that only
    // reaches new applications is said to the user.
    const bool explain = m_turnedOnAccessibility && m_trusted && m_hooks.accessibility
                         && !m_hooks.accessibility->reachesRunningApplications();
    m_section->footer()->setText(SettingsTexts::reopenOtherApps());
    // The flag from the click stays set, so the footer appears when a later poll finds the switch
    // on and goes away if it is turned off.
    m_section->footer()->setVisible(explain);
}

QString PermissionsPage::screenCaption() const
{
    using Route = DesktopShortcuts::Route;
    switch (m_route) {
    // Leaves the switch for the general text at the end, which also serves any route without a
    // case of its own.
    case Route::GrabbedHere: break;
    case Route::GnomeKeyBindings: return PlatformTexts::text(PlatformTexts::Id::screenshotsGnome);
    case Route::DesktopService:
    case Route::CompositorConfig:
    case Route::OtherWayland: return PlatformTexts::text(PlatformTexts::Id::screenshotsPortal);
    }
    return PlatformTexts::text(PlatformTexts::Id::screenRecordingCaption);
}

// General

GeneralPage::GeneralPage(std::shared_ptr<LoginItemSwitch> loginItem, QWidget *parent)
    : Form::Page(parent)
    , m_loginItem(std::move(loginItem))
{
    m_section = addSection();
    m_language = new QComboBox;
    m_language->setMinimumWidth(160);
    m_languageRow = new Form::Row(m_language);
    m_version = new QLabel(versionText());
    auto *versionBox = new QWidget;
    auto *versionLayout = new QHBoxLayout(versionBox);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->setSpacing(10);
    versionLayout->addWidget(m_version);
    m_checkUpdates = new QPushButton;
    // The name does not change with the interface language, so the button can be found by it
    // whatever its text is.
    m_checkUpdates->setObjectName(QStringLiteral("checkForUpdatesButton"));
    // Stays hidden until setCheckForUpdates() supplies something to run.
    m_checkUpdates->hide();
    versionLayout->addWidget(m_checkUpdates);
    versionLayout->addStretch(1);
    m_versionRow = new Form::Row(versionBox);
    connect(m_checkUpdates, &QPushButton::clicked, this, [this] {
        if (m_check)
            m_check();
    });
    auto *loginBox = new QWidget;
    auto *loginLayout = new QHBoxLayout(loginBox);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->setSpacing(8);
    m_openLoginItems = new QPushButton;
    // Off is only a starting value; readLoginItem() at the end of the constructor sets what the
    // system reports.
    m_openAtLogin = makeSwitch(false);
    loginLayout->addWidget(m_openLoginItems);
    loginLayout->addWidget(m_openAtLogin);
    m_loginRow = new Form::Row(loginBox);
    m_updates = makeSwitch(Preferences::automaticUpdateChecks());
    m_updatesRow = new Form::Row(m_updates);
    m_stats = makeSwitch(Preferences::anonymousStats());
    m_statsRow = new Form::Row(m_stats);
    for (Form::Row *row : {m_languageRow, m_versionRow, m_loginRow, m_updatesRow, m_statsRow})
        m_section->addRow(row);
    finish();

    connect(m_language, &QComboBox::activated, this, [this](int index) {
        // Stored before the signal goes out, so whoever rebuilds the texts in response already
        // reads the new language.
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, m_language->itemData(index).toString());
        Q_EMIT interfaceLanguageChanged();
    });
    // clicked, not toggled: readLoginItem() calls setChecked(), which sends toggled and would
    // write the item again. Reading back after set() returns the switch to off when the item could
    // not be registered, or when there is no item at all.
    connect(m_openAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        if (m_loginItem)
            m_loginItem->set(on);
        readLoginItem();
    });
    // toggled is enough for this switch and the next, since this page does not set them from code
    // once they are connected.
    connect(m_updates, &QCheckBox::toggled, this, [](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::automaticUpdateChecks, on);
    });
    connect(m_stats, &QCheckBox::toggled, this, [](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::anonymousStats, on);
    });
    readLoginItem();
}

// An empty function hides the button again.
void GeneralPage::setCheckForUpdates(std::function<void()> check)
{
    m_check = std::move(check);
    m_checkUpdates->setVisible(bool(m_check));
}

QString GeneralPage::versionText()
{
    const QString v = QString::fromUtf8(BuildConfig::version);
    // A build without a version shows a dash instead of an empty label.
    return v.isEmpty() ? QStringLiteral("–") : v;
}

void GeneralPage::readLoginItem()
{
    // Without a login item both values are false. The caption depends on whether approval is
    // pending, hence the full retranslate() after reading.
    const bool enabled = m_loginItem && m_loginItem->isEnabled();
    m_needsApproval = m_loginItem && m_loginItem->needsApproval();
    m_openAtLogin->setChecked(enabled);
    retranslate();
}

void GeneralPage::retranslate()
{
    pageTitle()->setText(SettingsTexts::generalPage());
    m_languageRow->label()->setText(SettingsTexts::interfaceLanguage());
    const QString stored = Preferences::uiLanguage();
    m_language->clear();
    m_language->addItem(SettingsTexts::followSystem(), QStringLiteral("system"));
    m_language->addItem(SettingsTexts::chinese(), QStringLiteral("zh"));
    m_language->addItem(SettingsTexts::english(), QStringLiteral("en"));
    // A stored value other than the three codes above shows as "follow the system", the first
    // entry, and is not rewritten. Filling the list does not send activated, so this cannot report
    // a language change.
    m_language->setCurrentIndex(std::max(0, m_language->findData(stored)));
    m_language->setAccessibleName(SettingsTexts::interfaceLanguage());
    m_versionRow->label()->setText(SettingsTexts::version());
    m_checkUpdates->setText(SettingsTexts::checkForUpdates());
    m_checkUpdates->setAccessibleName(SettingsTexts::checkForUpdates());
    QPalette versionPalette = m_version->palette();
    // Taken from the page's palette, because the label's own already has its text colour replaced
    // after the first run.
    versionPalette.setColor(QPalette::WindowText, Form::secondary(palette()));
    m_version->setPalette(versionPalette);
    // The label shows only the number, so the accessible name puts the word for version in front
    // of it.
    m_version->setAccessibleName(SettingsTexts::version() + QStringLiteral(" ") + versionText());
    m_loginRow->label()->setText(SettingsTexts::openAtLogin());
    // While the system waits for approval, that notice takes the place of the usual caption.
    m_loginRow->caption()->setText(m_needsApproval ? SettingsTexts::loginApproval()
                                                   : PlatformTexts::text(PlatformTexts::Id::openAtLoginCaption));
    m_loginRow->caption()->show();
    m_openLoginItems->setText(SettingsTexts::openLoginItems());
    m_openLoginItems->setAccessibleName(SettingsTexts::openLoginItems());
    m_openLoginItems->setVisible(m_needsApproval);
    m_openAtLogin->setAccessibleName(SettingsTexts::openAtLogin());
    m_updatesRow->label()->setText(SettingsTexts::automaticUpdates());
    m_updatesRow->caption()->setText(SettingsTexts::automaticUpdatesCaption());
    m_updatesRow->caption()->show();
    m_updates->setAccessibleName(SettingsTexts::automaticUpdates());
    m_statsRow->label()->setText(SettingsTexts::anonymousStats());
    m_statsRow->caption()->setText(SettingsTexts::anonymousStatsCaption());
    m_statsRow->caption()->show();
    m_stats->setAccessibleName(SettingsTexts::anonymousStats());
}

/*
 * Shows one action's shortcut on a button and replaces it with the next usable key combination
 * pressed. A click runs start(), after which eventFilter() hands key presses to interpret(), and a
 * recordable one goes through use() to the applier. The applier decides whether the shortcut
 * changes; a refusal becomes an error text under the cap. What is drawn derives from m_recording,
 * m_shortcut and m_error in refresh(), so a change to one of them has to be followed by a refresh.
 * start() and stop() must stay paired, since they pause and resume the global hot keys and take
 * and release the keyboard.
 */
#include "shortcutrecorder.h"

#include "settingstexts.h"

#include "core/platformtexts.h"
#include "look/look.h"
#include "settings/keycodes.h"
#include "settings/preferences.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

/// The X keysym of a Qt key, for events that carry no native key (synthesised ones).
std::optional<quint32> keysymOfQtKey(int key)
{
    // Must precede the ASCII test, which would return the capital's keysym: Qt::Key_C is 0x43 and
    // becomes 'c', 0x63.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32(key - Qt::Key_A + 'a');
    if (key >= 0x20 && key <= 0x7e)
        return quint32(key);
    // Function keys are consecutive in both sets: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return quint32(0xffbe + (key - Qt::Key_F1));
    static const QHash<int, quint32> special = {
        {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d}, {Qt::Key_Tab, 0xff09}, {Qt::Key_Backtab, 0xfe20},
        {Qt::Key_Backspace, 0xff08}, {Qt::Key_Delete, 0xffff}, {Qt::Key_Insert, 0xff63}, {Qt::Key_Home, 0xff50},
        {Qt::Key_End, 0xff57}, {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56}, {Qt::Key_Left, 0xff51},
        {Qt::Key_Up, 0xff52}, {Qt::Key_Right, 0xff53}, {Qt::Key_Down, 0xff54},
    };
    const auto it = special.constFind(key);
    if (it == special.constEnd())
        return std::nullopt;
    return *it;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    // A press Qt cannot name is waited past like a modifier instead of being refused with a
    // message.
    case Qt::Key_unknown: return true;
    default: return false;
    }
}

bool sameAsDefault(const Shortcut &s, ShortcutAction action)
{
    return s == ShortcutActions::defaultShortcut(action);
}

} // namespace

// An empty `apply` falls back to storeShortcut. The other two functions may be empty and are
// tested before use. The preferences are read once, here; later m_shortcut changes only in use().
ShortcutRecorder::ShortcutRecorder(ShortcutAction action, ShortcutApplier apply, std::function<void(bool)> pauseHotKeys,
                                   std::function<std::optional<quint32>(quint32)> baseKeysym, QWidget *parent)
    : QWidget(parent)
    , m_action(action)
    , m_apply(apply ? std::move(apply) : ShortcutApplier(storeShortcut))
    , m_pauseHotKeys(std::move(pauseHotKeys))
    , m_baseKeysym(std::move(baseKeysym))
    , m_shortcut(Preferences::shortcut(action))
    , m_reset(new QPushButton(this))
    , m_cap(new QPushButton(this))
    , m_errorLabel(new Form::Caption(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(m_reset);
    row->addWidget(m_cap);
    layout->addLayout(row);
    layout->addWidget(m_errorLabel, 0, Qt::AlignRight);
    m_errorLabel->setWordWrap(false);
    m_errorLabel->setAlignment(Qt::AlignRight);

    m_reset->setFlat(true);
    m_reset->setCursor(Qt::PointingHandCursor);
    m_reset->setFont(Look::font(Look::TextStyle::Caption));
    m_cap->setFocusPolicy(Qt::StrongFocus);
    QFont capFont = Look::font(Look::TextStyle::Body);
    capFont.setWeight(QFont::Medium);
    m_cap->setFont(capFont);
    // Mouse events pass the event filter, so a second click on the cap ends the recording with the
    // shortcut unchanged.
    connect(m_cap, &QPushButton::clicked, this, [this] { m_recording ? stop() : start(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { use(std::nullopt); });
    retranslate();
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Otherwise the hot keys would stay paused. The child widgets that stop() touches still exist
    // here, as the QWidget destructor deletes them later.
    if (m_recording)
        stop();
}

void ShortcutRecorder::start()
{
    setError(Error::None);
    m_recording = true;
    if (m_pauseHotKeys)
        m_pauseHotKeys(true);
    if (!m_monitoring) {
        // On the application object the filter sees a key press before the widget it is meant for.
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
    // Combinations that another application holds as global shortcuts would go to it
    // instead; while the keyboard is ours they reach the recorder and can be refused.
    m_cap->grabKeyboard();
    refresh();
}

// Leaves m_error alone, so a refusal that use() has just set stays readable after the recording
// ends.
void ShortcutRecorder::stop()
{
    m_recording = false;
    m_cap->releaseKeyboard();
    if (m_pauseHotKeys)
        m_pauseHotKeys(false);
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    refresh();
}

void ShortcutRecorder::use(std::optional<Shortcut> shortcut)
{
    const ShortcutResult result = m_apply(m_action, std::move(shortcut));
    switch (result.kind) {
    case ShortcutResult::Kind::ok:
        // A success that carries no shortcut keeps the cap as it was, and so do the two refusals
        // below.
        m_shortcut = result.shortcut.value_or(m_shortcut);
        setError(Error::None);
        break;
    case ShortcutResult::Kind::usedByOther: setError(Error::UsedByOther); break;
    case ShortcutResult::Kind::taken: setError(Error::Taken); break;
    }
    refresh();
}

ShortcutRecorder::Outcome ShortcutRecorder::interpret(const QKeyEvent &event, const std::function<std::optional<quint32>(quint32)> &baseKeysym)
{
    const int key = event.key();
    // Tested before the modifiers, so Ctrl+Escape cancels too and Escape cannot be recorded.
    if (key == Qt::Key_Escape)
        return {Press::Cancel, {}};
    if (isModifierKey(key))
        return {Press::Ignore, {}};
    const Qt::KeyboardModifiers mods = event.modifiers();
    qint64 modifiers = 0;
    // Ctrl, Alt and Super are stored as command, option and control: Ctrl+Shift+T gives command |
    // shift.
    if (mods & Qt::ControlModifier)
        modifiers |= Shortcut::command;
    if (mods & Qt::AltModifier)
        modifiers |= Shortcut::option;
    if (mods & Qt::MetaModifier)
        modifiers |= Shortcut::control;
    if (mods & Qt::ShiftModifier)
        modifiers |= Shortcut::shift;
    // Shift alone does not count, so Shift+A is refused. This comes before the key lookup: an
    // unusable key pressed without a modifier gets the modifier message.
    if (!(modifiers & (Shortcut::command | Shortcut::option | Shortcut::control)))
        return {Press::NeedsModifier, {}};

    std::optional<quint32> sym;
    // The lookup by scan code goes first because the event's own keysym can already reflect Shift,
    // such as an exclamation mark for Shift+1 on a US layout.
    if (event.nativeScanCode() != 0 && baseKeysym)
        sym = baseKeysym(event.nativeScanCode());
    if (!sym && event.nativeVirtualKey() != 0)
        sym = event.nativeVirtualKey();
    // Also replaces a keysym that KeyCodes does not know, for which the Qt key may still give a
    // known one. If the table has none either, the press is Unusable.
    if (!sym || !KeyCodes::keyCode(*sym))
        sym = keysymOfQtKey(key);
    const std::optional<qint64> keyCode = sym ? KeyCodes::keyCode(*sym) : std::nullopt;
    if (!keyCode)
        return {Press::Unusable, {}};
    // The characters the key gives without modifiers: Latin-1 keysyms are their code points.
    QString characters;
    // Derived from the key code and not from the event's text, which can be a control character
    // while Ctrl is held. For F5, keysym 0xffc2, the string stays empty.
    if (const auto base = KeyCodes::keysym(*keyCode); base && *base >= 0x20 && *base <= 0xff)
        characters = QString(QChar(char16_t(*base)));
    return {Press::Record, Shortcut{*keyCode, modifiers, Shortcut::name(*keyCode, characters)}};
}

void ShortcutRecorder::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The colours are written into style sheets as fixed values, so they do not follow the palette
    // by themselves.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

bool ShortcutRecorder::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_recording)
        return false;
    // Once the override is accepted, Qt delivers the combination as an ordinary KeyPress, which is
    // what gets interpreted below.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept(); // no menu or button shortcut fires while recording
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const Outcome outcome = interpret(*static_cast<QKeyEvent *>(event), m_baseKeysym);
    switch (outcome.press) {
    case Press::Cancel: stop(); break;
    case Press::Ignore: break;
    case Press::NeedsModifier: setError(Error::NeedsModifier); break;
    case Press::Unusable: setError(Error::Unusable); break;
    case Press::Record:
        // Applied before stop(), while the hot keys are still paused. The recording ends whether
        // or not the applier accepts.
        use(outcome.shortcut);
        stop();
        break;
    }
    // Stopping the press at its first receiver also keeps it from coming through the filter again
    // for the next one.
    return true;
}

// The text is built on each call and not stored, so retranslate() gets a standing message in the
// new language through refresh().
QString ShortcutRecorder::error() const
{
    switch (m_error) {
    case Error::None: return {};
    case Error::NeedsModifier: return PlatformTexts::text(PlatformTexts::Id::includeModifier);
    case Error::Unusable: return SettingsTexts::unusableKey();
    case Error::UsedByOther: return SettingsTexts::usedByOther();
    case Error::Taken: return SettingsTexts::takenByOtherApp();
    }
    return {};
}

void ShortcutRecorder::setError(Error error)
{
    m_error = error;
    refresh();
}

void ShortcutRecorder::setActionName(const QString &name)
{
    m_actionName = name;
    refresh();
}

void ShortcutRecorder::retranslate()
{
    m_reset->setText(SettingsTexts::resetShortcut());
    m_reset->setAccessibleName(SettingsTexts::resetShortcut());
    m_cap->setToolTip(SettingsTexts::recorderHelp());
    m_cap->setAccessibleDescription(SettingsTexts::recorderHelp());
    refresh();
}

void ShortcutRecorder::refresh()
{
    const Look::Colours c = Look::colours(palette());
    const QString capText = m_recording ? SettingsTexts::pressKeys() : m_shortcut.text();
    m_cap->setText(capText);
    m_cap->setAccessibleName(SettingsTexts::keyCapName(m_actionName, capText));
    QColor fill = c.quaternaryFill;
    // Keeps a very faint fill visible: an alpha of 0.05 is raised to 0.1, while 0.3 stays.
    fill.setAlphaF(std::max(fill.alphaF(), 0.1f));
    const QColor text = m_recording ? c.accent : c.primary;
    // The idle border is transparent but equally wide, so the cap does not change size for its
    // border when recording starts. HexArgb keeps the alpha, which a plain colour name would drop.
    m_cap->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1.5px solid %3; border-radius: 5px;"
                                        " padding: 2px 8px; min-width: 48px; }")
                             .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb),
                                  m_recording ? c.accent.name(QColor::HexArgb) : QStringLiteral("transparent")));
    m_reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }")
                               .arg(c.accent.name(QColor::HexArgb)));
    m_reset->setVisible(!m_recording && !sameAsDefault(m_shortcut, m_action));
    const QString message = error();
    m_errorLabel->setText(message);
    m_errorLabel->setAccessibleName(message);
    m_errorLabel->setColour(Form::red(palette()));
    m_errorLabel->setVisible(!message.isEmpty());
}

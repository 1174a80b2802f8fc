/*
 * Holds the card's state and tells observers when a value really changes. The setters share one
 * macro, so setting an equal value emits nothing. The pin choice is read from the settings store
 * once, at construction, and is off when nothing is stored; `setPinned` changes only the copy held
 * here.
 */
#include "reviewmodel.h"

#include "core/settingsstore.h"
#include "core/strings.h"

ReviewModel::ReviewModel(QObject *parent)
    : QObject(parent),
      m_mode(RewriteMode::translate(Languages::language(QStringLiteral("EN")))),
      m_settingsTitle(L::pick(QStringLiteral("打开设置"), QStringLiteral("Open Settings"))),
      m_pinned(SettingsStore::standard().boolean(pinnedKey()).value_or(false))
{
}

QString ReviewModel::pinnedKey()
{
    return QStringLiteral("pinTranslationCard");
}

// The value is stored before the signals go out, so a directly connected slot already reads the
// new one. The `return` leaves the setter itself, which works because the macro is its whole body.
#define TAVRIN_SET(member, value, signal) \
    do {                                  \
        if (member == value)              \
            return;                       \
        member = value;                   \
        Q_EMIT signal();                  \
        Q_EMIT changed();                 \
    } while (false)

void ReviewModel::setMode(const RewriteMode &mode) { TAVRIN_SET(m_mode, mode, modeChanged); }
void ReviewModel::setState(const ReviewState &state) { TAVRIN_SET(m_state, state, stateChanged); }
void ReviewModel::setOriginal(const std::optional<QString> &original) { TAVRIN_SET(m_original, original, originalChanged); }
void ReviewModel::setShown(bool shown) { TAVRIN_SET(m_shown, shown, shownChanged); }
void ReviewModel::setCanRetry(bool canRetry) { TAVRIN_SET(m_canRetry, canRetry, canRetryChanged); }
void ReviewModel::setSettingsTitle(const QString &title) { TAVRIN_SET(m_settingsTitle, title, settingsTitleChanged); }
void ReviewModel::setPinned(bool pinned) { TAVRIN_SET(m_pinned, pinned, pinnedChanged); }

#undef TAVRIN_SET

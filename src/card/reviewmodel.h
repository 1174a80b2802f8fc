#pragma once

#include "core/languages.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

/// What the card body shows.
class ReviewState
{
public:
    enum class Kind { Result, Error, Loading, Streaming };

    static ReviewState result(QString text) { return ReviewState(Kind::Result, std::move(text), false); }
    /// `partial`: what an answer cut short had shown, kept beside the message; with
    /// `offerCopy`, a Copy button puts it on the clipboard (a translation that could not
    /// be put in place).
    static ReviewState error(QString message, bool offerSettings, QString partial = {}, bool offerCopy = false)
    {
        ReviewState s(Kind::Error, std::move(message), offerSettings);
        s.m_partial = std::move(partial);
        s.m_offerCopy = offerCopy && !s.m_partial.isEmpty();
        return s;
    }
    static ReviewState loading() { return ReviewState(Kind::Loading, {}, false); }
    /// The answer so far, while it still arrives: shown, but not yet to be used.
    static ReviewState streaming(QString text) { return ReviewState(Kind::Streaming, std::move(text), false); }

    Kind kind() const { return m_kind; }
    bool isResult() const { return m_kind == Kind::Result; }
    bool isError() const { return m_kind == Kind::Error; }
    bool isLoading() const { return m_kind == Kind::Loading; }
    bool isStreaming() const { return m_kind == Kind::Streaming; }
    const QString &partial() const { return m_partial; }
    /// The translation of a result, the message of an error; empty while loading.
    const QString &text() const { return m_text; }
    bool offerSettings() const { return m_offerSettings; }
    bool offerCopy() const { return m_offerCopy; }

    friend bool operator==(const ReviewState &, const ReviewState &) = default;

private:
    ReviewState(Kind kind, QString text, bool offerSettings) : m_kind(kind), m_text(std::move(text)), m_offerSettings(offerSettings) {}

    Kind m_kind;
    QString m_text;
    bool m_offerSettings;
    QString m_partial;
    bool m_offerCopy = false;
};

/**
 * The state of the result card, observed by its view: every change of one of the seven
 * fields emits its own signal and `changed()`. The callbacks are the card's way back to
 * the run that owns it.
 */
class ReviewModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool canRetry READ canRetry WRITE setCanRetry NOTIFY canRetryChanged)
    Q_PROPERTY(QString settingsTitle READ settingsTitle WRITE setSettingsTitle NOTIFY settingsTitleChanged)
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)

public:
    /// Reads the pin choice ("pinTranslationCard") and the settings title's language now.
    explicit ReviewModel(QObject *parent = nullptr);

    const RewriteMode &mode() const { return m_mode; }
    void setMode(const RewriteMode &mode);
    const ReviewState &state() const { return m_state; }
    void setState(const ReviewState &state);
    const std::optional<QString> &original() const { return m_original; }
    void setOriginal(const std::optional<QString> &original);
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    bool canRetry() const { return m_canRetry; }
    void setCanRetry(bool canRetry);
    QString settingsTitle() const { return m_settingsTitle; }
    void setSettingsTitle(const QString &title);
    bool pinned() const { return m_pinned; }
    void setPinned(bool pinned);

    std::function<void(const QString &)> onReplace = [](const QString &) {};
    std::function<void()> onClose = [] {};
    /// Puts the text on the clipboard (the card's Copy buttons and Ctrl+C).
    std::function<void(const QString &)> onCopy = [](const QString &) {};
    std::function<void()> onOpenSettings = [] {};
    std::function<void()> onRetry = [] {};
    std::function<void(const TranslateLanguage &)> onChangeLanguage = [](const TranslateLanguage &) {};

    /// The user-defaults key of the pin choice.
    static QString pinnedKey();

Q_SIGNALS:
    void modeChanged();
    void stateChanged();
    void originalChanged();
    void shownChanged();
    void canRetryChanged();
    void settingsTitleChanged();
    void pinnedChanged();
    /// After any of the above.
    void changed();

private:
    RewriteMode m_mode;
    ReviewState m_state = ReviewState::loading();
    std::optional<QString> m_original;
    bool m_shown = false;
    bool m_canRetry = false;
    QString m_settingsTitle;
    bool m_pinned = false;
};

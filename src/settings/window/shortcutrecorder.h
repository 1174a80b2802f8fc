#pragma once

#include "formwidgets.h"
#include "settingshooks.h"

#include <QPushButton>

class QKeyEvent;

/**
 * One action's shortcut as a key cap; a click records a new one. While recording, the
 * keyboard is grabbed, every key press is taken by the recorder (none reaches a text
 * field) and the global hot keys are paused. Escape ends the recording,
 * a press without Ctrl, Alt or Super is refused with a message and recording goes on,
 * modifier keys alone are waited past; any other combination is applied.
 */
class ShortcutRecorder final : public QWidget
{
    Q_OBJECT
public:
    ShortcutRecorder(ShortcutAction action, ShortcutApplier apply, std::function<void(bool)> pauseHotKeys,
                     std::function<std::optional<quint32>(quint32)> baseKeysym, QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    void start();
    void stop();
    /// Applies `shortcut` (none: the default) and shows the outcome.
    void use(std::optional<Shortcut> shortcut);

    bool isRecording() const { return m_recording; }
    Shortcut shortcut() const { return m_shortcut; }
    QString error() const;
    void retranslate();
    /// The action's name for assistive technology (the row's title).
    void setActionName(const QString &name);

    QPushButton *keyCap() const { return m_cap; }
    QPushButton *resetButton() const { return m_reset; }
    Form::Caption *errorLabel() const { return m_errorLabel; }

    /// What a key press records: the shortcut, or why none (its error text is built when
    /// shown). Exposed for tests.
    enum class Press { Record, Cancel, Ignore, NeedsModifier, Unusable };
    struct Outcome {
        Press press = Press::Ignore;
        Shortcut shortcut;
    };
    static Outcome interpret(const QKeyEvent &event, const std::function<std::optional<quint32>(quint32)> &baseKeysym);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Error { None, NeedsModifier, Unusable, UsedByOther, Taken };
    void setError(Error error);
    void refresh();

    ShortcutAction m_action;
    ShortcutApplier m_apply;
    std::function<void(bool)> m_pauseHotKeys;
    std::function<std::optional<quint32>(quint32)> m_baseKeysym;
    Shortcut m_shortcut;
    bool m_recording = false;
    bool m_monitoring = false;
    Error m_error = Error::None;
    QString m_actionName;

    QPushButton *m_reset;
    QPushButton *m_cap;
    Form::Caption *m_errorLabel;
};

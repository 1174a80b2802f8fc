#pragma once

#include "formwidgets.h"
#include "keycheck.h"

#include "core/provider.h"

#include <QCoroTask>
#include <QStringList>
#include <QTimer>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

/**
 * The AI service page: provider, API address, API key and model, each written through at
 * once; the key goes to the keyring 0.6 s after the last change (or on Return) and is then
 * checked against the service's model list. Only the newest check is ever shown: a check
 * still running when the key, the provider or the address changes is dropped.
 */
class AiPage final : public Form::Page
{
    Q_OBJECT
public:
    explicit AiPage(QWidget *parent = nullptr);

    /// Reads the key from the keyring and checks it (the first time the window appears).
    void start();
    void retranslate();

    Provider provider() const { return m_provider; }
    QString storedKey() const { return m_storedKey; }
    const KeyCheck &keyCheck() const { return m_keyCheck; }
    QStringList models() const { return m_models; }
    /// No usable key: none stored, or the service refused it, or it could not be checked.
    bool needsKey() const;
    /// The frame colour around the key field; invalid for none.
    QColor keyHighlight() const;
    /// Whether the key of the current provider is still being read from the keyring.
    bool isLoadingKey() const { return m_loadingKey; }
    /// How many model-list answers have arrived, the dropped ones included.
    int answeredChecks() const { return m_answeredChecks; }

    void switchProvider(Provider provider);
    /// Shows a stored key and a check result without asking the keyring or the service
    /// (pictures of the page).
    void showForPicture(const QString &storedKey, KeyCheck check);
    void focusKeyField();
    void releaseFocus();

    /// A model server on this machine that answered on its usual port.
    struct LocalServer {
        QString name;   ///< "Ollama", …
        quint16 port = 0;
    };
    /// The usual loopback ports of local model servers, in the order they are tried.
    static QList<LocalServer> usualLocalServers();
    /// A page that looks for local model servers on `localServers` instead of the usual ports.
    explicit AiPage(QList<LocalServer> localServers, QWidget *parent = nullptr);
    /// The ports this page tries.
    QList<LocalServer> localServers() const { return m_localServers; }
    /// The local server offered in one click (none stored key, it answered); absent if none.
    std::optional<LocalServer> offeredLocalServer() const { return m_offeredLocal; }
    QToolButton *localServerButton() const { return m_localButton; }
    QString baseUrlRowCaption() const;
    /// The line saying what is sent on its own, and its two switches (usage count, update check).
    QString sentLine() const;
    QCheckBox *statsSwitch() const { return m_statsSwitch; }
    QCheckBox *updatesSwitch() const { return m_updatesSwitch; }
    /// Shows the two switches as stored (after the General page changed them).
    void syncSentSwitches();
    /// Points the OpenAI-compatible provider at the offered local server.
    void useOfferedLocalServer();
    /// Whether the current address is a model server on this machine (no key needed).
    bool usesLocalServer() const;

    static constexpr std::chrono::milliseconds saveDelay{600};
    static constexpr std::chrono::milliseconds reloadDelay{600};

    QComboBox *providerPicker() const { return m_providerPicker; }
    QLineEdit *baseUrlField() const { return m_baseUrl; }
    QLineEdit *keyField() const { return m_key; }
    QComboBox *modelPicker() const { return m_modelPicker; }
    QLineEdit *modelField() const { return m_modelField; }
    QToolButton *modelMenuButton() const { return m_modelMenu; }
    Form::Caption *checkLabel() const { return m_checkText; }
    QWidget *checkRow() const { return m_checkRow; }
    QWidget *noKeyRow() const { return m_noKeyRow; }
    QLabel *keyLink() const { return m_keyLink; }

protected:
    void changeEvent(QEvent *event) override;

Q_SIGNALS:
    /// After a provider switch made in the page.
    void providerSwitched();
    void needsKeyChanged();
    void keyCheckChanged();
    /// The key of the current provider has been read (or could not be).
    void keyLoaded();
    /// The usage-count or update-check switch was turned here.
    void sentSwitchesChanged();

private:
    void onKeyEdited();
    void saveKey();
    void scheduleReload();
    void setKeyCheck(KeyCheck check);
    void setStoredKey(const QString &key);
    void refresh();
    void fillModels();
    void onModelChosen(const QString &model);
    void setText(QLineEdit *field, const QString &text);

    QCoro::Task<void> loadKey();
    QCoro::Task<void> saveKeyTask(QString key);
    QCoro::Task<void> loadModels();
    QCoro::Task<void> lookForLocalServer();
    QStringList m_localModels;
    QList<LocalServer> m_localServers;
    std::optional<LocalServer> m_offeredLocal;
    QToolButton *m_localButton = nullptr;
    bool m_lookedForLocal = false;
    Form::Row *m_sentRow = nullptr;
    QCheckBox *m_statsSwitch = nullptr;
    QCheckBox *m_updatesSwitch = nullptr;
    Form::Caption *m_statsLabel = nullptr;
    Form::Caption *m_updatesLabel = nullptr;

    Provider m_provider;
    QString m_storedKey;
    QString m_keyAccount; ///< the keyring account the shown key was read from or saved to
    KeyCheck m_keyCheck;
    KeyCheck m_checkBeforeWait;
    QStringList m_models;
    bool m_loadingKey = false;
    bool m_editedWhileLoading = false;
    bool m_needsKey = true;
    bool m_settingText = false;
    // Newer requests supersede older ones: a result is applied only while its number is current.
    quint64 m_keyGeneration = 0;
    quint64 m_checkGeneration = 0;
    int m_answeredChecks = 0;

    QTimer m_saveTimer;
    QTimer m_reloadTimer;

    Form::Section *m_section;
    Form::Row *m_providerRow;
    QComboBox *m_providerPicker;
    Form::Row *m_baseUrlRow;
    QLineEdit *m_baseUrl;
    Form::Row *m_keyRow;
    Form::HighlightFrame *m_keyFrame;
    QLineEdit *m_key;
    QWidget *m_checkRow;
    Form::Spinner *m_spinner;
    Form::Dot *m_checkDot;
    Form::Caption *m_checkText;
    QWidget *m_noKeyRow;
    QLabel *m_noKeyText;
    QLabel *m_keyLink;
    Form::Row *m_modelRow;
    QComboBox *m_modelPicker;
    QLineEdit *m_modelField;
    QToolButton *m_modelMenu;
};

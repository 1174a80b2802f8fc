/*
 * Builds the AI settings page and keeps it in step with the stored preferences, the keyring and
 * the service. A key edit passes through the save timer to saveKeyTask, which writes the keyring,
 * reads it back and then calls loadModels. An address edit is stored at once and passes through
 * the reload timer to loadModels, or to loadKey when the address has a different keyring account.
 * Results land in m_storedKey, m_keyCheck and m_models, from which refresh derives what is visible
 * and in which colour. The coroutines may outlive the page, so they test a QPointer after each
 * wait, and those for key and models also compare generation numbers.
 */
#include "aipage.h"

#include "settingstexts.h"

#include "look/look.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"

#include <buildconfig.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the address field and the rows under the key field; the key and model fields subtract
// from it, giving 282 and 260.
constexpr int fieldWidth = 290;

// Used both for comparing and for saving, so a pasted "abc" with a trailing newline counts as the
// stored "abc" and causes no keyring write.
QString trimmedKey(const QString &text)
{
    return text.trimmed();
}

// Every code but Failed maps to KeyringUnavailable, so this is meaningful only after keyringFailed
// has returned true.
KeyCheck::Reason keyringReason(const SecretStatus &status)
{
    return status.code == SecretStatus::Code::Failed ? KeyCheck::Reason::KeyringRefused : KeyCheck::Reason::KeyringUnavailable;
}

// Other codes that are not ok count as "no key stored" rather than as an error: the callers then
// go on with an empty key.
bool keyringFailed(const SecretStatus &status)
{
    return status.code == SecretStatus::Code::Unavailable || status.code == SecretStatus::Code::Failed;
}

} // namespace

AiPage::AiPage(QWidget *parent)
    : AiPage(usualLocalServers(), parent)
{
}

// Creates the widgets without touching the keyring. Texts are filled in by retranslate at the end,
// so every widget it names must exist by then.
AiPage::AiPage(QList<LocalServer> localServers, QWidget *parent)
    : Form::Page(parent)
    , m_localServers(std::move(localServers))
    , m_provider(Preferences::provider())
{
    // Starting a running timer begins the delay again: edits at 0, 300 and 500 ms lead to one save
    // at 1100 ms.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &AiPage::saveKey);
    // While the keyring asks the user in a window of its own, the row says so instead of
    // a keyring error; what was shown before comes back when it stops asking.
    connect(&KeyringWait::instance(), &KeyringWait::changed, this, [this] {
        if (KeyringWait::instance().waiting()) {
            // The signal may come again while the row already shows the waiting state; storing
            // that state would lose the check to go back to.
            if (m_keyCheck.state != KeyCheck::State::WaitingForKeyring)
                m_checkBeforeWait = m_keyCheck;
            setKeyCheck(KeyCheck::waitingForKeyring());
        } else if (m_keyCheck.state == KeyCheck::State::WaitingForKeyring) {
            // Reached only if the waiting state is still shown, so a result that replaced it in
            // the meantime stays.
            setKeyCheck(m_checkBeforeWait);
        }
    });
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setTimerType(Qt::PreciseTimer);
    m_reloadTimer.setInterval(reloadDelay);
    connect(&m_reloadTimer, &QTimer::timeout, this, [this] {
        // A key belongs to the address it was given for: another address asks for its own.
        if (Preferences::keyAccount(m_provider) != m_keyAccount) {
            // saveKeyTask takes the account from the preferences when it runs, so a pending save
            // of the old text would go to the new address's account.
            m_saveTimer.stop();
            ++m_checkGeneration;
            setKeyCheck(KeyCheck::idle());
            loadKey();
        }
        else
            loadModels();
    });

    m_section = addSection();

    m_providerPicker = new QComboBox;
    m_providerPicker->setMinimumWidth(180);
    // The raw value is kept as item data, so the labels can be retranslated without affecting how
    // an entry is looked up.
    for (Provider p : Providers::all)
        m_providerPicker->addItem(Providers::label(p), Providers::rawValue(p));
    m_providerPicker->setCurrentIndex(m_providerPicker->findData(Providers::rawValue(m_provider)));
    // QComboBox emits activated only for a user's choice, so the setCurrentIndex in switchProvider
    // does not come back here. Choosing the current provider again is ignored and leaves key and
    // check alone.
    connect(m_providerPicker, &QComboBox::activated, this, [this](int index) {
        if (auto p = Providers::fromRawValue(m_providerPicker->itemData(index).toString()); p && *p != m_provider) {
            switchProvider(*p);
            Q_EMIT providerSwitched();
        }
    });
    m_providerRow = new Form::Row(m_providerPicker);
    m_section->addRow(m_providerRow);

    m_baseUrl = new QLineEdit;
    m_baseUrl->setFixedWidth(fieldWidth);
    m_baseUrl->setPlaceholderText(QString::fromUtf8(BuildConfig::openAIBaseUrl));
    setText(m_baseUrl, Preferences::openAIBaseURL());
    auto storeBaseUrl = [this] {
        // Stored before the reload is scheduled, because the timer's handler reads the address
        // back from the preferences.
        Preferences::setOpenAIBaseURL(m_baseUrl->text());
        scheduleReload();
    };
    connect(m_baseUrl, &QLineEdit::textChanged, this, [this, storeBaseUrl] {
        if (!m_settingText)
            storeBaseUrl();
    });
    connect(m_baseUrl, &QLineEdit::returnPressed, this, [this] { Preferences::setOpenAIBaseURL(m_baseUrl->text()); });
    m_baseUrlRow = new Form::Row(m_baseUrl);
    m_section->addRow(m_baseUrlRow);
    m_baseUrlRow->caption()->show();

    auto *keyBox = new QWidget;
    auto *keyLayout = new QVBoxLayout(keyBox);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(4);
    m_key = new QLineEdit;
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setFixedWidth(fieldWidth - 8);
    m_keyFrame = new Form::HighlightFrame(m_key);
    keyLayout->addWidget(m_keyFrame, 0, Qt::AlignRight);
    // The row sits 4 points in from the frame, under the field.
    m_checkRow = new QWidget;
    auto *checkLayout = new QHBoxLayout(m_checkRow);
    checkLayout->setContentsMargins(4, 0, 4, 0);
    checkLayout->setSpacing(6);
    m_spinner = new Form::Spinner;
    m_spinner->setFixedSize(10, 10);
    m_checkDot = new Form::Dot(8);
    m_checkText = new Form::Caption;
    // The symbol stands beside the first line of the text.
    auto *symbols = new QVBoxLayout;
    symbols->setContentsMargins(0, 3, 0, 0);
    symbols->setSpacing(0);
    symbols->addWidget(m_spinner, 0, Qt::AlignHCenter);
    symbols->addWidget(m_checkDot, 0, Qt::AlignHCenter);
    symbols->addStretch(1);
    checkLayout->addLayout(symbols);
    checkLayout->addWidget(m_checkText, 1);
    m_checkRow->setFixedWidth(fieldWidth);
    keyLayout->addWidget(m_checkRow, 0, Qt::AlignRight);
    m_noKeyRow = new QWidget;
    auto *noKeyLayout = new QHBoxLayout(m_noKeyRow);
    noKeyLayout->setContentsMargins(4, 0, 4, 0);
    noKeyLayout->setSpacing(4);
    m_noKeyText = new Form::Caption;
    m_noKeyText->setWordWrap(false);
    m_keyLink = new QLabel;
    m_keyLink->setFont(Look::font(Look::TextStyle::Caption));
    m_keyLink->setOpenExternalLinks(true);
    m_keyLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    noKeyLayout->addWidget(m_noKeyText);
    noKeyLayout->addWidget(m_keyLink);
    noKeyLayout->addStretch(1);
    m_noKeyRow->setFixedWidth(fieldWidth);
    keyLayout->addWidget(m_noKeyRow, 0, Qt::AlignRight);
    // A model server already running on this machine needs no account: offered in one click.
    m_localButton = new QToolButton;
    m_localButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_localButton->setVisible(false);
    connect(m_localButton, &QToolButton::clicked, this, &AiPage::useOfferedLocalServer);
    keyLayout->addWidget(m_localButton, 0, Qt::AlignRight);
    // Typing, pasting and assistive technology all change the text; the page's own
    // changes are told apart by m_settingText.
    connect(m_key, &QLineEdit::textChanged, this, [this] {
        if (!m_settingText)
            onKeyEdited();
    });
    connect(m_key, &QLineEdit::returnPressed, this, [this] {
        // m_storedKey changes only after the keyring has answered, so a timer left running could
        // fire in between and start a second write of the same key.
        m_saveTimer.stop();
        saveKey();
    });
    m_keyRow = new Form::Row(keyBox);
    m_section->addRow(m_keyRow);

    auto *modelBox = new QWidget;
    auto *modelLayout = new QHBoxLayout(modelBox);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(2);
    m_modelPicker = new QComboBox;
    m_modelPicker->setMinimumWidth(180);
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        // Takes the model id from the item data, since the visible label may carry the
        // "recommended" wording.
        onModelChosen(m_modelPicker->itemData(index).toString());
    });
    m_modelField = new QLineEdit;
    m_modelField->setFixedWidth(fieldWidth - 30);
    connect(m_modelField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_settingText)
            Preferences::setModel(text, m_provider);
    });
    m_modelMenu = new QToolButton;
    m_modelMenu->setArrowType(Qt::DownArrow);
    m_modelMenu->setAutoRaise(true);
    m_modelMenu->setPopupMode(QToolButton::InstantPopup);
    // QToolButton does not take ownership of its menu; the parent given here does.
    m_modelMenu->setMenu(new QMenu(m_modelMenu));
    // The button's own arrow says it opens a menu; the style's menu indicator would be a
    // second one beside it.
    m_modelMenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    modelLayout->addWidget(m_modelPicker);
    modelLayout->addWidget(m_modelField);
    modelLayout->addWidget(m_modelMenu);
    m_modelRow = new Form::Row(modelBox);
    m_section->addRow(m_modelRow);

    // What goes out on its own, said where a new user starts, with the two switches.
    auto *sentBox = new QWidget;
    auto *sentLayout = new QHBoxLayout(sentBox);
    sentLayout->setContentsMargins(0, 0, 0, 0);
    sentLayout->setSpacing(6);
    m_statsSwitch = new Form::Switch;
    // Both switches are set before their toggled signals are connected, so showing the stored
    // values neither writes them back nor emits sentSwitchesChanged.
    m_statsSwitch->setChecked(Preferences::anonymousStats());
    m_statsLabel = new Form::Caption;
    m_statsLabel->setWordWrap(false);
    m_updatesSwitch = new Form::Switch;
    m_updatesSwitch->setChecked(Preferences::automaticUpdateChecks());
    m_updatesLabel = new Form::Caption;
    m_updatesLabel->setWordWrap(false);
    sentLayout->addWidget(m_statsSwitch);
    sentLayout->addWidget(m_statsLabel);
    sentLayout->addSpacing(10);
    sentLayout->addWidget(m_updatesSwitch);
    sentLayout->addWidget(m_updatesLabel);
    sentLayout->addStretch(1);
    m_sentRow = Form::Row::stacked(sentBox);
    m_sentRow->label()->setWordWrap(true);
    addSection()->addRow(m_sentRow);
    connect(m_statsSwitch, &QCheckBox::toggled, this, [this](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::anonymousStats, on);
        Q_EMIT sentSwitchesChanged();
    });
    connect(m_updatesSwitch, &QCheckBox::toggled, this, [this](bool on) {
        SettingsStore::standard().setBoolean(Preferences::Keys::automaticUpdateChecks, on);
        Q_EMIT sentSwitchesChanged();
    });
    finish();

    fillModels();
    retranslate();
}

void AiPage::changeEvent(QEvent *event)
{
    Form::Page::changeEvent(event);
    // The colours set in refresh are fixed values taken from the palette, one of them inside the
    // link's HTML, so they must be worked out again for a new palette.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void AiPage::start()
{
    // The task is not awaited: a QCoro coroutine starts at once and goes on after its Task object
    // is dropped.
    loadKey();
}

// The check result outranks the stored key: a refused key gives true although one is stored, and
// an Unverified check gives true even for a local address. Only in the Idle, Checking and Works
// states does it depend on whether a key is stored or the address is local.
bool AiPage::needsKey() const
{
    switch (m_keyCheck.state) {
    case KeyCheck::State::Rejected:
    case KeyCheck::State::Unverified:
    case KeyCheck::State::Keyring: return true;
    case KeyCheck::State::WaitingForKeyring: return false; // not known until the keyring answers
    case KeyCheck::State::Idle:
    case KeyCheck::State::Checking:
    case KeyCheck::State::Works: break;
    }
    return m_storedKey.isEmpty() && !usesLocalServer();
}

void AiPage::syncSentSwitches()
{
    // Without the blockers setChecked would emit toggled, which writes the settings again and
    // emits sentSwitchesChanged.
    const QSignalBlocker stats(m_statsSwitch);
    const QSignalBlocker updates(m_updatesSwitch);
    m_statsSwitch->setChecked(Preferences::anonymousStats());
    m_updatesSwitch->setChecked(Preferences::automaticUpdateChecks());
}

QString AiPage::sentLine() const
{
    return m_sentRow->label()->text();
}

QString AiPage::baseUrlRowCaption() const
{
    return m_baseUrlRow->caption()->text();
}

bool AiPage::usesLocalServer() const
{
    if (m_provider != Provider::OpenAICompatible)
        return false;
    // Judges the stored address, not the text field; one that cannot be parsed counts as not
    // local.
    const auto url = AIClient::parseBaseURL(Preferences::openAIBaseURL());
    return url && AIClient::isLocalAddress(*url);
}

QList<AiPage::LocalServer> AiPage::usualLocalServers()
{
    return {{QStringLiteral("Ollama"), 11434}, {QStringLiteral("llama.cpp"), 8080}, {QStringLiteral("LM Studio"), 1234}};
}

// Tries the servers one after another and stops at the first that answers: with the usual list
// port 11434, then 8080, then 1234. A failed probe just moves on, and an answer with an empty
// model list still counts.
QCoro::Task<void> AiPage::lookForLocalServer()
{
    QPointer<AiPage> self(this);
    for (const LocalServer &server : m_localServers) {
        AIClient probe;
        probe.provider = Provider::OpenAICompatible;
        probe.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port));
        const AIResult<QStringList> models = co_await probe.models();
        // The loop runs over a member of the page, so this test must come before the next step of
        // the loop as well as before any other member is used.
        if (!self)
            co_return;
        if (models.ok()) {
            m_offeredLocal = server;
            m_localModels = models.value();
            refresh();
            co_return;
        }
    }
}

void AiPage::useOfferedLocalServer()
{
    if (!m_offeredLocal)
        return;
    const QString address = QStringLiteral("http://localhost:%1/v1").arg(m_offeredLocal->port);
    const QStringList models = m_localModels;
    // Withdraws the offer first, so a second click returns at the top.
    m_offeredLocal.reset();
    // The address must be stored before the key is loaded, because the keyring account depends on
    // it.
    Preferences::setOpenAIBaseURL(address);
    // The server's first model is taken when coming from another provider or when no model is set.
    // A model already in use with OpenAICompatible is kept.
    if (!models.isEmpty() && (m_provider != Provider::OpenAICompatible || Preferences::model(Provider::OpenAICompatible).isEmpty()))
        Preferences::setModel(models.first(), Provider::OpenAICompatible);
    // Goes through setText so that the field's handler does not store the address again and start
    // the reload timer.
    setText(m_baseUrl, address);
    if (m_provider != Provider::OpenAICompatible) {
        switchProvider(Provider::OpenAICompatible);
        Q_EMIT providerSwitched();
    } else {
        setText(m_modelField, Preferences::model(Provider::OpenAICompatible));
        // Without a provider switch the key is reloaded here directly: the pending reload is
        // cancelled, a running check is dropped and the key for the new address is read.
        m_reloadTimer.stop();
        ++m_checkGeneration;
        setKeyCheck(KeyCheck::idle());
        loadKey();
    }
    refresh();
}

// The order of the tests matters: a local server without a key gets no frame, any other empty key
// the highlight colour, and red is left for a stored key that has a problem. So a keyring error
// with no key read shows the highlight colour, not red.
QColor AiPage::keyHighlight() const
{
    if (m_storedKey.isEmpty() && usesLocalServer())
        return {};
    if (m_storedKey.isEmpty())
        return palette().color(QPalette::Highlight);
    if (needsKey())
        return Form::red(palette());
    return {};
}

void AiPage::retranslate()
{
    pageTitle()->setText(SettingsTexts::aiPage());
    m_providerRow->label()->setText(SettingsTexts::provider());
    for (int i = 0; i < m_providerPicker->count(); ++i) {
        if (auto p = Providers::fromRawValue(m_providerPicker->itemData(i).toString()))
            m_providerPicker->setItemText(i, Providers::label(*p));
    }
    m_providerPicker->setAccessibleName(SettingsTexts::provider());
    m_baseUrlRow->label()->setText(SettingsTexts::apiAddress());
    m_baseUrl->setAccessibleName(SettingsTexts::apiAddress());
    m_baseUrlRow->caption()->setText(SettingsTexts::localAddressCaption());
    m_keyRow->label()->setText(SettingsTexts::apiKey());
    m_key->setPlaceholderText(SettingsTexts::apiKeyPlaceholder());
    m_key->setAccessibleName(SettingsTexts::apiKey());
    m_noKeyText->setText(SettingsTexts::noKeyYet());
    m_modelRow->label()->setText(SettingsTexts::model());
    m_modelPicker->setAccessibleName(SettingsTexts::model());
    m_modelField->setPlaceholderText(SettingsTexts::modelPlaceholder());
    m_modelField->setAccessibleName(SettingsTexts::model());
    m_modelMenu->setToolTip(SettingsTexts::chooseModel());
    m_modelMenu->setAccessibleName(SettingsTexts::chooseModel());
    m_sentRow->label()->setText(SettingsTexts::whatIsSent());
    m_statsLabel->setText(SettingsTexts::dailyCount());
    m_statsSwitch->setAccessibleName(SettingsTexts::dailyCount());
    m_updatesLabel->setText(SettingsTexts::updateCheck());
    m_updatesSwitch->setAccessibleName(SettingsTexts::updateCheck());
    // The "recommended" label is translated text, so the picker's entries are rebuilt; refresh
    // then renews the link, the check message and the footer.
    fillModels();
    refresh();
}

void AiPage::fillModels()
{
    const QStringList allowed = Providers::allowedModels(m_provider);
    const QString current = Preferences::model(m_provider);
    m_modelPicker->clear();
    for (int i = 0; i < allowed.size(); ++i) {
        // The first model is marked only when there is a choice: of two models the first gets the
        // label, a single one is shown plainly.
        const QString label = (i == 0 && allowed.size() >= 2) ? SettingsTexts::recommended(allowed.at(i)) : allowed.at(i);
        m_modelPicker->addItem(label, allowed.at(i));
    }
    // findData gives -1 for a stored model that is not in the list; the first entry is then shown,
    // but the preference is left as it is.
    m_modelPicker->setCurrentIndex(std::max(0, m_modelPicker->findData(current)));
    // QLineEdit::setText moves the cursor to the end, so a field that already shows the model is
    // left alone while the user may be typing in it.
    if (m_provider == Provider::OpenAICompatible && m_modelField->text() != current)
        setText(m_modelField, current);
    QMenu *menu = m_modelMenu->menu();
    menu->clear();
    for (const QString &id : m_models) {
        // The id is captured by value because m_models can be replaced while the action exists.
        menu->addAction(id, this, [this, id] { onModelChosen(id); });
    }
}

void AiPage::onModelChosen(const QString &model)
{
    Preferences::setModel(model, m_provider);
    if (m_provider == Provider::OpenAICompatible)
        setText(m_modelField, Preferences::model(m_provider));
}

// Derives the whole display from the current state and can be called repeatedly. It must run after
// a change to the provider, stored key, check, model list or local offer, and it emits
// needsKeyChanged only when the answer flips.
void AiPage::refresh()
{
    const bool openAI = m_provider == Provider::OpenAICompatible;
    m_baseUrlRow->setVisible(openAI);
    m_modelPicker->setVisible(!openAI);
    m_modelField->setVisible(openAI);
    m_modelMenu->setVisible(openAI && !m_models.isEmpty());

    const KeyCheck::State state = m_keyCheck.state;
    m_checkRow->setVisible(state != KeyCheck::State::Idle);
    const bool busy = state == KeyCheck::State::Checking || state == KeyCheck::State::WaitingForKeyring;
    m_spinner->setVisible(busy);
    m_checkDot->setVisible(!busy);
    const QColor colour = state == KeyCheck::State::Works ? Form::green(palette()) : Form::red(palette());
    m_checkDot->setColour(colour);
    // A running check has no verdict yet, so its text gets an invalid colour instead of the red
    // used for every state other than Works.
    m_checkText->setColour(state == KeyCheck::State::Checking ? QColor() : colour);
    m_checkText->setText(m_keyCheck.message());
    m_checkText->setAccessibleName(m_keyCheck.message());

    // Stays empty for OpenAICompatible, which keeps the "no key yet" row hidden for that provider.
    QString url;
    if (m_provider == Provider::DeepSeek)
        url = QString::fromUtf8(BuildConfig::deepSeekKeysUrl);
    else if (m_provider == Provider::Gemini)
        url = QString::fromUtf8(BuildConfig::geminiKeysUrl);
    const QString link = SettingsTexts::keyLink(m_provider);
    // The three-argument arg() replaces all places in one pass, so a percent sign in the address
    // is not taken for a placeholder.
    m_keyLink->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                           .arg(url.toHtmlEscaped(), palette().color(QPalette::Highlight).name(), link.toHtmlEscaped()));
    m_keyLink->setAccessibleName(link);
    m_noKeyRow->setVisible(m_storedKey.isEmpty() && !url.isEmpty() && state == KeyCheck::State::Idle);
    // While the key is loading an empty m_storedKey does not yet mean that there is none, so the
    // offer waits.
    const bool offerLocal = m_offeredLocal && m_storedKey.isEmpty() && !usesLocalServer() && !m_loadingKey;
    if (offerLocal)
        m_localButton->setText(SettingsTexts::useLocalServer(m_offeredLocal->name, m_offeredLocal->port));
    m_localButton->setVisible(offerLocal);

    m_keyFrame->setColour(keyHighlight());
    m_section->footer()->setText(SettingsTexts::aiFooter(m_provider));
    m_section->footer()->show();

    const bool needs = needsKey();
    if (needs != m_needsKey) {
        m_needsKey = needs;
        Q_EMIT needsKeyChanged();
    }
}

// Raising both generations makes key and model requests under way drop their results. A superseded
// loadKey returns without clearing m_loadingKey, so that is done here. The check is assigned
// directly, which moves no focus and emits no keyCheckChanged.
void AiPage::showForPicture(const QString &storedKey, KeyCheck check)
{
    ++m_keyGeneration;
    ++m_checkGeneration;
    m_loadingKey = false;
    m_saveTimer.stop();
    m_reloadTimer.stop();
    setText(m_key, storedKey);
    m_storedKey = storedKey;
    m_keyCheck = check;
    refresh();
}

// An unchanged check does nothing, so focus is not moved again. Otherwise the widgets are updated
// before the signal goes out: success clears the focus, a problem puts it in the key field, and
// the idle and busy states leave it.
void AiPage::setKeyCheck(KeyCheck check)
{
    if (check == m_keyCheck)
        return;
    m_keyCheck = check;
    refresh();
    switch (check.state) {
    case KeyCheck::State::Works: releaseFocus(); break;
    case KeyCheck::State::Rejected:
    case KeyCheck::State::Unverified:
    case KeyCheck::State::Keyring: focusKeyField(); break;
    case KeyCheck::State::Idle:
    case KeyCheck::State::Checking:
    case KeyCheck::State::WaitingForKeyring: break;
    }
    Q_EMIT keyCheckChanged();
}

void AiPage::setStoredKey(const QString &key)
{
    m_storedKey = key;
    refresh();
}

// Clears everything that belonged to the old provider before the new key is read. The pending save
// is stopped because its text would otherwise be saved under the new provider's account.
void AiPage::switchProvider(Provider provider)
{
    Preferences::setProvider(provider);
    m_provider = provider;
    m_providerPicker->setCurrentIndex(m_providerPicker->findData(Providers::rawValue(provider)));
    m_saveTimer.stop();
    ++m_checkGeneration;
    m_models.clear();
    setText(m_key, QString());
    m_storedKey.clear();
    // Assigned directly so that the display is refreshed and the signal sent only once the models
    // are refilled, and sent even if the check was already idle.
    m_keyCheck = KeyCheck::idle();
    fillModels();
    refresh();
    Q_EMIT keyCheckChanged();
    loadKey();
}

// Reads the key for the current provider and address, then either starts a check or shows the
// keyring's error. Text typed during the read takes precedence over the stored key.
QCoro::Task<void> AiPage::loadKey()
{
    const quint64 generation = ++m_keyGeneration;
    const Provider provider = m_provider;
    m_loadingKey = true;
    m_editedWhileLoading = false;
    QPointer<AiPage> self(this);
    // Remembered so that the reload timer's handler can tell whether an address edit led to
    // another account.
    m_keyAccount = Preferences::keyAccount(provider);
    const SecretStatus status = co_await Keychain::lookup(m_keyAccount);
    // A superseded call leaves m_loadingKey alone, since the flag now belongs to whatever replaced
    // it.
    if (!self || generation != m_keyGeneration)
        co_return;
    m_loadingKey = false;
    const QString key = status.ok() ? status.secret : QString();
    if (!m_editedWhileLoading)
        setText(m_key, key);
    setStoredKey(key);
    // The search runs at most once per page. After a keyring error it is skipped, because a key
    // may exist that could not be read.
    if (key.isEmpty() && !usesLocalServer() && !m_lookedForLocal && !keyringFailed(status)) {
        m_lookedForLocal = true;
        lookForLocalServer();
    }
    if (keyringFailed(status))
        setKeyCheck(KeyCheck::keyring(keyringReason(status)));
    if (m_key->text().isEmpty())
        focusKeyField();
    Q_EMIT keyLoaded();
    // Edits made during the read were only noted; now that the stored key is known they can be
    // compared with it and saved.
    if (m_editedWhileLoading)
        onKeyEdited();
    else if (!keyringFailed(status))
        scheduleReload();
}

void AiPage::onKeyEdited()
{
    // Until the stored key is known there is nothing to compare the text with; loadKey calls this
    // method again afterwards.
    if (m_loadingKey) {
        m_editedWhileLoading = true;
        return;
    }
    // The check under way is about a key that is being replaced.
    if (m_keyCheck.state == KeyCheck::State::Checking) {
        ++m_checkGeneration;
        setKeyCheck(KeyCheck::idle());
    }
    // With "abc" stored, typing "abcd" starts the timer, and deleting the "d" in time stops it
    // without a keyring write. If that edit had dropped a running check to idle, the check is
    // started again.
    if (trimmedKey(m_key->text()) != m_storedKey) {
        m_saveTimer.start();
    } else {
        m_saveTimer.stop();
        if (m_keyCheck.state == KeyCheck::State::Idle && !m_storedKey.isEmpty())
            loadModels();
    }
}

// Does nothing for unchanged text, so Return on a stored key starts no new check. An emptied field
// differs from a stored key and is passed on as an empty string.
void AiPage::saveKey()
{
    if (m_loadingKey)
        return;
    const QString key = trimmedKey(m_key->text());
    if (key == m_storedKey)
        return;
    saveKeyTask(key);
}

// The key is taken by value because a coroutine's reference parameter could dangle after the first
// wait. The account is also fixed up front, so the write and the read go to the same one even if
// the provider changes meanwhile.
QCoro::Task<void> AiPage::saveKeyTask(QString key)
{
    const quint64 generation = ++m_keyGeneration;
    const QString account = Preferences::keyAccount(m_provider);
    m_keyAccount = account;
    ++m_checkGeneration; // no older check may land while the key changes
    QPointer<AiPage> self(this);
    const SecretStatus written = co_await Keychain::replace(key, account);
    if (!self)
        co_return;
    // Reads the key back so that m_storedKey holds what the keyring returns, not what was typed.
    const SecretStatus read = co_await Keychain::lookup(account);
    if (!self || generation != m_keyGeneration)
        co_return;
    setStoredKey(read.ok() ? read.secret : QString());
    if (keyringFailed(written) || keyringFailed(read)) {
        ++m_checkGeneration;
        // When both steps failed, the write's failure is the one reported.
        setKeyCheck(KeyCheck::keyring(keyringReason(keyringFailed(written) ? written : read)));
        co_return;
    }
    loadModels();
}

void AiPage::scheduleReload()
{
    if (m_provider == Provider::OpenAICompatible) {
        // Drops a check of the old address at once, not only when the delay ends. The other
        // providers have no address field here and are checked without delay.
        ++m_checkGeneration;
        m_reloadTimer.start();
    } else {
        m_reloadTimer.stop();
        loadModels();
    }
}

// Checks the stored settings by asking the service for its models. Each call takes a new
// generation number, so of several overlapping checks only the latest may change the page.
QCoro::Task<void> AiPage::loadModels()
{
    m_reloadTimer.stop(); // this check covers the pending one
    const quint64 generation = ++m_checkGeneration;
    const Provider provider = m_provider;
    QPointer<AiPage> self(this);
    const AIResult<AIClient> client = co_await Preferences::clientTask();
    if (!self || generation != m_checkGeneration)
        co_return;
    if (!client.ok()) {
        setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::InvalidAddress));
        co_return;
    }
    // A missing key is not an error: no request is sent and the row goes back to idle.
    if (client.value().apiKey.isEmpty() && client.value().needsKey()) {
        setKeyCheck(KeyCheck::idle());
        co_return;
    }
    setKeyCheck(KeyCheck::checking());
    const AIResult<QStringList> models = co_await client.value().models();
    if (!self)
        co_return;
    // Counted before the generation test, so that dropped answers are included.
    ++m_answeredChecks;
    if (generation != m_checkGeneration)
        co_return;
    if (models.ok()) {
        // A fixed-model provider or an empty list still counts as a working key; m_models is then
        // left as it was.
        if (provider == Provider::OpenAICompatible && !models.value().isEmpty()) {
            m_models = models.value();
            fillModels();
        }
        setKeyCheck(KeyCheck::works());
        // setKeyCheck returns early when the check is unchanged, so this makes sure the model menu
        // button follows the new list.
        refresh();
        co_return;
    }
    // Tested before the general HTTP branch so that a redirect keeps its own reason, with its code
    // and body.
    if (const RewriteError *e = models.rewriteError(); e && e->kind() == RewriteError::Kind::Redirected) {
        setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::Redirected, e->code(), e->body()));
        co_return;
    }
    if (const auto *t = std::get_if<TransportError>(&models.error()); t && t->isCertificate()) {
        setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::Certificate, 0, t->certificateProblem.isEmpty() ? t->detail : t->certificateProblem));
        co_return;
    }
    if (const RewriteError *e = models.rewriteError(); e && e->isHttp() && e->code() > 0) {
        // The text is tested before the code, since a 400 with this body would otherwise be shown
        // as a rejected key. Without it 401 means rejected, while 429 is reported as HttpStatus
        // with its number.
        if (e->body().toLower().contains(QLatin1String("location is not supported")))
            setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::Region));
        else if (e->code() == 400 || e->code() == 401 || e->code() == 403)
            setKeyCheck(KeyCheck::rejected());
        else
            setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::HttpStatus, e->code()));
        co_return;
    }
    setKeyCheck(KeyCheck::unverified(KeyCheck::Reason::Unreachable));
}

// textChanged is emitted inside QLineEdit::setText, so the flag is set exactly while the handlers
// run and they ignore the page's own change.
void AiPage::setText(QLineEdit *field, const QString &text)
{
    m_settingText = true;
    field->setText(text);
    m_settingText = false;
}

void AiPage::focusKeyField()
{
    QPointer<QLineEdit> field(m_key);
    // Runs once control is back in the event loop; by then the field may be gone or hidden, so
    // both are tested.
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) {
            field->activateWindow();
            field->setFocus(Qt::OtherFocusReason);
        }
    });
}

void AiPage::releaseFocus()
{
    QPointer<AiPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Clears the focus of whichever widget in the window has it, not just the key field.
        if (QWidget *focused = self->window()->focusWidget())
            focused->clearFocus();
    });
}

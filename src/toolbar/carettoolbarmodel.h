#pragma once

#include <QObject>
#include <QString>

#include <functional>

/// The caret toolbar's state, observed by its view: every change of `language`,
/// `reading` or `translateHint` emits its signal and `changed()`.
class CaretToolbarModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool reading READ reading WRITE setReading NOTIFY readingChanged)
    Q_PROPERTY(QString translateHint READ translateHint WRITE setTranslateHint NOTIFY translateHintChanged)

public:
    explicit CaretToolbarModel(QObject *parent = nullptr) : QObject(parent) {}

    /// Code of the target language, shown on the language button.
    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    /// The bar belongs to read-only text: its button starts a read run.
    bool reading() const { return m_reading; }
    void setReading(bool reading);
    /// The Translate shortcut as displayed, for the tool tip.
    QString translateHint() const { return m_translateHint; }
    void setTranslateHint(const QString &hint);

    std::function<void()> onTranslate = [] {};
    std::function<void()> onChooseLanguage = [] {};

Q_SIGNALS:
    void languageChanged();
    void readingChanged();
    void translateHintChanged();
    void changed();

private:
    QString m_language = QStringLiteral("EN");
    bool m_reading = false;
    QString m_translateHint;
};

/// The bar's texts in the interface language at the time of the call.
namespace ToolbarTexts {
QString runTitle(bool reading);
/// The title, a space, the language code, two spaces, the shortcut text.
QString runToolTip(bool reading, const QString &language, const QString &translateHint);
QString languageToolTip(bool reading);
} // namespace ToolbarTexts

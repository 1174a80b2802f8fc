#pragma once

#include "settings/shortcut.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

/// GNOME's custom key bindings (org.gnome.settings-daemon.plugins.media-keys): a list of
/// paths, each a relocatable entry with a name, a command and an accelerator.
namespace GnomeKeys {

inline constexpr char16_t mediaKeysSchema[] = u"org.gnome.settings-daemon.plugins.media-keys";
inline constexpr char16_t entrySchema[] = u"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr char16_t listKey[] = u"custom-keybindings";

/// Our entry of `action`: ".../custom-keybindings/tavrin-translate/".
QString entryPath(ShortcutAction action);

struct Entry {
    QString name;
    QString command;
    QString binding;
    friend bool operator==(const Entry &, const Entry &) = default;
};

/// A value read, or why not.
template <typename T>
struct Read {
    std::optional<T> value;
    QString error;
};

/// Where the bindings live. Every call is one round trip; errors are one readable line.
class Store
{
public:
    virtual ~Store() = default;
    virtual Read<QStringList> paths() = 0;
    /// Empty on success, else the error.
    virtual QString setPaths(const QStringList &paths) = 0;
    virtual Read<Entry> entry(const QString &path) = 0;
    virtual QString setEntry(const QString &path, const Entry &entry) = 0;
    /// Returns the entry's keys to their defaults (GSettings then forgets them).
    virtual QString resetEntry(const QString &path) = 0;
};

/// The `gsettings` command: each call a process of its own, arguments as a list, every
/// answer parsed and checked before use.
class GsettingsCommand final : public Store
{
public:
    explicit GsettingsCommand(QString program = QStringLiteral("gsettings"));
    Read<QStringList> paths() override;
    QString setPaths(const QStringList &paths) override;
    Read<Entry> entry(const QString &path) override;
    QString setEntry(const QString &path, const Entry &entry) override;
    QString resetEntry(const QString &path) override;

private:
    Read<QString> run(const QStringList &arguments);
    QString m_program;
};

/// What our entries bind now, per action: absent when the action's path is not listed;
/// the accelerator as stored otherwise (empty when switched off in GNOME Settings).
struct State {
    QString error;
    QMap<ShortcutAction, QString> bound;
};

/// Reads our entries back.
State read(Store &store);
/// Writes both entries with `shortcuts` (missing actions take their defaults) and
/// appends the paths not listed yet; every other binding is kept as it was. `names` are
/// the entries' names as GNOME Settings lists them. Empty on success, else the error.
QString add(Store &store, const QMap<ShortcutAction, Shortcut> &shortcuts, const QMap<ShortcutAction, QString> &names);
/// Takes our paths out of the list (the rest kept, in order) and forgets our entries.
QString remove(Store &store);

/// GVariant text: a string ('…' or "…") and an array of strings ("[…]", "@as []").
std::optional<QString> parseString(const QString &text);
std::optional<QStringList> parseStringArray(const QString &text);
QString formatString(const QString &value);
QString formatStringArray(const QStringList &values);

} // namespace GnomeKeys

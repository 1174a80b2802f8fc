#pragma once

#include "settingshooks.h"

/**
 * The login item as an XDG autostart entry: `$XDG_CONFIG_HOME/autostart/<application
 * id>.desktop` that starts this program. Enabled while the file exists and is not hidden;
 * turning it off removes the file.
 */
class AutostartEntry final : public LoginItemSwitch
{
public:
    /// `program`: the executable the entry starts (absolute path).
    explicit AutostartEntry(QString program);

    bool isEnabled() const override;
    void set(bool enabled) override;

    static QString path();
    /// The entry's text.
    QString contents() const;
    /// `program` as one Exec argument of a desktop entry (quoted when needed).
    static QString execArgument(const QString &program);

private:
    QString m_program;
};

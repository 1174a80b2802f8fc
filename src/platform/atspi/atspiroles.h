#pragma once

#include <QString>

namespace platform::x11 {

/// What the accessibility vocabulary says about an AT-SPI object.
struct AXRoles {
    QString role;    ///< "AXTextField", "AXTextArea", ... or "AX" + the AT-SPI role in camel case
    QString subrole; ///< "AXSecureTextField", "AXSearchField" or empty
    friend bool operator==(const AXRoles &, const AXRoles &) = default;
};

/// The AT-SPI facts the mapping looks at.
struct AtspiFacts {
    int role = 0;           ///< an AtspiRole
    bool editable = false;  ///< ATSPI_STATE_EDITABLE
    bool multiLine = false; ///< ATSPI_STATE_MULTI_LINE
    bool search = false;    ///< object attribute "text-input-type" = "search" (web engines)
};

/// The one mapping from AT-SPI roles and states to AX roles and subroles.
AXRoles axRoles(const AtspiFacts &facts);

/// Whether an object with these facts is a password field, whose text is never read.
bool isSecure(const AtspiFacts &facts);

/// Whether text pasted into the object takes the place of its selection: an editable
/// object, but never a terminal, whose keys (a paste too) go to the program running in
/// it, whatever states its toolkit sets.
bool editsInPlace(const AtspiFacts &facts);

/// UTF-16 code units <-> code points (AT-SPI counts characters as code points).
qsizetype utf16Offset(const QString &text, qsizetype codePoints);
qsizetype codePointOffset(const QString &text, qsizetype utf16Units);
qsizetype codePointCount(const QString &text);

} // namespace platform::x11

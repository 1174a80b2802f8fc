#pragma once

#include "core/languages.h"

#include <QString>

/// The card's texts, each built in the interface language at the time of the call.
namespace CardTexts {

QString title(const RewriteMode &mode);
/// The language menu's label: the language's name in the interface language.
QString languageLabel(const TranslateLanguage &language);
/// A language menu item: code, " · ", name in the interface language.
QString languageItem(const TranslateLanguage &language);
QString pinToolTip(bool pinned);
QString closeToolTip();
QString working();
QString originalCaption();
QString copyOriginal();
QString copyResultToolTip();
QString regenerate();
QString copyTranslation();
QString replace();
QString tryAgain();
/// The return symbol shown after the default action's title.
QString returnSymbol();

} // namespace CardTexts

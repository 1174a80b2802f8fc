#pragma once

#include <QIcon>
#include <QPalette>

enum class SettingsPage;

/// The sidebar's symbols (sparkles, text cursor, keyboard, lock shield, gear), drawn in
/// the palette's text colour.
namespace SidebarIcons {
QIcon icon(SettingsPage page, const QPalette &palette);
}

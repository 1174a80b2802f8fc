#pragma once

#include <QString>

#include <functional>

namespace platform {
class Workspace;
}

/// The identifier of the application `workspace` has in front, asked afresh on each
/// call; empty when none is known. What the application hands the diagnostic log
/// (CaretLog::setFrontmostApplication), so the log itself knows no workspace.
std::function<QString()> frontmostApplicationName(const platform::Workspace &workspace);

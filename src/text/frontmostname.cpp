/*
 * Returns a lookup that holds the workspace by reference, so the workspace must outlive it.
 */
#include "frontmostname.h"

#include "platform/workspace.h"

std::function<QString()> frontmostApplicationName(const platform::Workspace &workspace)
{
    return [&workspace] {
        const auto front = workspace.frontmostApplication();
        return front ? front->identifier : QString();
    };
}

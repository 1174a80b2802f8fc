// tavrin-clipboard: keeps serving a clipboard that Tavrin owned after Tavrin has exited.
#include "platform/x11/x11clipboardkeeper.h"

int main()
{
    return platform::x11::ClipboardKeeper::run();
}

#pragma once
// Leaving the diary for the user's mail program and web browser. Both hand one address to the
// desktop's opener as a single argument; no shell ever sees the settings' text.

#include <QString>
#include <functional>

namespace platform {

// Opens "mailto:" + address in the user's mail program, with no subject or body. Only a plain
// address (local@domain) is opened: anything that could add parameters to the link (?, &, %,
// /, spaces, control characters …) is refused and logged. Returns whether the opener started.
bool open_mail(const QString& address);

// True when `address` is a plain mail address open_mail accepts.
bool is_plain_mail_address(const QString& address);

// Opens an http or https address in the user's browser. Anything else is refused (and logged):
// the address comes from a settings file that anyone with the folder can edit.
bool open_home_page(const QString& address);

// Tests: called with every link just before it is handed to the opener, so a test knows at once
// that nothing was opened instead of waiting for a process that may never come. An empty function
// removes it.
using OpenerWatcher = std::function<void(const QString& link)>;
void set_opener_watcher(OpenerWatcher watcher);

} // namespace platform

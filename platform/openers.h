#pragma once
// Leaving the diary for the user's mail program and web browser. Both hand one address to the
// desktop's opener as a single argument; no shell ever sees the settings' text.

#include <QString>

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

} // namespace platform

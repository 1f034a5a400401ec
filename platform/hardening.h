#pragma once
// Keeping the diary's key and the typed passwords out of places other users can reach.

#include <QString>

class QLineEdit;

namespace platform {

// No core dumps and no ptrace by other processes of the same user: a dump would carry the
// database key. Call once at start-up, before the settings are read. Returns false (and logs)
// when either could not be set.
bool harden_process();

// Logs a warning when `path` (the store, the settings file) may be read by its group or by others.
// Returns true when it is owner-only or does not exist.
bool warn_if_readable_by_others(const QString& path);

// Takes the group's and others' permissions off `path` when it is a regular file or a folder
// of ours (never through a symbolic link): the store, its log and shared memory, the settings,
// the snapshot folder (and the files in it, when `with_files`). Returns the paths it changed;
// logs what it could not change.
QStringList make_owner_only(const QString& path, bool with_files = false);

// Overwrites the characters a text box holds in its own buffer, then empties it (which also ends
// its undo history): for a password box, before it goes or is emptied. Copies taken from it
// with text() are their holders' to wipe.
void wipe_box(QLineEdit* box);
// The overwriting alone: the box keeps as many characters, each 0.
void overwrite_box(QLineEdit* box);

// Overwrites a string's characters before it is let go (a typed journal password, once it has been
// verified or digested); `text` is empty afterwards.
void wipe(QString& text);

} // namespace platform

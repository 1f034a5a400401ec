#pragma once
// The help viewer: shows a compiled help file (.chm) with its contents tree beside the topic,
// following links and showing pictures from inside the file.

#include "help_contents.h" // the contents reader, for the viewer's callers

#include <QString>

class QWidget;

namespace platform {

class WindowRegistry;

// Opens the help file in the viewer, owned by `owner`: it stays above the owner and closes with
// it. There is one viewer at a time, kept in `windows`; asking again raises the one that is open.
// A file that is missing or cannot be read is reported inside the viewer itself.
void show_help(WindowRegistry& windows, QWidget* owner, const QString& chm_path);

// The viewer that is open, or nullptr.
QWidget* help_viewer(const WindowRegistry& windows);

} // namespace platform

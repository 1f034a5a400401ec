#pragma once
// The help viewer: shows a compiled help file (.chm) with its contents tree beside the topic,
// following links and showing pictures from inside the file.

#include <QString>
#include <vector>

class QWidget;

namespace platform {

// Opens the help file in the viewer, owned by `owner`: it stays above the owner and closes with
// it. There is one viewer at a time; asking again raises the one that is open. A file that is
// missing or cannot be read is reported inside the viewer itself.
void show_help(QWidget* owner, const QString& chm_path);

// The viewer that is open, or nullptr.
QWidget* help_viewer();

// One line of a help file's contents, with the lines nested under it.
struct HelpContentsEntry {
    QString name;
    QString local; // the topic inside the file, as written in the contents; may be empty
    std::vector<HelpContentsEntry> children;
};

// Reads a contents file (.hhc): <OBJECT type="text/sitemap"> items with their "Name" and
// "Local" params, nested by <UL> lists. Tolerant of the loose HTML such files are written in.
std::vector<HelpContentsEntry> parse_help_contents(const QString& hhc);

} // namespace platform

#pragma once
// Reading a help file's contents (.hhc): kept apart from the viewer so it needs only QtCore.

#include <QByteArray>
#include <QString>
#include <vector>

namespace platform {

// One line of a help file's contents, with the lines nested under it.
struct HelpContentsEntry {
    QString name;
    QString local; // the topic inside the file, as written in the contents; may be empty
    std::vector<HelpContentsEntry> children;
};

// The text of a contents file as stored: the encoding its own <meta> or byte-order mark names,
// else UTF-8.
QString decode_help_contents(const QByteArray& hhc);

// The deepest a contents tree goes; lists nested further keep their lines at this depth.
constexpr int kHelpContentsMaxDepth = 64;

// Reads a contents file (.hhc): <OBJECT type="text/sitemap"> items with their "Name" and
// "Local" params, nested by <UL> lists. Tolerant of the loose HTML such files are written in.
std::vector<HelpContentsEntry> parse_help_contents(const QString& hhc);

} // namespace platform

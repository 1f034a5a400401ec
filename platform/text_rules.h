#pragma once
// How a text the user typed is shown on one line: in a message, a heading, a file name.

#include <QChar>
#include <QString>
#include <QStringView>

namespace platform {

// True for what a one-line text cannot show as itself: control characters (line breaks and
// tabs among them) and the line and paragraph separators.
inline bool breaks_one_line(QChar c)
{
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// The text with each character breaks_one_line() finds as a space.
inline QString controls_as_spaces(QStringView text)
{
    QString line = text.toString();
    for (QChar& c : line) {
        if (breaks_one_line(c))
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace platform

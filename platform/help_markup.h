#pragma once
// A help page's markup made safe to lay out: Qt's text document lays nested tables and lists out
// recursively, and a crafted page (thousands of nested tables or list items) overflowed its stack
// or kept the window busy for minutes. Deeper nesting than a help page needs, and containers past
// a page's share, are flattened (their text kept, the tags left out) and marked once.

#include <QByteArray>

namespace platform {

inline constexpr int kMaxHelpNesting = 12;      // containers inside one another
inline constexpr int kMaxHelpTableNesting = 3;  // tables inside one another
inline constexpr int kMaxHelpContainers = 4000; // containers on one page
// Where flattening began, as the reader sees it.
inline constexpr char kFlattenedMark[] = "<p>〔以下内容层次过深或过多，已简化显示〕</p>";

// The page with its containers (tables and their parts, lists and their items, div, blockquote,
// center, pre) bounded as above; everything else as it was. Works on the bytes (every encoding a
// help page may use keeps its tags in ASCII).
QByteArray bounded_markup(const QByteArray& html);

} // namespace platform

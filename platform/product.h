#pragma once
// The texts that name the product and that every window shows the same way.

#include <QString>

inline const QString PRODUCT_CAPTION = QStringLiteral("Sorvik日记本");
inline const QString CAPTION_PREFIX = QStringLiteral("Sorvik日记本 - ");
// The program's version, as the build names it.
inline const QString PRODUCT_VERSION = QStringLiteral(SORVIK_VERSION);
inline const QString HELP_CAPTION = QStringLiteral("Sorvik日记本 帮助");
inline const QString NO_DATA_TEXT = QStringLiteral("没有发现数据！请单击“新建”按钮来创建您的日记。");
// The start of what every command that needs an open journal says when none is: the command
// adds what it would then do ("再导出它。").
inline const QString NO_JOURNAL_OPEN_TEXT = QStringLiteral("还没有打开日记。请先单击“打开”选择一本日记，");

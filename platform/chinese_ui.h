#pragma once
// The Simplified Chinese interface: Qt's own texts translated, and the Chinese font names the
// windows ask for mapped to fonts that exist here.

#include <QString>

class QCoreApplication;

namespace platform {

// The family of the Kai face cut down to the labels' characters.
inline const QString kKaiLabelsFamily = QStringLiteral("Sorvik Kai Labels");

// The Song face whose lines are lower than the first choice's (AR PL UMing): for the few labels
// whose boxes hold their lines only in it.
inline const QString kCompactSongFamily = QStringLiteral("AR PL UMing CN");

// Loads Qt's zh_CN translations into the application and installs the font substitutions.
void install_chinese_ui(QCoreApplication& app);
// The font substitutions alone ("楷体_GB2312" → AR PL UKai, "宋体" → Noto Serif CJK SC). Needs
// a QGuiApplication.
void install_font_substitutions();

} // namespace platform

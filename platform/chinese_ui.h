#pragma once
// The Simplified Chinese interface: Qt's own texts translated, and the Chinese font names the
// windows ask for mapped to fonts that exist here.

#include <QString>

class QCoreApplication;

namespace platform {

// The family of the Kai face cut down to the labels' characters.
inline const QString kKaiLabelsFamily = QStringLiteral("Sorvik Kai Labels");
// The family of the Song face cut down to what the main window shows when it opens.
inline const QString kSongLabelsFamily = QStringLiteral("Sorvik Song Labels");

// The Song face whose lines are lower than the first choice's (AR PL UMing): for the few labels
// whose boxes hold their lines only in it.
inline const QString kCompactSongFamily = QStringLiteral("AR PL UMing CN");

// install_chinese_fonts(), then Qt's zh_CN translations.
void install_chinese_ui(QCoreApplication& app);
// The font substitutions alone ("楷体_GB2312" → AR PL UKai, "宋体" → Noto Serif CJK SC). Needs
// a QGuiApplication.
void install_font_substitutions();
// The font substitutions, and the interface's own font backed by the Song face for its Chinese.
void install_chinese_fonts();
// Qt's own texts in Chinese (message box buttons, context menus, dialogs). Only the first call
// loads them. None shows in the main window as it opens, so start-up loads them after its first
// frame, or before a message box that comes first.
void install_qt_translations(QCoreApplication& app);

} // namespace platform

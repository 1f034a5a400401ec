#include "chinese_ui.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

namespace {

// The Song face: Noto Serif CJK SC is hinted for simplified Chinese at small sizes (its "，" is a
// comma, its lines have room); AR PL UMing stays behind it where Noto is not installed. Its full
// collections are 26 MB each: the main window's first characters come from a face cut down to
// them (the same glyphs and metrics), so opening the window reads none of them.
QStringList song_faces()
{
    static const QStringList faces = [] {
        QStringList list = {QStringLiteral("Noto Serif CJK SC"), kCompactSongFamily, QStringLiteral("AR PL UMing TW")};
        const bool regular = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/song_labels.otf")) >= 0;
        const bool bold = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/song_labels_bold.otf")) >= 0;
        if (regular && bold)
            list.prepend(kSongLabelsFamily);
        return list;
    }();
    return faces;
}

} // namespace

void install_font_substitutions()
{
    // The Kai face shows only fixed labels: a face cut down to their characters serves them, and
    // the full face stays behind it for anything it lacks.
    static const bool kai_labels_loaded =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/kai_labels.ttf")) >= 0;
    QStringList kai = {QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL UKai TW")};
    if (kai_labels_loaded)
        kai.prepend(kKaiLabelsFamily);
    QFont::insertSubstitutions(QStringLiteral("楷体_GB2312"), kai);
    QFont::insertSubstitutions(QStringLiteral("宋体"), song_faces());
}

void install_chinese_fonts()
{
    install_font_substitutions();
    // Chinese text in the interface's own font (menus, buttons, the calendar) comes from the
    // Song face, so the Kai face is read only for the few labels that ask for it.
    QFont::insertSubstitutions(QGuiApplication::font().family(), song_faces());
}

void install_qt_translations(QCoreApplication& app)
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}

void install_chinese_ui(QCoreApplication& app)
{
    install_chinese_fonts();
    install_qt_translations(app);
}

} // namespace platform

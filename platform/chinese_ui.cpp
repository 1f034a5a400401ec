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
// comma, its lines have room); AR PL UMing stays behind it where Noto is not installed.
const QStringList kSongFaces = {QStringLiteral("Noto Serif CJK SC"), kCompactSongFamily,
                                QStringLiteral("AR PL UMing TW")};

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
    QFont::insertSubstitutions(QStringLiteral("宋体"), kSongFaces);
}

void install_chinese_ui(QCoreApplication& app)
{
    install_font_substitutions();
    // Chinese text in the interface's own font (menus, buttons, the calendar) comes from the
    // Song face, so the Kai face is read only for the few labels that ask for it.
    const QString ui_family = QGuiApplication::font().family();
    QFont::insertSubstitutions(ui_family, kSongFaces);
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}

} // namespace platform

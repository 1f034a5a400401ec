#include "messagebox.h"

#include "text_rules.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>


namespace platform {

namespace {
// Starts out empty, which message_box reads as "show the real box".
MessageBoxAnswerer& answerer()
{
    static MessageBoxAnswerer instance;
    return instance;
}
} // namespace

void set_message_box_answerer(MessageBoxAnswerer replacement) { answerer() = std::move(replacement); }

int message_box(QWidget* parent, const QString& prompt, const QString& title, int style)
{
    if (answerer())
        return answerer()(prompt, title, style);

    QMessageBox box(parent);
    // Rich text would turn a journal name holding a link into one the user can click.
    box.setTextFormat(Qt::PlainText);
    // The message exactly as written: Chinese may break between any two characters, and Qt's
    // line breaker keeps numbers, dates and times whole and punctuation off the line's start.
    box.setText(prompt);
    box.setWindowTitle(title);
    if (style == kStyleQuestionYes) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else if (style == kStyleQuestionNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    } else if (style == kStyleRestoreOffer) {
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("从备份恢复"));
        box.button(QMessageBox::No)->setText(QStringLiteral("退出"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    } else if (style == kStyleInformation) {
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return kAnswerYes;
    case QMessageBox::No:
        return kAnswerNo;
    default:
        return kAnswerOk;
    }
}

QString name_for_message(const QString& name, const QWidget* near)
{
    QString shown;
    shown.reserve(qMin<qsizetype>(name.size(), kMaxNameInMessage + 1));
    // Cut by characters first: measuring 100 000 characters would take the layout seconds.
    const qsizetype keep = kMaxNameInMessage / 2;
    auto append = [&shown](QStringView part) { shown += controls_as_spaces(part); };
    if (name.size() <= kMaxNameInMessage) {
        append(name);
    } else {
        qsizetype head = keep;
        if (name.at(head - 1).isHighSurrogate())
            --head; // never split a character in two
        // The extra 1 leaves room for the ellipsis: a name of 300 gives head 100 and tail 201, so
        // 100 + 1 + 99 = 200. The surrogate adjustments only shorten the result.
        qsizetype tail = name.size() - keep + 1;
        if (name.at(tail).isLowSurrogate())
            ++tail;
        append(QStringView(name).left(head));
        shown += QChar(0x2026);
        append(QStringView(name).mid(tail));
    }
    const QScreen* screen = near ? near->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without a screen there is no width to fit, so only the character limit applies.
    if (!screen)
        return shown;
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    return metrics.elidedText(shown, Qt::ElideMiddle, screen->availableGeometry().width() / 2);
}

} // namespace platform

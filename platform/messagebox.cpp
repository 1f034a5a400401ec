#include "messagebox.h"

#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {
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
    box.setText(prompt);
    box.setWindowTitle(title);
    if (style == kStyleQuestionYes) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else if (style == kStyleRestoreOffer) {
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("从备份恢复"));
        box.button(QMessageBox::No)->setText(QStringLiteral("退出"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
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

} // namespace platform

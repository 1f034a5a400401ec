#pragma once
// The small box that asks for a new journal's password once more before the journal is made: a
// password cannot be recovered, so one typo would lock the journal for good. Modal over the
// new journal window, which compares the two.

#include <QDialog>
#include <memory>

namespace Ui {
class frmConfirmPassword;
}

class frmConfirmPassword : public QDialog {
    Q_OBJECT

public:
    // Opens the box modal over `owner`; it deletes itself when closed. `accepted` tells that
    // "确定" was clicked (or Enter pressed), and typed() then holds what was typed.
    static frmConfirmPassword* show_window(QWidget* owner);
    ~frmConfirmPassword() override;

    QString typed() const;

private:
    explicit frmConfirmPassword(QWidget* owner);

    std::unique_ptr<Ui::frmConfirmPassword> ui;
};

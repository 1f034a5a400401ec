#include "frmConfirmPassword.h"
#include "ui_frmConfirmPassword.h"

#include "hardening.h"
#include "images.h"
#include "look.h"
#include "windowframe.h"

frmConfirmPassword* frmConfirmPassword::show_window(QWidget* owner)
{
    auto* window = new frmConfirmPassword(owner);
    window->open();
    return window;
}

frmConfirmPassword::frmConfirmPassword(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::frmConfirmPassword>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(sorvik::window_icon());

    namespace look = platform::look;
    look::set_colour(this, look::kWindowColour);
    look::set_colour(ui->lblAgain, look::kWindowColour);
    look::set_face(ui->lblAgain, look::kSong, look::kLabelPoints);
    look::set_compact_song(ui->lblAgain);
    look::set_buttons(this);
    platform::apply_fixed_dialog_frame(this);
    ui->cmdOK->setDefault(true);
    ui->txtAgain->setFocus();

    connect(ui->cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

frmConfirmPassword::~frmConfirmPassword()
{
    // What was typed leaves no copy in the box's buffer.
    platform::wipe_box(ui->txtAgain);
}

QString frmConfirmPassword::typed() const { return ui->txtAgain->text(); }

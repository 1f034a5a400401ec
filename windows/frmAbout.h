#pragma once
// The About window: the picture, the product title with a greeting, and the credit line.
// One instance, modeless, with no owner: it lives on when the main window closes.

#include <QLabel>
#include <QWidget>
#include <memory>

namespace Ui {
class frmAbout;
}
namespace platform {
class WindowRegistry;
}

class frmAbout : public QWidget {
    Q_OBJECT

public:
    ~frmAbout() override;

    // Shows the one About window of `windows`, creating it (centred on the screen) when none is open.
    static frmAbout* show_window(platform::WindowRegistry& windows);

private:
    frmAbout();

    std::unique_ptr<Ui::frmAbout> ui;
};

// A plain-text label that wraps the way the title is meant to read: runs of spaces count, a
// paragraph may open with a line of spaces alone, and spaces at a line break are dropped.
// Qt's own wrapping never ends a line inside leading spaces, so it pushed "Sorvik" out of the
// narrow box. text() stays exactly as set.
class WrappedTitleLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The lines the text is drawn in, for a box `width` pixels wide.
    QStringList wrapped_lines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

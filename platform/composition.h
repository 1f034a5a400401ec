#pragma once
// Text typed through an input method (IBus, Fcitx) is composed in the box before it is
// committed: "xia wu" stands there until the user picks "下午". A control that takes the box's
// text must not take it half made. Clicking such a control would move the focus, and Qt then asks
// the input method to commit, which some do with the raw letters. So while a composition is under
// way, the controls that take the box's text do not take the focus on a click, and the window
// asks composing() before it takes the text.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <utility>
#include <vector>

namespace platform {

class CompositionWatch : public QObject {
public:
    // Watches `box`, and is owned by it. `takers` are the controls that take its text.
    CompositionWatch(QWidget* box, const QList<QWidget*>& takers);

    // True while the box shows an unfinished composition.
    bool composing() const { return composing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_composing(bool composing);

    bool composing_ = false;
    std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> takers_;
};

} // namespace platform

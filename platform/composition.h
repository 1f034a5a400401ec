#pragma once
// Text typed through an input method (IBus, Fcitx) is composed in the box before it is
// committed: "xia wu" stands there until the user picks "下午". Nothing may take it half made: a
// click elsewhere moves the focus, and Qt then asks the input method to commit, which pinyin
// methods do with the raw letters. So one guard for the whole program ends a composition before
// any other control takes a click or the focus: the half-made word is discarded (as Fcitx's own
// programs do), the input method is told to forget it, and whatever it still commits into that box
// meanwhile (Fcitx 5 commits what it showed, "gong zuo", when told to forget) or before the box has
// the focus again is dropped. A read-only text box takes nothing from an input method. The click then goes where it was meant to.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace platform {

// How the guard tells the input method to forget its composition: QInputMethod::reset(), unless
// replaced (tests put in a stand-in that answers as a given input method does; {} restores it).
void set_input_method_reset(std::function<void()> replacement);

class CompositionGuard : public QObject {
public:
    // Watches every widget of the application for as long as it lives.
    CompositionGuard();
    ~CompositionGuard() override;
    CompositionGuard(const CompositionGuard&) = delete;
    CompositionGuard& operator=(const CompositionGuard&) = delete;

    // The box showing an unfinished composition, if any.
    QWidget* composing() const { return composing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends the open composition: the box shows none, the input method forgets it.
    void discard();

    QPointer<QWidget> composing_;
    QPointer<QWidget> ended_;    // its composition was just ended, by a click it may lose the focus to
    QPointer<QWidget> dropping_; // input-method events into it are dropped until it has the focus again
    QPointer<QWidget> resetting_; // the input method is being told to forget the composition in it
};

} // namespace platform

#pragma once
// Every message box of the program goes through here, so tests can answer them.

#include <QString>
#include <functional>

class QWidget;

namespace platform {

// Styles: an icon and a button set.
inline constexpr int kStyleCritical = 16;    // stop icon, OK
inline constexpr int kStyleQuestionYes = 36; // question icon, Yes and No, Yes the default
// Question icon, Yes and No, No the default: for a step that cannot be undone (replacing a file),
// so a stray Enter leaves things as they are.
inline constexpr int kStyleQuestionNo = 292;
inline constexpr int kStyleInformation = 64; // information icon, OK
// The diary cannot be opened but a snapshot can take its place: stop icon, "从备份恢复"
// (answers Yes) and "退出" (answers No, the default).
inline constexpr int kStyleRestoreOffer = 20;
// Answers.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// Shows a modal message box and returns the answer. The prompt is plain text, never markup: it
// carries names the user typed.
int message_box(QWidget* parent, const QString& prompt, const QString& title, int style);

// The longest name a message shows whole, in characters; longer ones are cut in the middle.
inline constexpr int kMaxNameInMessage = 200;

// A name (of a journal, say) as a message should show it: line breaks and other control
// characters as spaces, at most kMaxNameInMessage characters, and elided in the middle ("…") to
// half the width of the screen `near` is on (the primary screen without one), so the box keeps its
// buttons on screen. Names that fit come back unchanged; the stored name is never touched.
QString name_for_message(const QString& name, const QWidget* near = nullptr);

// Replaces the real boxes (tests): the answerer gets what would be shown and returns the answer.
// An empty function restores the real boxes.
using MessageBoxAnswerer = std::function<int(const QString& prompt, const QString& title, int style)>;
void set_message_box_answerer(MessageBoxAnswerer answerer);

} // namespace platform

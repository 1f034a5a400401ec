/*
 * Shows modal message boxes and prepares the text that goes into them. message_box passes the
 * request to the replacement answerer if one is set; otherwise it builds a QMessageBox, runs the
 * prompt through keep_words_whole and maps the button pressed to an answer number. It does not
 * call no_break or name_for_message, so a caller applies those to the pieces of a prompt
 * beforehand. Two things outlive a call: the answerer and the prototype word iterator.
 */
#include "messagebox.h"

#include "text_rules.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {
// Starts out empty, which message_box reads as "show the real box".
MessageBoxAnswerer& answerer()
{
    static MessageBoxAnswerer instance;
    return instance;
}
} // namespace

QString no_break(const QString& text)
{
    constexpr QChar kWordJoiner(0x2060);
    QString joined;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Never between the halves of a surrogate pair.
        if (i > 0 && !text.at(i).isLowSurrogate())
            joined += kWordJoiner;
        joined += text.at(i);
    }
    return joined;
}

QString keep_words_whole(const QString& text)
{
    constexpr QChar kWordJoiner(0x2060);
    // Longer runs are paths and the like, which may break rather than widen the box.
    constexpr int32_t kLongestJoinedWord = 8;
    // Building the iterator loads the dictionary: once per process, a clone for each call.
    static std::once_flag made;
    static std::unique_ptr<icu::BreakIterator> prototype;
    // A failure here is not tried again: the prototype stays null and every later call returns its
    // text unchanged.
    std::call_once(made, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(icu::BreakIterator::createWordInstance(icu::Locale::getSimplifiedChinese(), status));
        if (U_FAILURE(status))
            prototype.reset();
    });
    if (!prototype || text.size() < 2)
        return text;
    std::unique_ptr<icu::BreakIterator> words(prototype->clone());
    // QString and icu::UnicodeString are both UTF-16: offsets agree.
    const icu::UnicodeString unicode(false, reinterpret_cast<const UChar*>(text.utf16()),
                                     static_cast<int32_t>(text.size()));
    // The iterator reads through `unicode`, which itself only borrows the buffer of `text`, so
    // both must stay alive and unchanged until the loop ends.
    words->setText(unicode);
    QString joined;
    joined.reserve(text.size() * 2);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        // The rule status belongs to the boundary next() just returned, so it describes the run
        // from start to end; spaces and punctuation give UBRK_WORD_NONE. Length counts UTF-16
        // units: a run of eight letters gets seven joiners, one of nine gets none.
        const bool whole = end - start <= kLongestJoinedWord && words->getRuleStatus() != UBRK_WORD_NONE;
        for (int32_t i = start; i < end; ++i) {
            const QChar c = text.at(i);
            // Text that already went through no_break keeps its single joiners instead of getting
            // a second set. i > start also guarantees that `joined` is not empty when back() is
            // called.
            if (whole && i > start && !c.isLowSurrogate() && c != kWordJoiner && joined.back() != kWordJoiner)
                joined += kWordJoiner;
            joined += c;
        }
    }
    return joined;
}

void set_message_box_answerer(MessageBoxAnswerer replacement) { answerer() = std::move(replacement); }

int message_box(QWidget* parent, const QString& prompt, const QString& title, int style)
{
    // The answerer gets the prompt as the caller wrote it, before any joiners are added.
    if (answerer())
        return answerer()(prompt, title, style);

    QMessageBox box(parent);
    // Rich text would turn a journal name holding a link into one the user can click.
    box.setTextFormat(Qt::PlainText);
    box.setText(keep_words_whole(prompt));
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
        // Only the caption changes; the button is still Yes to exec(), so the answer mapping below
        // holds.
        box.button(QMessageBox::Yes)->setText(QStringLiteral("从备份恢复"));
        box.button(QMessageBox::No)->setText(QStringLiteral("退出"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    } else if (style == kStyleInformation) {
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        // Any style not matched above ends here too, not just kStyleCritical.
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

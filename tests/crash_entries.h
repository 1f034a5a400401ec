#pragma once
// What the crash child writes and the crash test expects: the journals, and each entry derived
// from a seed and its index alone, so the test can rebuild any entry the child may have filed.

#include "rules.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QtGlobal>
#include <cstdint>

namespace crash {

// The journals the adding child files into, in turn.
inline const QString kAddJournals[] = {QStringLiteral("晨记"), QStringLiteral("夜记")};
inline constexpr int kAddJournalCount = 2;

// The journals of the deleting rounds: one big enough that deleting it takes a while, and two
// that must come through every kill untouched (one of them protected).
inline const QString kBigJournal = QStringLiteral("旧日记");
inline const QString kKeptJournals[] = {QStringLiteral("工作"), QStringLiteral("私密")};
inline constexpr int kKeptJournalCount = 2;
inline const QString kKeptPassword = QStringLiteral("芝麻开门");

struct Planned {
    int journal = 0; // index into the journal list of the round
    QString date_text;
    QTime time;
    QString text;
};

// splitmix64: small, fast, and the same on every platform.
inline quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Draws {
public:
    explicit Draws(quint64 seed) : state_(seed) {}
    quint64 next() { return state_ = mix(state_); }
    int below(int bound) { return static_cast<int>(next() % static_cast<quint64>(bound)); }

private:
    quint64 state_;
};

inline const QString& character_pool()
{
    static const QString pool = QStringLiteral(
        "今天天气很好我们一起去公园散步看见湖边的柳树已经发芽了孩子们在草地上放风筝老人坐在长椅上"
        "聊天晚饭后读了几页书想起小时候住在外婆家的日子院子里有一棵枣树秋天的时候满树都是红枣"
        "工作上的事情还是很多明天要早起开会记得带上资料心情平静一切都会好起来的，。！？、；：“”《》");
    return pool;
}

// The entry with this index: one in eight is larger than a page of the file (up to ~20 KB of
// UTF-8), the rest short; dates spread over a few days of two years, times to the second.
inline Planned planned_entry(quint64 seed, int index, int journal_count)
{
    Draws draws(mix(seed) ^ mix(static_cast<quint64>(index) + 1));
    Planned entry;
    entry.journal = index % journal_count;
    static const QDate days[] = {QDate(2025, 12, 31), QDate(2026, 1, 1), QDate(2026, 2, 28),
                                 QDate(2026, 7, 15), QDate(2026, 12, 15)};
    entry.date_text = store::date_text(days[draws.below(5)], QLocale(QLocale::Chinese, QLocale::China));
    entry.time = QTime(draws.below(24), draws.below(60), draws.below(60));
    const int length = draws.below(8) == 0 ? 1400 + draws.below(5400) : 1 + draws.below(300);
    const QString& pool = character_pool();
    entry.text = QStringLiteral("【%1】").arg(index);
    entry.text.reserve(entry.text.size() + length);
    for (int i = 0; i < length; ++i)
        entry.text += draws.below(97) == 0 ? QChar(u'\n') : pool.at(draws.below(int(pool.size())));
    return entry;
}

// The corrections of the correcting rounds: op k of a journal whose living entries, in the order
// written, are `living` (at least kMinLivingEntries): changes an entry's text, deletes one,
// renames the journal or gives it a new password, in turn. Derived from k and `living` alone, so
// the test replays them on its own model.
inline const QString kCorrectJournal = QStringLiteral("改正");
inline constexpr int kCorrectEntries = 120;
inline constexpr int kMinLivingEntries = 20;
inline const QString kOriginalWord = QStringLiteral("原文");
inline const QString kChangedWord = QStringLiteral("改过");

enum class Correction { Change, Delete, Rename, Password };

struct PlannedCorrection {
    Correction kind = Correction::Change;
    int position = 0;  // of the entry, among the living ones (Change, Delete)
    QString text;      // the new text (Change), name (Rename) or password (Password; empty: none)
};

inline QString original_text(int index)
{
    return QStringLiteral("【%1】%2").arg(index).arg(kOriginalWord) + QString(index % 7 * 40, QChar(u'字'));
}

inline PlannedCorrection planned_correction(int k, int living)
{
    PlannedCorrection c;
    c.kind = static_cast<Correction>(k % 4);
    c.position = static_cast<int>(mix(static_cast<quint64>(k)) % static_cast<quint64>(living));
    switch (c.kind) {
    case Correction::Change:
        c.text = QStringLiteral("%1第%2次").arg(kChangedWord).arg(k) + QString(k % 5 * 900, QChar(u'新'));
        break;
    case Correction::Delete:
        break;
    case Correction::Rename:
        c.text = QStringLiteral("改正%1").arg(k);
        break;
    case Correction::Password:
        c.text = k % 8 == 3 ? QString() : QStringLiteral("口令%1").arg(k);
        break;
    }
    return c;
}

} // namespace crash

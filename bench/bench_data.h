#pragma once
// Diary stores at a lifetime's scale for the benchmarks: generated once, deterministically, and
// cached in the build tree, plus the small helpers every benchmark shares.

#include <QDate>
#include <QString>
#include <QTime>
#include <random>
#include <vector>

namespace bench {

// One journal of a generated store: `entries` entries, `per_day` on each day it is written in,
// written on every `stride`-th day from the first day on.
struct JournalShape {
    QString name;
    int entries;
    int per_day;
    int stride;

    int days_written() const { return (entries + per_day - 1) / per_day; }
    int span_days() const { return (days_written() - 1) * stride + 1; }
};

struct StoreShape {
    QString key; // names the cached file
    std::vector<JournalShape> journals;
};

// The first day of every generated store; fixed so that a store and its queries agree.
inline const QDate kFirstDay(1970, 1, 1);
// Journal numbers of a generated store, in the order of its shape (the store gives 1, 2, ...).
inline qint32 journal_number(int index) { return index + 1; }

// `total` entries, about ten a day, over five journals that are written in side by side.
StoreShape lifetime_shape(int total);
// One journal of `big` entries (ten a day) beside four small ones written every fourth day.
StoreShape delete_shape(int big = 100000);
inline const QString kBigJournal = QStringLiteral("大日记");

// The database password the stores are keyed with: the shipped one, read from the shipped
// settings file.
QString database_password();

// The settings file that ships with the program.
QString shipped_settings_file();

// Where the generated stores and scratch copies live.
QString data_dir();
QString scratch_dir();

// The path of the cached store of that shape, generating it first if missing. The file name
// carries the date format, since a store made under one date format finds nothing under another.
QString ensure_store(const StoreShape& shape);

// The key the program gives a diary (64 hex digits, fixed here so the copy below is made once).
QString raw_key();
// The cached store of that shape re-keyed to raw_key(), as the program leaves a diary of an
// earlier build after its first start; made once from ensure_store's.
QString ensure_raw_store(const StoreShape& shape);

// Adds the journal's entries to an existing store at `path` through the sqlite layer, many rows
// per statement and per transaction. `first_day` is the journal's first day.
void fill_journal(const QString& path, qint32 journal_id, const JournalShape& journal,
                  const QDate& first_day, quint32 seed);

// About 200 characters of Chinese diary text, a line break now and then.
QString entry_text(std::mt19937& random);
// The time of the k-th entry of a day with `per_day` entries: spread from 07:00 to 23:00.
QTime entry_time(int k, int per_day);

// The i-th entry a benchmark adds to a store of that shape: ten a day, on the days after the first
// journal's last, as the program would file them (the day as its date text).
struct NewEntry {
    QString day;
    QTime time;
    QString text;
};
NewEntry new_entry(const StoreShape& shape, int i, std::mt19937& random);

// Copies a store file and forces the copy to disk, so its write-back cannot land in a timing.
void copy_durably(const QString& from, const QString& to);
void remove_store_files(const QString& path);
qint64 file_size(const QString& path);

// Percentile of samples (0..100), nearest-rank; sorts the vector.
double percentile(std::vector<double>& samples, double pct);

// The store of that shape with its search index, built once from the plain one and cached
// beside it; the seconds the build took are kept in build_seconds_path(it).
QString ensure_indexed(const StoreShape& shape);
QString build_seconds_path(const QString& indexed);

} // namespace bench

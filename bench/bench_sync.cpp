// Two computers: applying another computer's segments of 10^5 entries to an empty diary (each
// segment decrypted, checked and merged in a transaction of its own) beside the floor of a bare
// insert of the same rows in one transaction; and what a quiet diary's pass costs when nothing
// changed on either side (the look at the folder it makes once a minute).

#include "bench_data.h"
#include "samples.h"

#include "identity.h"
#include "journal_store.h"
#include "merge.h"
#include "rules.h"
#include "schema.h"
#include "search_index.h"
#include "segment.h"
#include "sqlite.h"
#include "sync_folder.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <map>

namespace {

using bench::Samples;

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

const bench::StoreShape& empty_shape()
{
    static const bench::StoreShape shape{QStringLiteral("sync-empty"), {}};
    return shape;
}

// An empty diary at `path`, brought up to the schema (with its identity triggers) unless `plain`.
std::unique_ptr<store::JournalStore> fresh_target(const QString& path, bool plain = false)
{
    bench::copy_durably(bench::ensure_store(empty_shape()), path);
    auto target = std::make_unique<store::JournalStore>(path, bench::database_password());
    if (!plain)
        store::schema::upgrade(target->database());
    return target;
}

// The rows inserted bare, in one transaction: the floor.
void insert_bare(store::Database& db, const std::vector<syncing::Record>& records)
{
    store::Transaction bare(db);
    std::map<QString, qint64> journals;
    store::Statement journal(db, "INSERT INTO journals(name, password, protected) VALUES (?, ?, ?)");
    store::Statement entry(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)");
    for (const syncing::Record& record : records) {
        if (record.kind == syncing::RecordKind::Journal) {
            journal.bind(1, record.name).bind(2, record.password_digest).bind(3, QStringLiteral("0"));
            journal.run();
            journal.reset();
            journals[record.uuid] = db.last_insert_rowid();
        } else if (record.kind == syncing::RecordKind::Entry) {
            entry.bind(1, journals[record.journal_uuid]).bind(2, record.date_text);
            entry.bind(3, store::stored_time(record.time)).bind(4, record.text);
            entry.run();
            entry.reset();
        }
    }
    bare.commit();
}

// The records of a diary of `entries` entries, as its computer's segments hold them.
std::vector<QByteArray> segments_of(int entries, const QByteArray& key, const QString& writer,
                                    std::vector<syncing::Record>& all)
{
    const QString path = bench::scratch_dir() + QStringLiteral("/sync-source.mdb");
    bench::copy_durably(bench::ensure_store(bench::lifetime_shape(entries)), path);
    {
        store::JournalStore source(path, bench::database_password());
        store::schema::upgrade(source.database());
        store::assign_missing_identities(source.database(), source.date_reader(), nullptr);
        source.settle_identities();
        syncing::read_records(source.database(), {}, [&all](const syncing::Record& record) { all.push_back(record); });
    }
    bench::remove_store_files(path);
    std::vector<QByteArray> segments;
    for (size_t first = 0; first < all.size(); first += syncing::kMaxRecordsPerSegment) {
        const std::vector<syncing::Record> part(all.begin() + static_cast<qsizetype>(first),
                                             all.begin() + static_cast<qsizetype>(std::min(all.size(), first + syncing::kMaxRecordsPerSegment)));
        syncing::SegmentHeader header;
        header.writer = writer;
        header.sequence = static_cast<qint64>(segments.size()) + 1;
        header.written_ms = now_ms();
        segments.push_back(syncing::write_segment(key, header, part));
    }
    return segments;
}

void BM_ApplySegments(benchmark::State& state)
{
    const QByteArray key = syncing::derive_key(QStringLiteral("bench"), QByteArray(syncing::kSaltBytes, '\x11'));
    const QString writer = store::new_uuid();
    std::vector<syncing::Record> records;
    const std::vector<QByteArray> segments = segments_of(static_cast<int>(state.range(0)), key, writer, records);
    const QString path = bench::scratch_dir() + QStringLiteral("/sync-target.mdb");
    Samples apply;
    Samples floor;
    Samples plain;
    qint64 bytes = 0;
    for (const QByteArray& segment : segments)
        bytes += segment.size();
    for (auto _ : state) {
        {
            auto target = fresh_target(path);
            int added = 0;
            state.SetIterationTime(apply.time([&] {
                for (size_t i = 0; i < segments.size(); ++i) {
                    const syncing::SegmentRead read =
                        syncing::read_segment(key, segments[i], writer, static_cast<qint64>(i) + 1, now_ms());
                    added += syncing::apply_segment_records(target->database(), read.records,
                                                            &search::search_index_keeper_for_later_adds())
                                 .entries_added;
                }
            }));
            if (added != state.range(0)) {
                state.SkipWithError("not every entry was added");
                break;
            }
        }
        {
            // The floor: the same journals and rows inserted bare, in one transaction, into the
            // diary as it is (its triggers give each row its identity) and into one without them.
            auto target = fresh_target(path);
            floor.time([&] { insert_bare(target->database(), records); });
        }
        {
            auto target = fresh_target(path, true);
            plain.time([&] { insert_bare(target->database(), records); });
        }
    }
    bench::remove_store_files(path);
    apply.report(state, "", "ms", 1e3);
    floor.report(state, "floor_", "ms", 1e3);
    plain.report(state, "plain_", "ms", 1e3);
    state.counters["ratio_p50"] = apply.median() / floor.median();
    state.counters["ratio_plain_p50"] = apply.median() / plain.median();
    state.counters["segments"] = static_cast<double>(segments.size());
    state.counters["segment_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ApplySegments)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A pass when nothing changed: two other computers in the folder, each with a few segments read
// long ago. What it reads: the folder's listing, each subfolder's listing, the group file and the
// computers' name files; it writes nothing.
void BM_QuietPass(benchmark::State& state)
{
    QTemporaryDir folder(bench::scratch_dir() + QStringLiteral("/sync-folder-XXXXXX"));
    const QByteArray salt = syncing::new_salt();
    const QByteArray key = syncing::derive_key(QStringLiteral("bench"), salt);
    syncing::create_group(folder.path(), salt, key);
    const QString here_path = bench::scratch_dir() + QStringLiteral("/sync-quiet.mdb");
    auto here = fresh_target(here_path);
    const syncing::Member member{folder.path(), key, store::new_uuid(), QStringLiteral("这台")};
    for (int other = 0; other < 2; ++other) {
        const QString path = bench::scratch_dir() + QStringLiteral("/sync-other.mdb");
        auto diary = fresh_target(path);
        store::use_installation_id(store::new_uuid());
        const syncing::Member them{folder.path(), key, store::new_uuid(), QStringLiteral("那台")};
        const qint32 journal = diary->add_journal(QStringLiteral("日记"), QString());
        for (int i = 0; i < 5; ++i) {
            diary->add_entry(journal, store::date_text(QDate(2026, 1, 1 + i)), QTime(8, 0), QStringLiteral("一篇"));
            syncing::sync_pass(diary->database(), them, nullptr, nullptr, now_ms());
        }
        diary.reset();
        bench::remove_store_files(path);
    }
    store::use_installation_id(QString());
    syncing::sync_pass(here->database(), member, nullptr, nullptr, now_ms()); // reads them all once
    Samples pass;
    for (auto _ : state) {
        syncing::PassOutcome outcome;
        pass.time([&] { outcome = syncing::sync_pass(here->database(), member, nullptr, nullptr, now_ms()); });
        if (outcome.segments_read + outcome.segments_written != 0 || !outcome.problems.isEmpty()) {
            state.SkipWithError("a quiet pass read or wrote a segment");
            break;
        }
    }
    here.reset();
    bench::remove_store_files(here_path);
    pass.report(state, "", "ms", 1e3);
}
BENCHMARK(BM_QuietPass)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

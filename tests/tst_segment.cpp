// The segment file on its own: what a writer puts in comes out whole, and every way a file can be
// wrong (garbage, cut short, changed, another passphrase, renamed, moved, from the future, too
// large) is refused by name with no records.

#include "segment.h"

#include "identity.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QTest>

using syncing::Record;
using syncing::RecordKind;
using syncing::SegmentFault;

// Writes segments with write_segment, hands the bytes to read_segment and checks the records or
// the fault that come back. One set of sample records and one default header feed the tests, and a
// single key is shared for the whole run. The refusal cases spoil the bytes, the key, the expected
// place or the times, and each names the fault it must produce. Times are counted from the fixed
// kNow, which is also passed to the reader, so results do not depend on the clock. The macro here
// lets SegmentFault be a column in a test table.
Q_DECLARE_METATYPE(syncing::SegmentFault)

namespace {

const QString kWriter = QStringLiteral("0b6f3c1e-4a2d-4e8f-9c71-5d2a8b3e6f10");
// Must have the same length as kWriter, 36 characters, because one refusal row writes it over the
// other id inside a finished segment.
const QString kOtherWriter = QStringLiteral("7e2a9d4c-1b3f-4c6e-8a5d-2f9b1c7e3a40");
constexpr qint64 kNow = 1'800'000'000'000; // 2027-01-15

// The salt is fixed, so two keys from here differ only through their passphrases. The "another
// passphrase" row depends on that.
QByteArray key_of(const char* passphrase)
{
    static const QByteArray salt(syncing::kSaltBytes, '\x5a');
    return syncing::derive_key(QString::fromUtf8(passphrase), salt);
}

// Derived on the first call and then kept, so writing and reading share one key without deriving
// it again.
const QByteArray& key()
{
    static const QByteArray k = key_of("两台电脑 shared phrase");
    return k;
}

store::Version version(qint64 time, qint64 count = 0)
{
    store::Version v;
    v.time = time;
    v.count = count;
    v.installation = kWriter;
    return v;
}

// The order matters: other tests take the live entry by index 1. Uuids are new on each call, so a
// test that compares records must keep the vector it wrote and not call this a second time.
std::vector<Record> sample_records()
{
    std::vector<Record> records;
    Record journal;
    journal.kind = RecordKind::Journal;
    journal.uuid = store::new_uuid();
    journal.version = version(kNow - 5000);
    journal.name = QStringLiteral("旅行\n日记 \"引号\"");
    journal.password_digest = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$abc$def");
    journal.is_protected = true;
    records.push_back(journal);

    Record entry;
    entry.kind = RecordKind::Entry;
    entry.uuid = store::new_uuid();
    entry.version = version(kNow - 4000, 3);
    // Differs from version in both time and count (kNow - 9000 and 1 against kNow - 4000 and 3),
    // so a reader that swapped the two would be caught.
    entry.base = version(kNow - 9000, 1);
    entry.journal_uuid = journal.uuid;
    entry.day = QDate(2026, 12, 31);
    entry.date_text = QStringLiteral("2026/12/31");
    entry.time = QTime(23, 59, 59);
    // The NUL in the middle is part of the string, since QStringLiteral keeps the full length.
    // Code that stopped at a NUL would lose the rest of the line.
    entry.text = QStringLiteral("今天下雪了。\n第二行\t制表符 \u0000 与 emoji 😀");
    records.push_back(entry);

    Record odd = entry; // an entry whose date text names no date, written at midnight
    odd.uuid = store::new_uuid();
    odd.day = QDate();
    odd.date_text = QStringLiteral("某一天");
    // QTime(0, 0, 0) is a valid time and unequal to a null QTime(), so midnight must not come back
    // as "no time".
    odd.time = QTime(0, 0, 0);
    odd.text.clear();
    records.push_back(odd);

    Record gone;
    gone.kind = RecordKind::EntryDeleted;
    gone.uuid = store::new_uuid();
    gone.version = version(kNow - 1000);
    gone.base = version(kNow - 2000);
    gone.journal_uuid = journal.uuid;
    records.push_back(gone);

    Record journal_gone;
    journal_gone.kind = RecordKind::JournalDeleted;
    journal_gone.uuid = store::new_uuid();
    // No base is set, so a default Version has to survive the round trip too.
    journal_gone.version = version(kNow - 500);
    records.push_back(journal_gone);
    return records;
}

// The default sequence 7 and kWriter are what the tests pass to read_segment as the expected
// place. The written time is later than the newest sample record (kNow - 500).
syncing::SegmentHeader header(qint64 sequence = 7)
{
    syncing::SegmentHeader h;
    h.writer = kWriter;
    h.sequence = sequence;
    h.written_ms = kNow - 100;
    return h;
}

// A field added to Record must be added here as well, or its loss would go unnoticed. QString's ==
// treats null and empty as equal, so the cleared text of the odd entry may come back as either.
bool same(const Record& a, const Record& b)
{
    return a.kind == b.kind && a.uuid == b.uuid && a.version == b.version && a.base == b.base && a.name == b.name &&
           a.password_digest == b.password_digest && a.is_protected == b.is_protected &&
           a.journal_uuid == b.journal_uuid && a.day == b.day && a.date_text == b.date_text && a.time == b.time &&
           a.text == b.text;
}

} // namespace

class tst_segment : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a table.
    void init() { testing::fail_on_warnings(); }

    void round_trip_keeps_every_field()
    {
        const std::vector<Record> records = sample_records();
        syncing::SegmentHeader h = header();
        h.full_state = true;
        h.full_part = 1;
        h.full_parts = 3;
        const syncing::SegmentRead read = syncing::read_segment(key(), syncing::write_segment(key(), h, records), kWriter, 7, kNow);
        QCOMPARE(read.fault, SegmentFault::None);
        // The sizes are compared first because a failed QCOMPARE leaves the function, which keeps
        // the loop below from indexing past the end.
        QCOMPARE(read.records.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            QVERIFY2(same(read.records[i], records[i]), qPrintable(QString::number(i)));
        QVERIFY(read.header.full_state);
        QCOMPARE(read.header.full_part, 1);
        QCOMPARE(read.header.full_parts, 3);
    }

    // Incompressible text over several of the encrypted pieces: every piece must be there, in order.
    void many_pieces_read_back_and_lose_none()
    {
        std::vector<Record> records;
        Record entry = sample_records()[1];
        for (int i = 0; i < 12; ++i) {
            // 307200 random bytes become 409600 base64 characters. Twelve such entries still hold
            // 3686400 bytes of randomness, which compression cannot remove, so the segment stays
            // above the 3 MiB (3145728) checked below.
            QByteArray noise(300 * 1024, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
            entry.uuid = store::new_uuid();
            entry.text = QString::fromLatin1(noise.toBase64());
            records.push_back(entry);
        }
        const QByteArray bytes = syncing::write_segment(key(), header(), records);
        QVERIFY(bytes.size() > 3 * 1024 * 1024);
        const syncing::SegmentRead read = syncing::read_segment(key(), bytes, kWriter, 7, kNow);
        QCOMPARE(read.fault, SegmentFault::None);
        QCOMPARE(read.records.size(), records.size());
        QCOMPARE(read.records.back().text, records.back().text);
        // Dropping the last piece leaves a file that looks whole up to there.
        const syncing::SegmentRead cut = syncing::read_segment(key(), bytes.left(bytes.size() - 1024 * 1024), kWriter, 7, kNow);
        QCOMPARE(cut.fault, SegmentFault::Truncated);
        // The pieces before the cut are intact, yet none of their records may be handed out.
        QVERIFY(cut.records.empty());
    }

    void bad_segments_are_refused_by_name_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reading_key");
        QTest::addColumn<QString>("writer");
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<SegmentFault>("fault");

        const QByteArray good = syncing::write_segment(key(), header(), sample_records());
        // The parameters put the fault second so that rows can leave out the key and place, but
        // the values must be streamed in the order of the columns. An empty key stands for key(),
        // so no row can test an empty key.
        const auto row = [&](const char* name, const QByteArray& bytes, SegmentFault fault,
                             const QByteArray& k = QByteArray(), const QString& writer = kWriter, qint64 sequence = 7) {
            QTest::newRow(name) << bytes << (k.isEmpty() ? key() : k) << writer << sequence << fault;
        };
        row("empty", QByteArray(), SegmentFault::NotASegment);
        row("garbage", QByteArray(4096, '\x93'), SegmentFault::NotASegment);
        // replace() changes the array in place, so it works on a copy and leaves good untouched
        // for later rows.
        row("a later format", QByteArray(good).replace(11, 1, "\x02"), SegmentFault::NotASegment);
        // The writer id fills bytes 12 to 47, so 30 bytes end in the middle of it.
        row("cut in the header", good.left(30), SegmentFault::Truncated);
        row("cut after the header", good.left(96), SegmentFault::Truncated);
        row("cut in the last piece", good.left(good.size() - 5), SegmentFault::Truncated);
        QByteArray flipped = good;
        flipped[good.size() - 20] = static_cast<char>(flipped[good.size() - 20] ^ 0x40);
        row("a byte changed", flipped, SegmentFault::Damaged);
        row("bytes added after", good + "x", SegmentFault::Damaged);
        row("another passphrase", good, SegmentFault::OtherKey, key_of("另一个口令"));
        row("renamed to another number", good, SegmentFault::WrongPlace, QByteArray(), kWriter, 8);
        row("moved to another writer's folder", good, SegmentFault::WrongPlace, QByteArray(), kOtherWriter, 7);
        // The header says what the new place needs, but it is bound into the encryption.
        QByteArray moved = good;
        // Both ids are 36 characters, so nothing after them shifts. The place check now has no
        // reason to object, and the refusal must come from decryption.
        moved.replace(12, 36, kOtherWriter.toLatin1());
        row("header rewritten for another writer", moved, SegmentFault::Damaged, QByteArray(), kOtherWriter, 7);

        syncing::SegmentHeader future = header();
        // 3LL makes the whole product 64-bit: 94608000000 ms does not fit in a 32-bit int.
        future.written_ms = kNow + 3LL * 365 * 24 * 3600 * 1000;
        row("written years ahead", syncing::write_segment(key(), future, sample_records()), SegmentFault::FromTheFuture);
        std::vector<Record> ahead = sample_records();
        // Only this record lies ahead; the header keeps its normal time. One such record must
        // refuse the whole segment.
        ahead[1].version.time = kNow + 2LL * 365 * 24 * 3600 * 1000;
        row("a version years ahead", syncing::write_segment(key(), header(), ahead), SegmentFault::FromTheFuture);
        // The start is a good segment, and added bytes alone would mean Damaged, so the size limit
        // has to be applied first.
        row("enormous", good + QByteArray(syncing::kMaxSegmentBytes, '\0'), SegmentFault::TooLarge);
    }

    void bad_segments_are_refused_by_name()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reading_key);
        QFETCH(QString, writer);
        QFETCH(qint64, sequence);
        QFETCH(SegmentFault, fault);
        const syncing::SegmentRead read = syncing::read_segment(reading_key, bytes, writer, sequence, kNow);
        QCOMPARE(read.fault, fault);
        QVERIFY(read.records.empty());
        QVERIFY(!syncing::fault_message(read.fault, QStringLiteral("笔记本"), QStringLiteral("0000000000000007.seg"))
                     .isEmpty());
    }

    // Whatever one byte, or the length, becomes, the segment never reads as a good one.
    void no_change_reads_as_good()
    {
        const QByteArray good = syncing::write_segment(key(), header(), sample_records());
        // A fixed seed repeats the same changes on every run, so the index printed on failure is
        // enough to find the case again.
        QRandomGenerator random(20270104);
        for (int i = 0; i < 3000; ++i) {
            QByteArray bytes = good;
            if (i % 3 == 0) {
                // bounded() excludes its upper limit, so the new length runs from 0 to size - 1
                // and at least one byte is lost.
                bytes.truncate(random.bounded(static_cast<int>(good.size())));
            } else {
                const int at = random.bounded(static_cast<int>(good.size()));
                // The mask is between 1 and 255. A mask of 0 would leave the byte as it was, and
                // the segment would rightly read as good.
                bytes[at] = static_cast<char>(bytes[at] ^ (1 + random.bounded(255)));
            }
            const syncing::SegmentRead read = syncing::read_segment(key(), bytes, kWriter, 7, kNow);
            QVERIFY2(read.fault != SegmentFault::None, qPrintable(QString::number(i)));
            QVERIFY(read.records.empty());
        }
    }

    void the_key_comes_from_passphrase_and_salt()
    {
        const QByteArray salt = syncing::new_salt();
        QCOMPARE(salt.size(), syncing::kSaltBytes);
        QVERIFY(syncing::new_salt() != salt);
        const QByteArray a = syncing::derive_key(QStringLiteral("口令"), salt);
        QCOMPARE(a.size(), syncing::kKeyBytes);
        QCOMPARE(syncing::derive_key(QStringLiteral("口令"), salt), a);
        QVERIFY(syncing::derive_key(QStringLiteral("口令"), syncing::new_salt()) != a);
        // The trailing space counts: a passphrase is not trimmed before the key is derived.
        QVERIFY(syncing::derive_key(QStringLiteral("口令 "), salt) != a);
        // A salt of the wrong length gives an empty key, so callers have to check for one.
        QVERIFY(syncing::derive_key(QStringLiteral("口令"), salt.left(8)).isEmpty());
        QCOMPARE(syncing::key_check(a), syncing::key_check(a));
        QVERIFY(syncing::key_check(a) != syncing::key_check(syncing::derive_key(QStringLiteral("别的"), salt)));
    }
};

QTEST_MAIN(tst_segment)
#include "tst_segment.moc"

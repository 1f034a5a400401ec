// Fuzz target for the search index: a diary made by the program, with a journal whose index has
// leaves and interior nodes, has the rows of that index's segment tables (the roots and numbers
// of its segments, the blocks below them) changed as the input says. Then, as the search worker
// does before a journal's first search, the index is read through; when it passes, searches run
// over it. Any crash or sanitizer report is a finding. Each input's changes are rolled back, so
// every input starts from the same index.

#include "journal_store.h"
#include "schema.h"
#include "search_index.h"
#include "sqlite.h"
#include "store_error.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// Where the searches leave what they read, so the reads are not optimised away.
volatile std::size_t checksum;

namespace {

const QString kKey = QStringLiteral("6d1f0a5c93e84b27a16f05c8d2e94b71c03fa85e62d19b74e8a05c3f716db2e9");

struct Row {
    qint64 rowid = 0;
    QByteArray blob;           // the root, or the block
    qint64 numbers[3] = {0, 0, 0}; // start_block, leaves_end_block, end_block (segdir only)
    bool changed = false;
};

struct Index {
    QTemporaryDir dir;
    std::unique_ptr<store::JournalStore> store;
    qint32 journal_id = 0;
    QByteArray table;
    std::vector<Row> segdir;
    std::vector<Row> segments;
};

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "fuzz_search_index: %s\n", what);
    std::abort();
}

// The diary every input starts from, made once.
Index& the_index()
{
    // Let go of at exit, so the folder and the diary in it go too.
    static const std::unique_ptr<Index> made = [] {
        auto index = std::make_unique<Index>();
        if (!index->dir.isValid())
            give_up("no temporary folder");
        const QString path = QDir(index->dir.path()).filePath(QStringLiteral("Xjournal.mdb"));
        try {
            {
                store::Database db = store::Database::create_new(path, kKey.toUtf8());
                db.exec(store::schema::kMakeStore);
            }
            index->store = store::open_journal_store(path, kKey);
            store::Database& db = index->store->database();
            index->journal_id = index->store->add_journal(QStringLiteral("日记"), QString());
            {
                // Enough distinct words in one go for segments with interior nodes.
                store::Transaction adding(db);
                for (int i = 0; i < 400; ++i)
                    store::Statement(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                         " VALUES (?, '2026/12/15', '09:00:00', ?)")
                        .bind(1, index->journal_id)
                        .bind(2, QStringLiteral("第%1天在公园散步，%2").arg(i).arg(QString::number(i * 7919, 36)))
                        .run();
                adding.commit();
            }
            if (!search::update_search_index(*index->store))
                give_up("the index was not built");
            index->table = "entry_grams_" + QByteArray::number(index->journal_id);
            store::Statement roots(db, ("SELECT rowid, root, start_block, leaves_end_block, end_block FROM " +
                                        index->table + "_segdir ORDER BY rowid")
                                           .constData());
            while (roots.step()) {
                Row row;
                row.rowid = roots.column_int(0);
                row.blob = roots.column_blob(1);
                for (int i = 0; i < 3; ++i)
                    row.numbers[i] = roots.column_int(2 + i);
                index->segdir.push_back(row);
            }
            store::Statement blocks(db, ("SELECT blockid, block FROM " + index->table + "_segments ORDER BY blockid")
                                            .constData());
            while (blocks.step())
                index->segments.push_back(Row{blocks.column_int(0), blocks.column_blob(1), {0, 0, 0}, false});
        } catch (const store::StoreError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            give_up("the diary could not be made");
        }
        if (index->segdir.empty() || index->segments.empty())
            give_up("the index has no blocks below its roots");
        // The attacker's own connection writes the rows; the engine refuses that by default.
        index->store->database().set_defensive(false);
        return index;
    }();
    return *made;
}

// Reads the input a byte at a time; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int word() { return byte() | (byte() << 8); }
    QByteArray bytes(std::size_t count)
    {
        QByteArray taken;
        while (count-- > 0 && more())
            taken.append(char(byte()));
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One change of a blob: bytes overwritten, cut short, replaced, or bytes put in.
void change_blob(QByteArray& blob, Input& input)
{
    const int kind = input.byte() % 4;
    const int at = blob.isEmpty() ? 0 : input.word() % (blob.size() + 1);
    const QByteArray payload = input.bytes(input.byte() % 32);
    switch (kind) {
    case 0:
        for (int i = 0; i < payload.size() && at + i < blob.size(); ++i)
            blob[at + i] = payload[i];
        break;
    case 1:
        blob.truncate(at);
        break;
    case 2:
        blob = payload;
        break;
    default:
        blob.insert(at, payload);
        break;
    }
}

void mutate(Index& index, Input& input)
{
    while (input.more()) {
        const int what = input.byte() % 4;
        if (what <= 1) {
            Row& row = index.segdir[input.byte() % index.segdir.size()];
            if (what == 0)
                change_blob(row.blob, input);
            else
                row.numbers[input.byte() % 3] += static_cast<std::int8_t>(input.byte());
            row.changed = true;
        } else {
            Row& row = index.segments[input.word() % index.segments.size()];
            change_blob(row.blob, input);
            row.changed = true;
        }
    }
}

void write_changed(Index& index)
{
    store::Database& db = index.store->database();
    for (const Row& row : index.segdir) {
        if (!row.changed)
            continue;
        db.exec(("UPDATE " + index.table + "_segdir SET root = X'" + row.blob.toHex() +
                 "', start_block = " + QByteArray::number(row.numbers[0]) +
                 ", leaves_end_block = " + QByteArray::number(row.numbers[1]) +
                 ", end_block = " + QByteArray::number(row.numbers[2]) + " WHERE rowid = " + QByteArray::number(row.rowid))
                    .constData());
    }
    for (const Row& row : index.segments) {
        if (row.changed)
            db.exec(("UPDATE " + index.table + "_segments SET block = X'" + row.blob.toHex() +
                     "' WHERE blockid = " + QByteArray::number(row.rowid))
                        .constData());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Index& index = the_index();
    // Every input changes the rows as the diary holds them; they are put back after it.
    std::vector<Row> segdir = index.segdir;
    std::vector<Row> segments = index.segments;
    Input input(data, size);
    mutate(index, input);
    try {
        store::Transaction changes(index.store->database());
        write_changed(index);
        if (search::search_index::journal_index_is_sound(index.store->database(), index.journal_id)) {
            std::size_t sum = 0;
            for (const QString& query : {QStringLiteral("公园 散步"), QStringLiteral("第1"), QStringLiteral("天在 z"),
                                         QStringLiteral("没有的词")}) {
                for (const store::Found& found : search::search_entries(*index.store, index.journal_id, query, 50))
                    sum += std::size_t(found.rowid) + std::size_t(found.entry.size());
            }
            checksum = checksum + sum;
        }
        // Not committed: the next input starts from the index as it was made.
    } catch (const store::StoreError&) {
        // The engine finding the index corrupt is an answer, not a finding.
    }
    index.segdir = std::move(segdir);
    index.segments = std::move(segments);
    return 0;
}

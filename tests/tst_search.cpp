// Searching a journal: what matches (a table of entries and queries, through the index as
// add_entry keeps it, as it is built afterwards, and without it), that the index follows adds,
// deletes and changes at once (a changed or deleted entry's old words leave it), that a store
// with the index stays usable by an earlier build and is repaired after one wrote to it,
// stopping a search, and the excerpt of a result.

#include "journal_store.h"
#include "search_index.h"
#include "search_text.h"
#include "search_worker.h"
#include "sqlite.h"
#include "worker.h"
#include "testsupport.h"

#include <QSet>
#include <QTest>

#include <thread>

using store::JournalStore;
using store::StoreError;

namespace {

// Keeps the order of the results, so comparing the returned list checks the newest-first order as
// well as the matches.
QStringList texts_of(const std::vector<store::Found>& found)
{
    QStringList texts;
    for (const auto& hit : found)
        texts << hit.entry;
    return texts;
}

// The schema the diary's own tables were made with, to show the index leaves them alone.
QStringList diary_schema(const QString& path)
{
    store::Database raw = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    // tbl_name is the table an object belongs to, so an index or trigger added to journals or
    // entries would show up here too, not only a changed table definition.
    store::Statement rows(raw, "SELECT sql FROM sqlite_master WHERE tbl_name IN ('journals', 'entries') ORDER BY name");
    QStringList schema;
    while (rows.step())
        schema << rows.column_text(0);
    return schema;
}

QStringList index_tables(const QString& path)
{
    store::Database raw = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    // Matches only the virtual tables themselves; the helper tables that FTS4 creates beside each
    // one are ordinary tables and stay out. The order is by name, so expected lists must be sorted
    // too: entry_grams_1 comes before entry_grams_gone_2_1, since digits sort before letters.
    store::Statement rows(raw, "SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name");
    QStringList names;
    while (rows.step())
        names << rows.column_text(0);
    return names;
}

// True when every entry is in the index, so a search reads none of them directly.
bool fully_indexed(const QString& path)
{
    store::Database raw = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    // The row with journal_id 0 stands for all journals together. Only the highest rowid is
    // compared, so this says nothing about gaps below it, and with no entries max gives NULL and
    // the comparison does not come out as 1.
    store::Statement rows(raw, "SELECT (SELECT max_rowid FROM search_index WHERE journal_id = 0)"
                               " = (SELECT max(rowid) FROM entries)");
    return rows.step() && rows.column_int(0) == 1;
}

// What an earlier build runs to add an entry and to delete a journal: the same SQL, on a
// connection that knows nothing of the index.
void old_build_adds(store::Database& db, qint32 journal_id, const QString& text)
{
    // No rowid is given, so SQLite chooses one, and it may be a number that a deleted entry had
    // before. Nothing here touches search_index or the index tables, which then lag behind the
    // entries.
    store::Statement(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, ?, ?)")
        .bind(1, journal_id).bind(2, QStringLiteral("2026/12/15")).bind(3, QStringLiteral("09:00:00")).bind(4, text)
        .run();
}

void old_build_deletes(store::Database& db, qint32 journal_id)
{
    // Both deletes commit together, so no other connection sees the journal with its entries half
    // removed. The journal's index table and its row in search_index stay behind.
    store::Transaction transaction(db);
    store::Statement(db, "DELETE FROM entries WHERE journal_id = ?").bind(1, journal_id).run();
    store::Statement(db, "DELETE FROM journals WHERE journal_id = ?").bind(1, journal_id).run();
    transaction.commit();
}

// The entries whose index terms hold the word: what the index itself still answers, before the
// search checks each candidate against the text.
QList<qint64> indexed_with(const QString& path, qint32 journal_id, const QString& word)
{
    store::Database raw = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    // A table name cannot be bound as a parameter, so the journal number is put into the SQL text;
    // the word itself is bound below.
    const QByteArray sql = QStringLiteral("SELECT docid FROM entry_grams_%1 WHERE terms MATCH ? ORDER BY docid")
                               .arg(journal_id).toLatin1();
    store::Statement rows(raw, sql.constData());
    // The word goes through the search's own splitting and query building, so it is turned into
    // the same kind of terms that index_terms stored. No entry text is read, so stale terms would
    // show up here even where a search filters them out.
    rows.bind(1, search::index_query(search::search_words(word)));
    QList<qint64> docids;
    while (rows.step())
        docids << rows.column_int(0);
    return docids;
}

// Every term the full-text tables' leaves hold, whatever a search would still see of them: read
// from the leaf nodes themselves (a height byte of 0, then each term as the prefix it shares with
// the one before, its own bytes and its document list), in the roots and the segments' blocks.
QSet<QByteArray> terms_in_leaves(const QString& path)
{
    store::Database raw = store::Database::open_existing(path, testing::kTestPassword.toUtf8(), 1000);
    QStringList tables;
    {
        store::Statement rows(raw, "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'entry_grams_*_segdir'");
        while (rows.step())
            tables << rows.column_text(0).chopped(int(qstrlen("_segdir")));
    }
    QList<QByteArray> nodes;
    for (const QString& table : std::as_const(tables)) {
        for (const QString& sql : {QStringLiteral("SELECT root FROM \"%1_segdir\"").arg(table),
                                   QStringLiteral("SELECT block FROM \"%1_segments\"").arg(table)}) {
            store::Statement rows(raw, sql.toUtf8().constData());
            while (rows.step())
                nodes << rows.column_blob(0);
        }
    }
    QSet<QByteArray> terms;
    for (const QByteArray& node : std::as_const(nodes)) {
        int at = 0;
        const auto varint = [&] {
            quint64 value = 0;
            for (int shift = 0; at < node.size(); shift += 7) {
                const auto byte = static_cast<unsigned char>(node.at(at++));
                value |= quint64(byte & 0x7f) << shift;
                if (!(byte & 0x80))
                    break;
            }
            return value;
        };
        if (node.isEmpty() || varint() != 0)
            continue; // an interior node: its terms are only boundaries, found again in the leaves
        QByteArray term;
        for (bool first = true; at < node.size(); first = false) {
            const int prefix = first ? 0 : int(varint());
            const int suffix = int(varint());
            term = term.left(prefix) + node.mid(at, suffix);
            at += suffix;
            at += int(varint()); // its document list
            terms.insert(term);
        }
    }
    return terms;
}

// What an earlier build's add_entry did with the index: its own form of table, which can only grow.
void old_build_indexes(store::Database& db, qint32 journal_id, qint64 rowid, const QString& text)
{
    const QString table = QStringLiteral("entry_grams_%1").arg(journal_id);
    store::Statement exists(db, "SELECT 1 FROM search_index WHERE journal_id = ?");
    exists.bind(1, journal_id);
    // The row in search_index tells whether the journal has its table yet. The first entry of a
    // journal creates both, and later calls only add to them.
    if (!exists.step()) {
        // With content="" FTS4 keeps the terms but not the text, and such a table accepts no
        // DELETE or UPDATE. That is why an entry's old words cannot be taken out of it and the
        // journal has to be indexed afresh on a change.
        db.exec(QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts4(content=\"\", matchinfo=fts3, order=DESC, terms)")
                    .arg(table).toLatin1().constData());
        // Starts from zero because the UPDATE below adds the first entry as well; without this row
        // it would change nothing for the journal.
        store::Statement(db, "INSERT INTO search_index(journal_id, max_rowid, entry_count) VALUES (?, 0, 0)")
            .bind(1, journal_id).run();
    }
    store::Statement(db, QStringLiteral("INSERT INTO %1(docid, terms) VALUES (?, ?)").arg(table).toLatin1().constData())
        .bind(1, rowid).bind(2, search::index_terms(text)).run();
    // One statement moves both the journal's row and the total in row 0. For the first entry, with
    // rowid 5, the journal's row goes from 0 and 0 to 5 and 1; max keeps the mark from moving back
    // when a lower rowid is added later.
    const char* bump = "UPDATE search_index SET max_rowid = max(max_rowid, ?), entry_count = entry_count + 1"
                       " WHERE journal_id = ? OR journal_id = 0";
    store::Statement(db, bump).bind(1, rowid).bind(2, journal_id).run();
}

// When update_search_index runs in a pass of the matching test: before the entries are written, so
// that add_entry maintains the index; after them, so that it is built in one go; or not at all, so
// that the search has to do without.
enum class Index { KeptByAdds, BuiltAfter, None };

} // namespace

// The macro specialises a Qt template and must stand at global scope, so the unnamed namespace is
// closed before it and opened again after it.
Q_DECLARE_METATYPE(Index)

namespace {
// How the journal is indexed when an entry is changed: by update_search_index before the adds, by
// old_build_indexes in its table that can only grow, or not at all.
enum class IndexForm { Ours, EarlierBuilds, NotYetIndexed };
} // namespace
Q_DECLARE_METATYPE(IndexForm)

class TestSearch : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Connection); }
    void cleanup() { cleanup_fixture(); }

    // Three sets of entries serve all rows: Chinese sentences, Latin and full-width text, and text
    // full of query syntax. Every query runs against its whole set, so an expected list also
    // states which entries must not match.
    void finds_entries_containing_every_word_data()
    {
        QTest::addColumn<QStringList>("entries"); // in the order written
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected"); // newest first

        const QStringList days = {QStringLiteral("今天天气很好"), QStringLiteral("天真的孩子"),
                                  QStringLiteral("去公园散步，天气晴"), QStringLiteral("明天")};
        QTest::newRow("pair inside what a word splitter keeps whole") << days << QStringLiteral("天气")
            << QStringList{"去公园散步，天气晴", "今天天气很好"};
        // The characters are the second and third of 今天天气很好, the end of one word and the start of
        // the next, so an index of whole words would miss them.
        QTest::newRow("pair across words") << days << QStringLiteral("天天")
            << QStringList{"今天天气很好"};
        // In 明天 no character follows 天, so an index made of character pairs alone would have no
        // pair beginning with it and would lose this entry.
        QTest::newRow("one character, also the last of an entry") << days << QStringLiteral("天")
            << QStringList{"明天", "去公园散步，天气晴", "天真的孩子", "今天天气很好"};
        QTest::newRow("one character only at the end") << days << QStringLiteral("晴")
            << QStringList{"去公园散步，天气晴"};
        QTest::newRow("punctuation") << days << QStringLiteral("步，天")
            << QStringList{"去公园散步，天气晴"};
        // 天气 alone is in two entries and 公园 narrows them to one. The two spaces between the words
        // must not produce an empty word.
        QTest::newRow("several words, all needed") << days << QStringLiteral("天气  公园")
            << QStringList{"去公园散步，天气晴"};
        QTest::newRow("words split by an ideographic space") << days << QStringLiteral("晴　公园")
            << QStringList{"去公园散步，天气晴"};
        // The query strings together the text of two entries. A match has to lie within a single
        // entry, so nothing is found.
        QTest::newRow("longer than any entry") << days << QStringLiteral("今天天气很好去公园散步天气晴")
            << QStringList{};
        // A query without any word finds nothing, rather than every entry.
        QTest::newRow("nothing typed") << days << QStringLiteral("  \t ") << QStringList{};

        const QStringList latin = {QStringLiteral("学习Qt编程"), QStringLiteral("HELLO World"),
                                   QStringLiteral("ＡＢＣ１２３全角"), QStringLiteral("abc123半角"),
                                   QStringLiteral("a\nb x")};
        QTest::newRow("Chinese and Latin mixed") << latin << QStringLiteral("qt编")
            << QStringList{"学习Qt编程"};
        QTest::newRow("case") << latin << QStringLiteral("hello WORLD") << QStringList{"HELLO World"};
        // Case and width are both evened out, in the query and in the entry, so full-width
        // capitals also find plain lower-case letters. abc123半角 comes first because it was written
        // later.
        QTest::newRow("full-width query") << latin << QStringLiteral("ＡＢＣ")
            << QStringList{"abc123半角", "ＡＢＣ１２３全角"};
        QTest::newRow("full-width digits in the entry") << latin << QStringLiteral("c12")
            << QStringList{"abc123半角", "ＡＢＣ１２３全角"};
        QTest::newRow("one Latin letter") << latin << QStringLiteral("B")
            << QStringList{"a\nb x", "abc123半角", "ＡＢＣ１２３全角"};
        // The entry with a line break between a and b must stay out: dropping the break when the
        // terms are made would turn it into ab.
        QTest::newRow("a line break separates, it does not join") << latin << QStringLiteral("ab")
            << QStringList{"abc123半角", "ＡＢＣ１２３全角"};

        // These entries contain characters and words that mean something in an FTS4 query. The
        // rows below check that typed text is taken literally and never as an operator.
        const QStringList syntax = {QStringLiteral("他说\"你好\""), QStringLiteral("你好"),
                                    QStringLiteral("a*b"), QStringLiteral("ab"), QStringLiteral("x OR y"),
                                    QStringLiteral("零下-1度"), QStringLiteral("NEAR/2 远"),
                                    QStringLiteral("^开头"), QStringLiteral("列:值"),
                                    QStringLiteral("AND NOT"), QStringLiteral("it's 'quoted'")};
        QTest::newRow("quotes") << syntax << QStringLiteral("\"你好\"") << QStringList{"他说\"你好\""};
        QTest::newRow("lone quote") << syntax << QStringLiteral("\"") << QStringList{"他说\"你好\""};
        // Read as a prefix search this would also find ab; taken literally it needs the star
        // itself.
        QTest::newRow("star") << syntax << QStringLiteral("a*") << QStringList{"a*b"};
        QTest::newRow("lone star") << syntax << QStringLiteral("*") << QStringList{"a*b"};
        QTest::newRow("OR is a word") << syntax << QStringLiteral("x OR") << QStringList{"x OR y"};
        // As an operator, OR would find three of the entries here. As an ordinary word it must be
        // present along with 你好 and ab, and no entry holds all three.
        QTest::newRow("OR between words") << syntax << QStringLiteral("你好 OR ab") << QStringList{};
        QTest::newRow("minus") << syntax << QStringLiteral("-1") << QStringList{"零下-1度"};
        QTest::newRow("NEAR") << syntax << QStringLiteral("NEAR/2") << QStringList{"NEAR/2 远"};
        QTest::newRow("caret") << syntax << QStringLiteral("^开") << QStringList{"^开头"};
        QTest::newRow("colon") << syntax << QStringLiteral("列:") << QStringList{"列:值"};
        QTest::newRow("AND NOT") << syntax << QStringLiteral("NOT") << QStringList{"AND NOT"};
        QTest::newRow("single quotes") << syntax << QStringLiteral("'q") << QStringList{"it's 'quoted'"};
    }

    void finds_entries_containing_every_word()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);

        // The same row must give the same answer however the index came about, so each way runs in
        // turn against the one expected list.
        for (const Index index : {Index::KeptByAdds, Index::BuiltAfter, Index::None}) {
            // Each pass needs an empty store of its own; otherwise the entries of the passes would
            // pile up, and the last pass would still find the index left by the one before.
            cleanup();
            init();
            // Runs on a store without entries, so everything added afterwards reaches the index
            // through add_entry alone.
            if (index == Index::KeptByAdds)
                QVERIFY(search::update_search_index(*store_));
            const qint32 mine = store_->add_journal(QStringLiteral("我的"), QString());
            const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
            // The other journal holds the same words and is written in between; it must never show.
            for (const QString& text : entries) {
                store_->add_entry(mine, QStringLiteral("2026/12/15"), QTime(9, 0), text);
                store_->add_entry(other, QStringLiteral("2026/12/15"), QTime(9, 0), text + QStringLiteral("（别的）"));
            }
            if (index == Index::BuiltAfter)
                QVERIFY(search::update_search_index(*store_));
            // Without this check the pass could succeed by reading the entries directly, and a
            // broken index would go unnoticed.
            if (index != Index::None)
                QVERIFY(fully_indexed(temp_->path()));
            const auto found = search::search_entries(*store_, mine, query, 100);
            QCOMPARE(texts_of(found), expected);
            // Strictly falling rowids mean newest first and no entry twice. The loop starts at 1,
            // so an empty or single result passes.
            for (std::size_t i = 1; i < found.size(); ++i)
                QVERIFY(found[i - 1].rowid > found[i].rowid);
        }
    }

    void a_result_carries_its_day_and_time_and_the_limit_holds()
    {
        QVERIFY(search::update_search_index(*store_));
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(21, 5, 9), QStringLiteral("晚上下雨"));
        // Writes five entries at 08:00 to 08:04 after the evening one, which has a later date. The
        // limit of 3 then keeps numbers 4, 3 and 2, which shows that newest means written last,
        // not dated last.
        for (int i = 0; i < 5; ++i)
            store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(8, i), QStringLiteral("早上下雨 %1").arg(i));
        const auto found = search::search_entries(*store_, id, QStringLiteral("下雨"), 3);
        QCOMPARE(texts_of(found), (QStringList{"早上下雨 4", "早上下雨 3", "早上下雨 2"}));
        QCOMPARE(found.front().entry_date, QStringLiteral("2026/12/15"));
        QCOMPARE(found.front().entry_time, QTime(8, 4));
        // The entry that the limit cut off above is still reachable by a word of its own, with its
        // own day and time.
        const auto night = search::search_entries(*store_, id, QStringLiteral("晚上"), 100);
        QCOMPARE(night.size(), std::size_t(1));
        QCOMPARE(night.front().entry_date, QStringLiteral("2026/12/16"));
        QCOMPARE(night.front().entry_time, QTime(21, 5, 9));
    }

    void an_added_entry_and_a_deleted_journal_show_at_once()
    {
        // The index has to exist before the adds and the delete below, since the test is about how
        // those calls keep it up to date.
        QVERIFY(search::update_search_index(*store_));
        const qint32 keep = store_->add_journal(QStringLiteral("留下"), QString());
        const qint32 gone = store_->add_journal(QStringLiteral("删掉"), QString());
        store_->add_entry(gone, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("秘密的天气"));
        store_->add_entry(keep, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("天气一"));
        // A second connection, as the search window has, sees both at once.
        auto searcher = search::open_indexed_store(temp_->path(), testing::kTestPassword);
        QCOMPARE(texts_of(search::search_entries(*searcher, gone, QStringLiteral("天气"), 100)), QStringList{"秘密的天气"});

        // delete_journal returns the number of the journal it removed, which the names of the
        // retired tables are built from.
        QCOMPARE(store_->delete_journal(QStringLiteral("删掉")), gone);
        QVERIFY(search::search_entries(*searcher, gone, QStringLiteral("天气"), 100).empty());
        // Its index is only set aside (clearing it takes seconds for a big journal)...
        const QString kept = QStringLiteral("entry_grams_%1").arg(keep);
        // The name ends in the journal number and a counter. The counter is 1 for the first table
        // set aside under this number and 2 for the next, so a second deletion does not collide
        // with a table still waiting to be cleared.
        const QString retired = QStringLiteral("entry_grams_gone_%1_1").arg(gone);
        QCOMPARE(index_tables(temp_->path()), (QStringList{kept, retired}));
        // ...under a name no journal's table ever has, so even a journal given the same number
        // (our schema never does that; a file written by other means may) starts without them.
        {
            store::Database other = temp_->raw();
            // The number is given explicitly in order to reuse that of the deleted journal, which
            // add_journal offers no way to ask for.
            store::Statement(other, "INSERT INTO journals(journal_id, name, password, protected) VALUES (?, '新的', 'None', '0')")
                .bind(1, gone).run();
        }
        const qint32 again = gone;
        store_->add_entry(again, QStringLiteral("2026/12/16"), QTime(8, 0), QStringLiteral("新的天气"));
        QCOMPARE(texts_of(search::search_entries(*searcher, again, QStringLiteral("天气"), 100)), QStringList{"新的天气"});
        QCOMPARE(store_->delete_journal(QStringLiteral("新的")), again);
        QCOMPARE(index_tables(temp_->path()), (QStringList{kept, retired, QStringLiteral("entry_grams_gone_%1_2").arg(gone)}));

        // The deleted journal held the newest entry; the next one still goes into the index.
        store_->add_entry(keep, QStringLiteral("2026/12/16"), QTime(9, 0), QStringLiteral("天气二"));
        QCOMPARE(texts_of(search::search_entries(*searcher, keep, QStringLiteral("天气"), 100)), (QStringList{"天气二", "天气一"}));
        // The answers before and after this call must be equal: add_entry has already indexed the
        // entry, and the update may neither lose it nor list it twice.
        QVERIFY(search::update_search_index(*store_));
        QCOMPARE(texts_of(search::search_entries(*searcher, keep, QStringLiteral("天气"), 100)), (QStringList{"天气二", "天气一"}));
        QVERIFY(fully_indexed(temp_->path()));

        // Cleared a block at a time, then gone.
        QVERIFY(search::drop_leftover_indexes(*searcher, nullptr, 1));
        QCOMPARE(index_tables(temp_->path()), QStringList{kept});
        // Clearing the retired tables must leave the table of the remaining journal alone, hence
        // the same search once more.
        QCOMPARE(texts_of(search::search_entries(*searcher, keep, QStringLiteral("天气"), 100)), (QStringList{"天气二", "天气一"}));
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    void adding_the_index_leaves_the_diary_tables_as_they_were()
    {
        const QStringList before = diary_schema(temp_->path());
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("天气"));
        // The entry was written before any index existed, so this first run has both a table to
        // create and an entry to put in it.
        QVERIFY(search::update_search_index(*store_));
        QVERIFY(search::update_search_index(*store_)); // a second time changes nothing and fails nothing
        QCOMPARE(diary_schema(temp_->path()), before);
        QCOMPARE(index_tables(temp_->path()), QStringList{QStringLiteral("entry_grams_%1").arg(id)});
        store_->check_whole_file();
    }

    // An earlier build deletes the journal holding the newest entries, then adds entries, which
    // take those rowids again, to a journal of ours and to a new journal.
    void an_earlier_builds_writes_are_found_and_forgotten_after_the_next_start()
    {
        QVERIFY(search::update_search_index(*store_));
        const qint32 mine = store_->add_journal(QStringLiteral("我的"), QString());
        const qint32 gone = store_->add_journal(QStringLiteral("删掉"), QString());
        store_->add_entry(mine, QStringLiteral("2026/12/14"), QTime(9, 0), QStringLiteral("天气旧"));
        for (int i = 0; i < 3; ++i)
            store_->add_entry(gone, QStringLiteral("2026/12/14"), QTime(9, i), QStringLiteral("别人的天气"));
        // Closes our connection, so that the raw one below writes on its own and opening the store
        // again stands for the next start.
        store_.reset();

        qint32 theirs = 0;
        {
            store::Database old_build = temp_->raw();
            old_build_deletes(old_build, gone);
            // Counting rowids from 1, the old entry has 1 and the deleted ones had 2 to 4. The
            // three entries added here take 2 to 4 again, so the highest rowid equals the mark in
            // the index although other entries now sit there. The mark alone cannot tell that a
            // repair is needed.
            old_build_adds(old_build, mine, QStringLiteral("天气新"));
            store::Statement(old_build, "INSERT INTO journals(name, password, protected) VALUES ('旧版的', 'None', '0')").run();
            // Must be read before the next insert on this connection, which would replace it with
            // the rowid of an entry.
            theirs = static_cast<qint32>(old_build.last_insert_rowid());
            old_build_adds(old_build, theirs, QStringLiteral("旧版写的天气"));
            old_build_adds(old_build, mine, QStringLiteral("天气更新"));
        }

        store_ = search::open_indexed_store(temp_->path(), testing::kTestPassword);
        const QStringList mine_expected{"天气更新", "天气新", "天气旧"};
        // Right even before the repair, and after it through the index.
        QCOMPARE(texts_of(search::search_entries(*store_, mine, QStringLiteral("天气"), 100)), mine_expected);
        QVERIFY(search::update_search_index(*store_));
        QCOMPARE(texts_of(search::search_entries(*store_, mine, QStringLiteral("天气"), 100)), mine_expected);
        QVERIFY(fully_indexed(temp_->path()));
        QCOMPARE(texts_of(search::search_entries(*store_, theirs, QStringLiteral("天气"), 100)), QStringList{"旧版写的天气"});
        QVERIFY(search::search_entries(*store_, gone, QStringLiteral("天气"), 100).empty());
        // Nobody has removed the deleted journal's index table so far; only after this call do the
        // tables match the two journals that are left.
        QVERIFY(search::drop_leftover_indexes(*store_));
        QCOMPARE(index_tables(temp_->path()),
                 (QStringList{QStringLiteral("entry_grams_%1").arg(mine), QStringLiteral("entry_grams_%1").arg(theirs)}));

        // And the entries added from now on are indexed at once again.
        store_->add_entry(theirs, QStringLiteral("2026/12/16"), QTime(9, 0), QStringLiteral("今天天气"));
        QCOMPARE(texts_of(search::search_entries(*store_, theirs, QStringLiteral("天气"), 100)),
                 (QStringList{"今天天气", "旧版写的天气"}));
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    void an_earlier_build_still_adds_and_deletes_in_a_store_with_the_index()
    {
        QVERIFY(search::update_search_index(*store_));
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("天气"));
        store_.reset();
        {
            // Exactly the earlier build: its own store class, its own SQL, no code of the index.
            store::Database old_build = temp_->raw();
            old_build_adds(old_build, id, QStringLiteral("又一天"));
            old_build_deletes(old_build, id);
            // Counts over all journals: the entry in the index and the one added behind its back
            // must both be gone.
            store::Statement left(old_build, "SELECT count(*) FROM entries");
            QVERIFY(left.step());
            QCOMPARE(left.column_int(0), 0);
        }
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
        store_ = search::open_indexed_store(temp_->path(), testing::kTestPassword);
        QVERIFY(search::update_search_index(*store_));
        QVERIFY(search::drop_leftover_indexes(*store_));
        // The only journal was deleted, so no index table may be left once the leftovers are
        // dropped.
        QVERIFY(index_tables(temp_->path()).isEmpty());
    }

    // After a change the search finds the entry by its new words and never by its old ones,
    // and the index itself no longer holds the old ones: in our index, in one an earlier build
    // made (indexed afresh on the change), and for an entry not yet indexed.
    void a_changed_or_deleted_entry_is_found_by_its_new_words_only_data()
    {
        QTest::addColumn<IndexForm>("form");
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<int>("target"); // which of the three entries, in the order written
        // Three forms, two targets and two actions make twelve rows. The oldest and the newest
        // entry are both tried because deleting the newest frees the highest rowid for the next
        // entry.
        for (const auto& [form, form_name] : {std::pair{IndexForm::Ours, "our index"},
                                              std::pair{IndexForm::EarlierBuilds, "an earlier build's index"},
                                              std::pair{IndexForm::NotYetIndexed, "not yet indexed"}}) {
            for (const int target : {0, 2}) {
                for (const bool deletes : {false, true})
                    QTest::addRow("%s, %s the %s", form_name, deletes ? "delete" : "edit", target ? "newest" : "oldest")
                        << form << deletes << target;
            }
        }
    }
    void a_changed_or_deleted_entry_is_found_by_its_new_words_only()
    {
        QFETCH(IndexForm, form);
        QFETCH(bool, deletes);
        QFETCH(int, target);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        // 旧的 is shared by the first and third entry, and the middle one is never changed and
        // serves as a control. From the fourth character on, each target has words that no other
        // entry has.
        const QStringList texts{"旧的天气晴朗", "今天下雨", "旧的心情不错"};
        if (form == IndexForm::Ours)
            QVERIFY(search::update_search_index(*store_));
        for (const QString& text : texts)
            store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), text);
        const auto entries = store_->entries_of_day(id, QStringLiteral("2026/12/15"));
        if (form == IndexForm::EarlierBuilds) {
            store::Database old_build = temp_->raw();
            // Row 0, the total over all journals, must exist before old_build_indexes runs,
            // because that function only updates it and never inserts it.
            old_build.exec("CREATE TABLE search_index (journal_id INTEGER PRIMARY KEY, max_rowid INTEGER NOT NULL,"
                           " entry_count INTEGER NOT NULL); INSERT INTO search_index VALUES (0, 0, 0);");
            for (const auto& entry : entries)
                old_build_indexes(old_build, id, entry.rowid, entry.entry);
        }
        // Uses target as a position, which relies on entries_of_day returning the day in the order
        // written.
        const qint64 rowid = entries.at(target).rowid;
        // Opened before the change, so the searches below show that a connection already open
        // notices it without being opened again.
        auto other_copy = search::open_indexed_store(temp_->path(), testing::kTestPassword);

        if (deletes)
            store_->delete_entry(*store_->entry_at(rowid));
        else
            store_->update_entry(*store_->entry_at(rowid), QStringLiteral("新的阳光"));

        // Skips three characters: 旧的天气晴朗 leaves 气晴朗 and 旧的心情不错 leaves 情不错, words that only the
        // target had.
        const QString old_word = texts.at(target).mid(3);
        QVERIFY(search::search_entries(*other_copy, id, old_word, 100).empty());
        QCOMPARE(texts_of(search::search_entries(*other_copy, id, QStringLiteral("今天"), 100)), QStringList{"今天下雨"});
        QCOMPARE(texts_of(search::search_entries(*other_copy, id, QStringLiteral("新的"), 100)),
                 deletes ? QStringList{} : QStringList{"新的阳光"});
        // Two entries began with 旧的 and one of them has been changed or deleted, so exactly one is
        // left in every row.
        QCOMPARE(search::search_entries(*other_copy, id, QStringLiteral("旧的"), 100).size(), size_t(1));
        // Asks the journal's own index table directly. The form not yet indexed waits until
        // update_search_index has run below.
        if (form != IndexForm::NotYetIndexed) {
            QVERIFY(indexed_with(temp_->path(), id, old_word).isEmpty());
            // An edit keeps the entry's rowid, so the new words must be listed under the same
            // docid as the old ones were.
            QCOMPARE(indexed_with(temp_->path(), id, QStringLiteral("新的阳光")),
                     deletes ? QList<qint64>{} : QList<qint64>{rowid});
        }

        // The next entry may take the deleted newest one's rowid: it is indexed at once all the same.
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(9, 0), QStringLiteral("后来的风"));
        QCOMPARE(texts_of(search::search_entries(*other_copy, id, QStringLiteral("后来"), 100)), QStringList{"后来的风"});
        // Builds the index for the form that had none. For the others it must change no answer,
        // and above all must not bring the old words back.
        QVERIFY(search::update_search_index(*store_));
        QVERIFY(fully_indexed(temp_->path()));
        QVERIFY(indexed_with(temp_->path(), id, old_word).isEmpty());
        QCOMPARE(indexed_with(temp_->path(), id, QStringLiteral("后来")).size(), 1);
        QVERIFY(search::search_entries(*other_copy, id, old_word, 100).empty());
        // What an earlier build made is cleared away; no table of the old form is left.
        QVERIFY(search::drop_leftover_indexes(*store_));
        QCOMPARE(index_tables(temp_->path()), QStringList{QStringLiteral("entry_grams_%1").arg(id)});
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // What a deleted entry, or a changed entry's old text, put into the index goes from every page
    // of it once the background work is done: the engine only hides it behind newer segments, so
    // the journal's table is built afresh beside it and the old one cleared away.
    void a_deleted_or_changed_entry_leaves_no_terms_in_the_index_data()
    {
        QTest::addColumn<bool>("deletes");
        QTest::addRow("deleted") << true;
        QTest::addRow("changed") << false;
    }
    void a_deleted_or_changed_entry_leaves_no_terms_in_the_index()
    {
        QFETCH(bool, deletes);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        QVERIFY(search::update_search_index(*store_));
        const QString secret = QStringLiteral("龘靐齉爩");
        for (int i = 0; i < 40; ++i)
            store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("平常的一天%1").arg(i));
        const qint64 rowid = store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(10, 0), secret);
        QVERIFY(search::update_search_index(*store_));
        QSet<QByteArray> secret_terms;
        for (const QString& term : search::index_terms(secret).split(QLatin1Char(' ')))
            secret_terms.insert(term.toUtf8());
        QVERIFY(terms_in_leaves(temp_->path()).intersects(secret_terms));

        if (deletes)
            store_->delete_entry(*store_->entry_at(rowid));
        else
            store_->update_entry(*store_->entry_at(rowid), QStringLiteral("新的阳光"));
        QVERIFY(search::search_entries(*store_, id, secret, 100).empty());
        QVERIFY(terms_in_leaves(temp_->path()).intersects(secret_terms)); // hidden, not gone

        QVERIFY(search::drop_leftover_indexes(*store_));
        QVERIFY(!terms_in_leaves(temp_->path()).intersects(secret_terms));
        QCOMPARE(index_tables(temp_->path()), QStringList{QStringLiteral("entry_grams_%1").arg(id)});
        QCOMPARE(search::search_entries(*store_, id, QStringLiteral("平常"), 100).size(), size_t(40));
        QCOMPARE(texts_of(search::search_entries(*store_, id, QStringLiteral("新的"), 100)),
                 deletes ? QStringList{} : QStringList{"新的阳光"});
        // Nothing more to build the next time.
        const QStringList tables = index_tables(temp_->path());
        QVERIFY(search::drop_leftover_indexes(*store_));
        QCOMPARE(index_tables(temp_->path()), tables);
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // An earlier build's index of a journal nobody changes is indexed afresh in the background,
    // and the earlier build goes on adding to the new form and deleting journals.
    void an_earlier_builds_index_is_migrated_and_stays_usable_by_it()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("天气一"));
        {
            store::Database old_build = temp_->raw();
            old_build.exec("CREATE TABLE search_index (journal_id INTEGER PRIMARY KEY, max_rowid INTEGER NOT NULL,"
                           " entry_count INTEGER NOT NULL); INSERT INTO search_index VALUES (0, 0, 0);");
            // The entry is already stored, so only its terms are added, under the rowid looked up
            // here; a docid that differs from the entry's rowid would point the search at the
            // wrong entry.
            old_build_indexes(old_build, id, store_->entries_of_day(id, QStringLiteral("2026/12/15")).at(0).rowid,
                              QStringLiteral("天气一"));
        }
        {
            // A build of the new table cut short by a stop or a kill: set aside by the next build.
            store::Database earlier = temp_->raw();
            earlier.exec(QStringLiteral("CREATE VIRTUAL TABLE entry_grams_next_%1_77 USING fts4(content=\"\", terms)")
                             .arg(id).toLatin1().constData());
        }
        // Added through our own store while the journal still has the table of the other form, so
        // the migration has to carry over these two entries as well as the first.
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(9, 0), QStringLiteral("晴天"));
        store_->add_entry(id, QStringLiteral("2026/12/17"), QTime(9, 0), QStringLiteral("阴天"));
        // As the worker runs it after a hand-over, here one entry per transaction.
        QVERIFY(search::search_index::migrate(store_->database(), nullptr, 1));
        QVERIFY(search::drop_leftover_indexes(*store_));
        QVERIFY(fully_indexed(temp_->path()));
        // 天气一, 晴天 and 阴天 all contain the character, in the last two as the final one; all three
        // must be in the new table.
        QCOMPARE(indexed_with(temp_->path(), id, QStringLiteral("天")).size(), 3);
        // Deletes the newest entry and then the next one, which the new form of table must
        // support. Only 天气一 may remain in the index.
        store_->delete_entry(store_->entries_of_day(id, QStringLiteral("2026/12/17")).at(0));
        store_->delete_entry(store_->entries_of_day(id, QStringLiteral("2026/12/16")).at(0));
        QCOMPARE(index_tables(temp_->path()), QStringList{QStringLiteral("entry_grams_%1").arg(id)});
        QCOMPARE(indexed_with(temp_->path(), id, QStringLiteral("天气")).size(), 1);
        store_.reset();
        {
            store::Database old_build = temp_->raw();
            old_build_adds(old_build, id, QStringLiteral("天气二"));
            // search_index already has a row for the journal, so no table is created and the plain
            // INSERT goes into the migrated one. last_insert_rowid still names the entry added on
            // the line before.
            old_build_indexes(old_build, id, old_build.last_insert_rowid(), QStringLiteral("天气二"));
        }
        store_ = search::open_indexed_store(temp_->path(), testing::kTestPassword);
        QCOMPARE(texts_of(search::search_entries(*store_, id, QStringLiteral("天气"), 100)), (QStringList{"天气二", "天气一"}));
        const qint64 first = store_->entries_of_day(id, QStringLiteral("2026/12/15")).at(0).rowid;
        store_->update_entry(*store_->entry_at(first), QStringLiteral("晴"));
        QCOMPARE(texts_of(search::search_entries(*store_, id, QStringLiteral("天气"), 100)), QStringList{"天气二"});
        // The search above also checks its candidates against the text, so this asks the index
        // itself: 天气 must be gone from the changed entry's terms, leaving only 天气二.
        QCOMPARE(indexed_with(temp_->path(), id, QStringLiteral("天气")).size(), 1);
        store_.reset();
        {
            store::Database old_build = temp_->raw();
            old_build_deletes(old_build, id);
        }
        store_ = search::open_indexed_store(temp_->path(), testing::kTestPassword);
        QVERIFY(search::update_search_index(*store_));
        QVERIFY(search::drop_leftover_indexes(*store_));
        QVERIFY(index_tables(temp_->path()).isEmpty());
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    void a_search_stops_when_asked_and_the_connection_goes_on()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        for (int i = 0; i < 50; ++i)
            store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("第%1天").arg(i));
        // The stop is requested before the search begins, so the result does not depend on timing.
        store::StopToken stop;
        stop.request_stop();
        // The first pass searches without an index and the second with one, because both ways of
        // searching have to heed the stop.
        for (const bool indexed : {false, true}) {
            if (indexed)
                QVERIFY(search::update_search_index(*store_));
            try {
                search::search_entries(*store_, id, QStringLiteral("天"), 100, &stop);
                QFAIL("the search did not stop");
            } catch (const StoreError& error) {
                QCOMPARE(error.kind(), StoreError::Kind::Interrupted);
            }
            // A token that was never asked to stop, on the same connection: the interrupted search
            // must leave nothing behind that cuts this one short. The limit of 100 is above the 50
            // entries, so all of them are expected.
            const store::StopToken go_on;
            QCOMPARE(search::search_entries(*store_, id, QStringLiteral("天"), 100, &go_on).size(), std::size_t(50));
        }
    }

    void building_the_index_stops_when_asked_and_resumes()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        for (int i = 0; i < 30; ++i)
            store_->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("天气%1").arg(i));
        store::StopToken stop;
        stop.request_stop();
        // Returns false when it was stopped before finishing, and true once everything is indexed.
        QVERIFY(!search::update_search_index(*store_, &stop));
        // From another thread, while it works in small batches: whatever it got done is kept.
        store::StopToken later;
        std::thread stopper([&] { later.request_stop(); });
        // One entry per batch gives the other thread many points at which its request can take
        // effect.
        const bool finished = search::update_search_index(*store_, &later, 1);
        // Joined before any check, since a failing QCOMPARE returns from the function, and
        // destroying a thread that was not joined ends the program. The thread also uses later by
        // reference.
        stopper.join();
        // Either outcome is right, depending on which thread was quicker, so the flag is not
        // checked.
        Q_UNUSED(finished);
        // Eleven entries contain 天气2: number 2 itself and 20 to 29. The count must hold however
        // far the build got.
        QCOMPARE(search::search_entries(*store_, id, QStringLiteral("天气2"), 100).size(), std::size_t(11));
        QVERIFY(search::update_search_index(*store_, nullptr, 7));
        QCOMPARE(search::search_entries(*store_, id, QStringLiteral("天气2"), 100).size(), std::size_t(11));
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    void the_excerpt_is_one_line_around_the_first_match_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");

        QTest::newRow("short text whole") << QStringLiteral("今天\n天气很好") << QStringLiteral("天气") << 40
                                          << QStringLiteral("今天 天气很好");
        // The excerpt keeps a little text before the match: 2 characters at width 8, 1 at widths 4
        // and 6, and 6 at width 60. Here it starts at 九, takes 8 characters and gets a mark at
        // both ends, as text was cut on both sides. The marks do not count towards the width.
        QTest::newRow("match in the middle") << QStringLiteral("一二三四五六七八九十天气一二三四五六七八九十")
                                             << QStringLiteral("天气") << 8 << QStringLiteral("…九十天气一二三四…");
        // 八九 is typed second but stands earlier in the text, at position 7 against 22, and the
        // text decides.
        QTest::newRow("earliest of the words") << QStringLiteral("一二三四五六七八九十天气一二三四五六七八九十公园")
                                               << QStringLiteral("公园 八九") << 6 << QStringLiteral("…七八九十天气…");
        QTest::newRow("no match: the start") << QStringLiteral("一二三四五六七八九十") << QStringLiteral("雪") << 4
                                             << QStringLiteral("一二三四…");
        // Only two characters are shown although four would fit: the start is not moved back to
        // fill the width. There is no mark at the end, where nothing was cut.
        QTest::newRow("near the end") << QStringLiteral("一二三四五六七八九十") << QStringLiteral("十") << 4
                                      << QStringLiteral("…九十");
        // A narrow column shows the start of the excerpt: the match must be there.
        QTest::newRow("late in a long text")
            << QString(80, QChar(0x4E00)) + QStringLiteral("老照片") + QString(20, QChar(0x4E8C))
            << QStringLiteral("老照片") << 60
            << QStringLiteral("…") + QString(6, QChar(0x4E00)) + QStringLiteral("老照片") + QString(20, QChar(0x4E8C));
        // Matching ignores case and width, but the excerpt shows the letters as they were written.
        QTest::newRow("full-width match") << QStringLiteral("一二三四五六七八ＡＢＣ九十") << QStringLiteral("abc") << 4
                                          << QStringLiteral("…八ＡＢＣ…");
        // Each separator becomes one space, so the line break of two characters leaves two. The
        // text keeps its length, and positions in it stay valid.
        QTest::newRow("tabs and line separators") << QStringLiteral("a\tb\u2028c\r\nd") << QStringLiteral("b") << 40
                                                  << QStringLiteral("a b c  d");
        // Each emoji takes two UTF-16 units, so the match is at 6, and one unit before it would be
        // the second half of a pair. The excerpt starts at the match instead and ends after one
        // whole emoji, 4 units of the 5 allowed.
        QTest::newRow("a pair of surrogates is never split") << QStringLiteral("😀😀😀天气😀😀😀")
                                                             << QStringLiteral("天气") << 5
                                                             << QStringLiteral("…天气😀…");
    }

    void the_excerpt_is_one_line_around_the_first_match()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(search::search_excerpt(text, search::search_words(query), width), expected);
    }


    // A damaged or crafted index (the engine reads its blobs unchecked and crashed on these) is
    // read through before the journal's first search, and built afresh from the entries: the
    // search finds what the entries hold, and the program lives.
    // Built over many short transactions, the journal's table merges its segments as it goes
    // (an earlier build's table is switched over): every entry is found, by a word all share and
    // by one word of its own, and the table reads through whole.
    void an_index_built_in_many_short_transactions_finds_every_entry()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        constexpr int kEntries = 3000;
        const auto own_word = [](int i) { return QString::number(i * 7919 + 100000, 36); };
        {
            store::Transaction adding(store_->database());
            for (int i = 0; i < kEntries; ++i)
                store::Statement(store_->database(), "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                                     " VALUES (?, '2026/12/15', '09:00:00', ?)")
                    .bind(1, id)
                    .bind(2, QStringLiteral("第%1天在公园散步，%2").arg(i).arg(own_word(i)))
                    .run();
            adding.commit();
        }
        const QByteArray stat = "SELECT count(*) FROM entry_grams_" + QByteArray::number(id) + "_stat WHERE id = 2";
        const auto merges_as_it_goes = [&] {
            store::Statement row(store_->database(), stat.constData());
            return row.step() && row.column_int(0) == 1;
        };
        // Indexed in transactions of 40 entries, far more segments than one level holds; then the
        // table as an earlier build left it, and as many entries again.
        QVERIFY(search::update_search_index(*store_, nullptr, 40));
        QVERIFY(merges_as_it_goes());
        {
            // The engine's defensive setting (SQLite 3.26 and later) keeps SQL off a full-text
            // table's own tables; an earlier build's table is made by lifting it.
            const store::DefensiveOff as_earlier_builds(store_->database());
            store_->database().exec(
                QByteArray("DELETE FROM entry_grams_" + QByteArray::number(id) + "_stat WHERE id = 2").constData());
        }
        for (int i = 0; i < kEntries; ++i)
            store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(10, 0), QStringLiteral("公园里%1").arg(own_word(kEntries + i)));
        QVERIFY(search::update_search_index(*store_, nullptr, 40));
        QVERIFY(merges_as_it_goes());
        QVERIFY(search::search_index::journal_index_is_sound(store_->database(), id));
        QCOMPARE(search::search_entries(*store_, id, QStringLiteral("公园"), 3 * kEntries).size(), size_t(2 * kEntries));
        for (const int i : {0, 1, 777, kEntries - 1, kEntries, 2 * kEntries - 1}) {
            const auto found = search::search_entries(*store_, id, own_word(i), 10);
            QCOMPARE(found.size(), size_t(1));
        }
    }

    // While the index is far behind (being built, as after a restore), a search answers at once
    // from what is indexed and from the newest entries, says it left the middle out, and finds
    // everything once the index has caught up.
    void a_search_while_the_index_is_built_answers_from_what_it_has_and_says_so()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        store::Database& db = store_->database();
        const auto insert = [&](const QString& text) {
            store::Statement(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                 " VALUES (?, '2026/12/15', '09:00:00', ?)")
                .bind(1, id)
                .bind(2, text)
                .run();
        };
        insert(QStringLiteral("旧日子里的灯塔"));
        QVERIFY(search::update_search_index(*store_));
        {
            // Past the index, unseen by it, as a diary put back from a snapshot is.
            store::Transaction adding(db);
            insert(QStringLiteral("中间那年的灯塔"));
            for (int i = 0; i < search::search_index::kReadUnindexedAtMost; ++i)
                insert(QStringLiteral("第%1天").arg(i));
            insert(QStringLiteral("新写的灯塔"));
            adding.commit();
        }
        const auto texts = [&](bool& partial) {
            QStringList found;
            for (const store::Found& entry : search::search_entries(*store_, id, QStringLiteral("灯塔"), 10, nullptr, &partial))
                found << entry.entry;
            return found;
        };
        bool partial = false;
        QCOMPARE(texts(partial), (QStringList{QStringLiteral("新写的灯塔"), QStringLiteral("旧日子里的灯塔")}));
        QVERIFY(partial);
        // Asked without the flag, the search reads everything, as before.
        QCOMPARE(search::search_entries(*store_, id, QStringLiteral("灯塔"), 10).size(), size_t(3));

        QVERIFY(search::update_search_index(*store_));
        QCOMPARE(texts(partial), (QStringList{QStringLiteral("新写的灯塔"), QStringLiteral("中间那年的灯塔"),
                                              QStringLiteral("旧日子里的灯塔")}));
        QVERIFY(!partial);
    }

    void a_damaged_index_is_built_afresh_before_the_first_search_data()
    {
        QTest::addColumn<QByteArray>("damage"); // on the journal's segments, %1 its table
        QTest::newRow("an empty root") << QByteArray("UPDATE %1_segdir SET root = X''");
        QTest::newRow("a root that is text") << QByteArray("UPDATE %1_segdir SET root = 'abc'");
        QTest::newRow("a term past its node") << QByteArray("UPDATE %1_segdir SET root = X'00056162', start_block = 0,"
                                                            " leaves_end_block = 0, end_block = 0");
        QTest::newRow("a prefix longer than the term before")
            << QByteArray("UPDATE %1_segdir SET root = X'00026162020100050163020200', start_block = 0,"
                          " leaves_end_block = 0, end_block = 0");
        QTest::newRow("a doclist past its node") << QByteArray("UPDATE %1_segdir SET root = X'00026162050100',"
                                                               " start_block = 0, leaves_end_block = 0, end_block = 0");
        QTest::newRow("a column that is not there")
            << QByteArray("UPDATE %1_segdir SET root = X'0002616203010100', start_block = 0, leaves_end_block = 0,"
                          " end_block = 0");
        QTest::newRow("a child that is not there")
            << QByteArray("UPDATE %1_segdir SET root = X'01630161', start_block = 1, leaves_end_block = 1, end_block = 1");
        QTest::newRow("a leaf block emptied") << QByteArray("UPDATE %1_segments SET block = X''");
        QTest::newRow("a level that is text") << QByteArray("UPDATE %1_segdir SET level = 'x'");
    }
    void a_damaged_index_is_built_afresh_before_the_first_search()
    {
        QFETCH(QByteArray, damage);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        {
            // Enough distinct words in one go for segments with interior nodes.
            store::Transaction adding(store_->database());
            for (int i = 0; i < 400; ++i)
                store::Statement(store_->database(), "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                                     " VALUES (?, '2026/12/15', '09:00:00', ?)")
                    .bind(1, id)
                    .bind(2, QStringLiteral("第%1天在公园散步，%2").arg(i).arg(QString::number(i * 7919, 36)))
                    .run();
            adding.commit();
        }
        QVERIFY(search::update_search_index(*store_));
        QVERIFY(search::search_index::journal_index_is_sound(store_->database(), id));
        const QByteArray table = "entry_grams_" + QByteArray::number(id);
        {
            store::Database db = temp_->raw();
            db.set_defensive(false); // the attacker's own connection
            db.exec(QByteArray(damage).replace("%1", table).constData());
        }
        QVERIFY(!search::search_index::journal_index_is_sound(temp_->raw(), id));

        search::Searcher searcher([&] { return store::open_journal_store(temp_->path(), testing::kTestPassword); }, [] {});
        std::vector<store::Found> found;
        bool done = false;
        connect(&searcher, &search::Searcher::found, this, [&](quint64, const std::vector<store::Found>& entries) {
            found = entries;
            done = true;
        });
        connect(&searcher, &search::Searcher::failed, this, [&](quint64, const QString& message) {
            QWARN(qPrintable(message));
            done = true;
        });
        searcher.search(id, QStringLiteral("公园 散步"), 500);
        QTRY_VERIFY(done);
        QCOMPARE(found.size(), size_t(400));
        QVERIFY(search::search_index::journal_index_is_sound(temp_->raw(), id));
        QVERIFY(fully_indexed(temp_->path()));
    }

    void the_marks_cover_every_match_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("marks"); // start+length, in order
        QTest::newRow("a word twice") << QStringLiteral("天气好，天气坏") << QStringLiteral("天气") << "0+2,4+2";
        // 老照 covers 2 to 3 and 照片 covers 3 to 4; they share a character and are merged into one
        // mark, 3 long from 2.
        QTest::newRow("overlapping words as one") << QStringLiteral("一张老照片") << QStringLiteral("照片 老照")
                                                  << "2+3";
        QTest::newRow("full-width letters") << QStringLiteral("ＡＢＣ与abc") << QStringLiteral("Abc") << "0+3,4+3";
        // Positions count UTF-16 units, so the emoji takes 0 and 1 and 天气 starts at 2. Marks that
        // only touch stay separate, unlike those that overlap.
        QTest::newRow("past a pair of surrogates") << QStringLiteral("😀天气😀") << QStringLiteral("天气 😀")
                                                   << "0+2,2+2,4+2";
        QTest::newRow("no match") << QStringLiteral("天气") << QStringLiteral("雪") << "";
    }
    void the_marks_cover_every_match()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, marks);
        QStringList found;
        // Joins the marks in the order returned, so the comparison fails on a wrong order as well
        // as on a wrong range.
        for (const auto& [start, length] : search::search_marks(text, search::search_words(query)))
            found << QStringLiteral("%1+%2").arg(start).arg(length);
        QCOMPARE(found.join(QLatin1Char(',')), marks);
    }

private:
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"

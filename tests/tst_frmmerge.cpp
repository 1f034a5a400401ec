// "合并另一本日记…" driven from the main window's File menu: the file chosen, its key found beside
// it or typed, the counts asked about first, the merge made on a worker while the window stays
// live, and the other file never written.

#include "copies_offer.h"
#include "diary.h"
#include "diaryfixture.h"
#include "filedialog.h"
#include "frmJournal.h"
#include "identity.h"
#include "journal_store.h"
#include "merge_file.h"
#include "messagebox.h"
#include "rules.h"
#include "schema.h"
#include "session.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

const QString kJournal = QStringLiteral("旅行");
const QDate kDay(2026, 10, 1);

} // namespace

// Two diaries take part: the fixture's, open in the session, and other_, which the file box hands
// over through chosen_. The tests differ in what lies beside the other file and in the answers
// queued for the boxes, then compare the entries that arrived and the boxes that were shown.
class TestFrmMerge : public QObject, private testing::DiaryFixture {
    Q_OBJECT

private slots:
    void init()
    {
        init_fixture(FreshStore | Boxes);
        // The other diary: another computer's, with two entries.
        other_ = std::make_unique<testing::TempStore>();
        {
            // The other diary is written under an installation id of its own, so that its entries
            // come from a different computer than the session's.
            store::use_installation_id(store::new_uuid());
            store::JournalStore other(other_->path(), testing::kTestPassword);
            // This store is constructed directly, so its schema is brought up to date before the
            // first journal goes in.
            store::schema::upgrade(other.database());
            const qint32 id = other.add_journal(kJournal, QString());
            other.add_entry(id, store::date_text(kDay), QTime(9, 0), QStringLiteral("在路上"));
            other.add_entry(id, store::date_text(kDay), QTime(21, 0), QStringLiteral("到了"));
            // Has to come before start_session(), or the session would open under the id just lent
            // to the other diary.
            store::use_installation_id(QString());
        }
        start_session();
        window_ = session_->show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        // Reads chosen_ when the box is asked for, not now, so a test can still point it at
        // another file after init().
        platform::set_open_file_answerer([this](const QString&, const QString&, const QStringList&) { return chosen_; });
        chosen_ = other_->path();
        // A real box would wait for a person.
        platform::set_password_answerer([](const QString&, const QString&) { return std::optional<QString>(); });
    }

    void cleanup()
    {
        // The answerers hold this object, and one of them also refers to local variables of a test
        // that has ended, so they are taken out before anything else is torn down.
        platform::set_open_file_answerer({});
        platform::set_password_answerer({});
        cleanup_fixture();
        // The other diary goes last, after the session that may have read from it.
        other_.reset();
    }

    void the_key_found_beside_or_typed_data()
    {
        QTest::addColumn<QString>("key_beside"); // empty: no settings file beside it
        QTest::addColumn<QStringList>("typed");  // what the password box is answered, in turn ("" cancels)
        QTest::addColumn<int>("entries");        // of the journal here afterwards
        QTest::addColumn<int>("password_boxes");
        QTest::newRow("settings file beside it") << testing::kTestPassword << QStringList{} << 2 << 0;
        QTest::newRow("no settings file: typed") << QString() << QStringList{testing::kTestPassword} << 2 << 1;
        // A key that is found but doesn't open the file must not end the merge: the password box
        // follows, once.
        QTest::newRow("another diary's key beside it, then typed")
            << QStringLiteral("0123456789abcdef0123456789abcdef") << QStringList{testing::kTestPassword} << 2 << 1;
        // A wrong password brings the box up again, and the empty second answer cancels it: two
        // boxes, no entries.
        QTest::newRow("mistyped, then given up") << QString() << QStringList{"错的", ""} << 0 << 2;
    }
    void the_key_found_beside_or_typed()
    {
        QFETCH(QString, key_beside);
        QFETCH(QStringList, typed);
        QFETCH(int, entries);
        QFETCH(int, password_boxes);
        if (!key_beside.isEmpty())
            testing::write_settings(other_->dir(), key_beside);
        int asked = 0;
        platform::set_password_answerer([&](const QString&, const QString&) -> std::optional<QString> {
            // value() gives an empty string past the end of the list, so a box too many is
            // cancelled instead of reading out of range, and still shows up in the count of asked.
            const QString answer = typed.value(asked++);
            if (answer.isEmpty())
                return std::nullopt;
            return answer;
        });
        // Hashed after the settings are written and before the merge, then compared at the end,
        // whether the merge went through or was given up.
        const QByteArray before = testing::file_hash(other_->path());
        // Queued for the question about the counts. In the row that is given up no merge takes
        // place, which is why the boxes are checked only when entries arrived.
        boxes_->answer_next(platform::kAnswerYes);
        run_merge();
        QCOMPARE(asked, password_boxes);
        QCOMPARE(entries_here(), entries);
        QCOMPARE(testing::file_hash(other_->path()), before);
        if (entries > 0) {
            // The counts were asked about first, then what was merged told.
            QCOMPARE(boxes_->shown().size(), size_t(2));
            QCOMPARE(boxes_->shown().at(0).style, platform::kStyleQuestionYes);
            QVERIFY(boxes_->shown().at(0).prompt.contains(QStringLiteral("新增日记 2 篇")));
            QVERIFY(boxes_->shown().at(1).prompt.contains(QStringLiteral("合并完成")));
        }
    }

    void declined_bad_or_already_merged_changes_nothing_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<int>("last_style");
        // The question is itself the last box here: after a No nothing more is said.
        QTest::newRow("the question answered No") << "no" << platform::kStyleQuestionYes;
        QTest::newRow("an encrypted file that is not a diary") << "foreign" << platform::kStyleCritical;
        QTest::newRow("the diary itself") << "itself" << platform::kStyleInformation;
        QTest::newRow("merged before") << "twice" << platform::kStyleInformation;
    }
    void declined_bad_or_already_merged_changes_nothing()
    {
        QFETCH(QString, case_);
        QFETCH(int, last_style);
        // Puts the key beside the other file, since init() has the password box cancel.
        testing::write_settings(other_->dir());
        int expected = 0;
        if (case_ == QLatin1String("no")) {
            boxes_->answer_next(platform::kAnswerNo);
        } else if (case_ == QLatin1String("foreign")) {
            QVERIFY(QFile::remove(other_->path()));
            store::Database foreign = store::Database::create_new(other_->path(), testing::kTestPassword.toUtf8());
            // The file opens with the right password and even has a journals table and an entries
            // view, so neither the key nor those names are enough to pass for a diary.
            foreign.exec("CREATE TABLE journals(x); CREATE VIEW entries AS SELECT 1");
        } else if (case_ == QLatin1String("itself")) {
            chosen_ = temp_->path();
        } else {
            // A full merge first, bringing the two entries. Its boxes are then cleared so that the
            // last style comes from the second run, which must leave the count at 2.
            boxes_->answer_next(platform::kAnswerYes);
            run_merge();
            expected = 2;
            boxes_->clear();
        }
        run_merge();
        QCOMPARE(entries_here(), expected);
        QVERIFY(!boxes_->shown().empty());
        QCOMPARE(boxes_->shown().back().style, last_style);
    }

    void conflict_copies_found_at_start_up_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("merged") << platform::kAnswerYes;
        QTest::newRow("declined") << platform::kAnswerNo;
    }
    void conflict_copies_found_at_start_up()
    {
        QFETCH(int, answer);
        const QDir beside(temp_->dir());
        const QString copy = beside.filePath(QStringLiteral("Xjournal.sync-conflict-20261001-090000-ABCDEFG.mdb"));
        // Holds the same good diary as the conflict copy, so only its name can keep it out; were
        // it taken too, the question would speak of two copies.
        const QString partial = beside.filePath(QStringLiteral(".syncthing.Xjournal.mdb.tmp"));
        QVERIFY(QFile::copy(other_->path(), copy));
        QVERIFY(QFile::copy(other_->path(), partial));
        boxes_->answer_next(answer);
        // Called directly and checked straight afterwards, with no waiting: the offer and its
        // merge are over when the call returns.
        app::offer_conflict_copies(*session_);
        QCOMPARE(boxes_->shown().front().style, platform::kStyleQuestionYes);
        // The partial file is never offered, nor opened.
        QVERIFY(boxes_->shown().front().prompt.contains(QStringLiteral("1 个冲突副本")));
        QVERIFY(QFileInfo::exists(partial));
        if (answer == platform::kAnswerYes) {
            QCOMPARE(entries_here(), 2);
            QVERIFY(!QFileInfo::exists(copy));
            // A merged copy is moved, not deleted: it goes to the backup folder with .merged added
            // to its name, where the second call no longer finds it.
            QVERIFY(QFileInfo::exists(beside.filePath(QStringLiteral("backup/Xjournal.sync-conflict-20261001-090000-ABCDEFG.mdb.merged"))));
            boxes_->clear();
            app::offer_conflict_copies(*session_); // nothing left to offer
            QVERIFY(boxes_->shown().empty());
        } else {
            QCOMPARE(entries_here(), 0);
            // Declining leaves the copy where it was, and the question stays the only box.
            QVERIFY(QFileInfo::exists(copy));
            QCOMPARE(boxes_->shown().size(), size_t(1));
        }
    }

private:
    // Kept apart from the waiting. QVERIFY returns only from the function it stands in, so a
    // missing menu item fails here while the caller carries on.
    void trigger_merge()
    {
        auto* merge = window_->findChild<QAction*>(QStringLiteral("FileMerge"));
        QVERIFY(merge);
        merge->trigger();
    }
    void run_merge()
    {
        auto* runner = window_->findChild<MergeDiaryFile*>();
        QVERIFY(runner);
        // The spy must be in place before the menu item is triggered, because a run that ends at
        // once could emit the signal before trigger() returns. The wait relies on finished coming
        // after refusals and cancelled boxes as well as after merges.
        QSignalSpy finished(runner, &MergeDiaryFile::finished);
        trigger_merge();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
    }
    int entries_here()
    {
        // The journal is looked up by name, as it gets here only through a merge; without it the
        // count is 0. The list has an item for each entry, not each day: the two of kDay count as
        // 2.
        const auto journal = session_->diary().store().journal_by_name(kJournal);
        return journal ? static_cast<int>(session_->diary().store().entries_by_day(journal->journal_id).size()) : 0;
    }

    std::unique_ptr<testing::TempStore> other_;
    QString chosen_;
    // Belongs to the session, and is fetched again by every init().
    frmJournal* window_ = nullptr;
};

QTEST_MAIN(TestFrmMerge)
#include "tst_frmmerge.moc"

/*
 * Merges another diary file in stages, each started by the one before. start() settles the file
 * and its key, read_and_count() reads it on a worker and makes a dry run, counted() puts the
 * result to the user, and a second worker makes the real merge, which merged() reports. The
 * workers touch no widgets: they hand results back through queued calls on this object. The
 * handler of each such call first drops worker_, which is also what running() tests, and a
 * conversation that is over goes through end().
 */
#include "merge_file.h"

#include "diary.h"
#include "diary_file.h"
#include "filedialog.h"
#include "messagebox.h"
#include "product.h"
#include "search_index.h"
#include "store_error.h"
#include "worker.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QStandardPaths>
#include <QStringList>

Q_LOGGING_CATEGORY(lcMerge, "sorvik.merge")

namespace {

const QString kTitle = QStringLiteral("合并另一本日记");

QString shown(const QString& path, const QWidget* near)
{
    return platform::name_for_message(QDir::toNativeSeparators(path), near);
}

// On a worker: the merge on a connection of its own, the search index kept with it.
syncing::MergeReport merge_into(const diary::Diary& diary, const std::vector<syncing::Record>& records, bool dry_run)
{
    // The connection is opened inside the call, so it belongs to the worker thread that runs the
    // merge and closes with it. The dry run and the real merge both come through here and differ
    // only in dry_run.
    const auto connection = diary.worker_connection();
    return syncing::apply_records(*connection, records, dry_run, &search::search_index_keeper());
}

} // namespace

MergeDiaryFile::MergeDiaryFile(diary::Diary& diary, QWidget* window) : QObject(window), diary_(diary), window_(window)
{
}

// The worker is joined here: a merge under way finishes (or its transaction rolls back) first.
MergeDiaryFile::~MergeDiaryFile() = default;

void MergeDiaryFile::start()
{
    // Returns without end(): finished() is still to come from the conversation already under way.
    if (running()) {
        platform::message_box(window_, QStringLiteral("正在合并另一本日记，请等它完成。"), PRODUCT_CAPTION,
                              platform::kStyleInformation);
        return;
    }
    // The documents folder can be unknown or not exist on disk; the dialog then opens in the home
    // folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path =
        platform::open_file_name(window_, kTitle, folder, {QStringLiteral("日记文件 (*.mdb)"), QStringLiteral("所有文件 (*)")});
    if (path.isEmpty()) {
        end();
        return;
    }
    // Canonical paths resolve links and relative parts, so the open diary is recognised even when
    // it is chosen by another spelling of its path.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(diary_.path()).canonicalFilePath()) {
        platform::message_box(window_, QStringLiteral("所选的就是正在使用的这本日记，不用合并。"), PRODUCT_CAPTION,
                              platform::kStyleInformation);
        end();
        return;
    }
    const QString key = syncing::key_beside(path);
    if (!key.isEmpty()) {
        read_and_count(path, key, false);
        return;
    }
    // No answer and an empty password are treated alike: both end the conversation without a
    // message.
    const std::optional<QString> typed = platform::ask_password(
        window_, kTitle, QStringLiteral("所选日记旁边没有它的设置文件 Xjournal.ini。\n请输入这本日记的数据库密码："));
    if (typed && !typed->isEmpty())
        read_and_count(path, *typed, true);
    else
        end();
}

void MergeDiaryFile::read_and_count(const QString& path, const QString& key, bool key_typed)
{
    // The job captures path and key by value, since it outlives this call. It may use this freely,
    // because destroying the object joins the worker first.
    worker_ = std::make_unique<store::Worker>([this, path, key, key_typed](const store::StopToken&) {
        try {
            std::vector<syncing::Record> records = syncing::read_diary_file(path, key);
            const syncing::MergeReport dry = merge_into(diary_, records, true);
            // Queued, so counted() runs on this object's thread, where boxes may be shown and the
            // worker can be joined; a direct call would have the worker thread join itself. The
            // records move into the queued call rather than being copied.
            QMetaObject::invokeMethod(this, [this, path, records = std::move(records), dry] { counted(path, records, dry); },
                                      Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            qCInfo(lcMerge) << "reading the other diary failed:" << error.what();
            // Only a wrong password leads to another try in failed(); other store errors are told
            // and end the conversation.
            const bool wrong_key = error.kind() == store::StoreError::Kind::WrongPassword;
            QMetaObject::invokeMethod(
                this, [this, path, message = error.user_message(), wrong_key, key_typed] { failed(path, message, wrong_key, key_typed); },
                Qt::QueuedConnection);
        }
    });
}

void MergeDiaryFile::failed(const QString& path, const QString& message, bool wrong_key, bool key_typed)
{
    // The worker has posted its last call by now, so joining it is short. path and message belong
    // to the queued call, not to the worker's job, and stay valid after the reset.
    worker_.reset();
    if (wrong_key) {
        // The key beside it may be another diary's; a typed one may be mistyped: ask (again).
        const std::optional<QString> typed = platform::ask_password(
            window_, kTitle,
            key_typed ? QStringLiteral("密码不对，打不开所选的日记。\n请重新输入这本日记的数据库密码：")
                      : QStringLiteral("所选日记旁边的 Xjournal.ini 里的密码打不开它。\n请输入这本日记的数据库密码："));
        if (typed && !typed->isEmpty()) {
            // Passes true even if the first key came from beside the file, so that a further
            // failure is worded as a mistyped password. The loop goes on until a key opens the
            // file, another error comes, or the user gives up.
            read_and_count(path, *typed, true);
            return;
        }
        end();
        return;
    }
    // Both texts go into one arg() call, which fills the places in a single pass: a percent sign
    // with a digit inside the message is not taken for a place.
    platform::message_box(window_, QStringLiteral("没有合并：%1\n\n%2").arg(message, shown(path, window_)), PRODUCT_CAPTION,
                          platform::kStyleCritical);
    end();
}

void MergeDiaryFile::counted(const QString& path, const std::vector<syncing::Record>& records, const syncing::MergeReport& dry)
{
    worker_.reset();
    const syncing::RecordCounts counts = syncing::count_records(records);
    QString held = QStringLiteral("所选的日记“%1”里有日记本 %2 本、日记 %3 篇")
                       .arg(shown(path, window_))
                       .arg(counts.journals)
                       .arg(counts.entries);
    if (counts.deletions > 0)
        held += QStringLiteral("、删除记录 %1 条").arg(counts.deletions);
    held += QStringLiteral("。");
    // Stops before asking when the dry run would change nothing, but its notes are still shown.
    if (!dry.changed_anything()) {
        QString prompt = held + QStringLiteral("\n\n其中的内容这本日记里都已经有了，没有需要合并的。");
        if (!dry.notes.isEmpty())
            prompt += QStringLiteral("\n\n") + dry.notes.join(QLatin1Char('\n'));
        platform::message_box(window_, prompt, PRODUCT_CAPTION, platform::kStyleInformation);
        end();
        return;
    }
    const QString prompt = held + QStringLiteral("\n\n合并后这本日记将会：\n") + syncing::merge_counts_text(dry) +
                           QStringLiteral("\n\n所选的文件本身不会被改动。要合并吗？");
    // An answer other than Yes ends here, before the second worker exists.
    if (platform::message_box(window_, prompt, PRODUCT_CAPTION, platform::kStyleQuestionYes) != platform::kAnswerYes) {
        end();
        return;
    }
    // records is captured by copy: the reference points into the queued call that invoked
    // counted(), and that is gone once this function returns, while the worker still runs.
    worker_ = std::make_unique<store::Worker>([this, records](const store::StopToken&) {
        try {
            // The merge is worked out afresh, so merged() tells what this run did and not what the
            // dry run foresaw.
            const syncing::MergeReport report = merge_into(diary_, records, false);
            QMetaObject::invokeMethod(this, [this, report] { merged(report); }, Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            qCInfo(lcMerge) << "merging the other diary failed:" << error.what();
            QMetaObject::invokeMethod(
                this,
                [this, message = error.user_message()] {
                    worker_.reset();
                    platform::message_box(window_, QStringLiteral("没有合并，这本日记保持原样：%1").arg(message),
                                          PRODUCT_CAPTION, platform::kStyleCritical);
                    end();
                },
                Qt::QueuedConnection);
        }
    });
}

void MergeDiaryFile::merged(const syncing::MergeReport& report)
{
    worker_.reset();
    // The diary is told before the box opens, so its news does not wait for the user to close the
    // message.
    diary_.announce_merge(report.deleted_journals, report.renamed_journals, report.changed_anything());
    QString prompt = QStringLiteral("合并完成。");
    const QString counts = syncing::merge_counts_text(report);
    prompt += counts.isEmpty() ? QStringLiteral("没有需要合并的内容。") : QStringLiteral("\n") + counts;
    if (!report.notes.isEmpty())
        prompt += QStringLiteral("\n\n") + report.notes.join(QLatin1Char('\n'));
    platform::message_box(window_, prompt, PRODUCT_CAPTION, platform::kStyleInformation);
    end();
}

// worker_ is already empty on each path that leads here, so a slot on finished() may call start()
// again at once.
void MergeDiaryFile::end() { emit finished(); }

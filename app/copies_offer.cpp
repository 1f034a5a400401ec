#include "copies_offer.h"

#include "conflict_copies.h"
#include "diary.h"
#include "diary_file.h"
#include "frmJournal.h"
#include "merge.h"
#include "messagebox.h"
#include "product.h"
#include "search_index.h"
#include "session.h"
#include "snapshots.h"
#include "store_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace app {

void offer_conflict_copies(Session& session)
{
    diary::Diary& diary = session.diary();
    const QStringList copies = syncing::conflict_copies_beside(diary.path());
    if (copies.isEmpty())
        return;
    QWidget* near = session.main_window();
    QStringList names;
    for (const QString& copy : copies)
        names << platform::name_for_message(QFileInfo(copy).fileName(), near);
    const QString prompt =
        QStringLiteral("在日记文件旁边找到了同步工具留下的 %1 个冲突副本：\n%2\n\n其中可能有在另一台电脑上写的日记。"
                       "要把它们合并到这本日记里吗？两边都有的日记不会重复，合并过的副本会移到 backup 文件夹里。")
            .arg(copies.size())
            .arg(names.join(QLatin1Char('\n')));
    if (platform::message_box(near, prompt, PRODUCT_CAPTION, platform::kStyleQuestionYes) != platform::kAnswerYes)
        return;
    const QString backup = QFileInfo(diary.path()).dir().filePath(snapshots::kSnapshotFolderName);
    QStringList told;
    for (int i = 0; i < copies.size(); ++i) {
        const QString& copy = copies.at(i);
        try {
            const std::vector<syncing::Record> records = syncing::read_diary_file(copy, diary.database_password());
            const syncing::MergeReport report = [&] {
                const auto connection = diary.worker_connection();
                return syncing::apply_records(*connection, records, false, &search::search_index_keeper());
            }();
            diary.announce_merge(report.deleted_journals, report.renamed_journals, report.changed_anything());
            const QString counts = syncing::merge_counts_text(report);
            told << QStringLiteral("“%1”：%2").arg(names.at(i), counts.isEmpty() ? QStringLiteral("其中的日记这里都已经有了。")
                                                                               : QString(counts).replace(QLatin1Char('\n'), QStringLiteral("，")));
            told << report.notes;
            QDir().mkpath(backup);
            const QString aside = QDir(backup).filePath(QFileInfo(copy).fileName() + QStringLiteral(".merged"));
            if (!QFile::rename(copy, aside))
                QFile::rename(copy, copy + QStringLiteral(".merged")); // at least never offered again
        } catch (const store::StoreError& error) {
            qInfo("merging the conflict copy %s failed: %s", qPrintable(copy), error.what());
            told << QStringLiteral("“%1”没有合并，留在原处：%2").arg(names.at(i), error.user_message());
        }
    }
    platform::message_box(session.main_window(), QStringLiteral("冲突副本合并完成。\n") + told.join(QLatin1Char('\n')),
                          PRODUCT_CAPTION, platform::kStyleInformation);
}

} // namespace app

#pragma once
// "合并另一本日记…": the conversation that merges another diary file into this one by identity.
// The file is chosen, its key found beside it (or typed), the file read and the merge counted on
// a worker, the counts asked about, then the merge made on a worker and told; the window stays
// live all along.

#include "merge.h"

#include <QObject>
#include <QWidget>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QWidget;

namespace diary {
class Diary;
}
namespace store {
class Worker;
}

class MergeDiaryFile : public QObject {
    Q_OBJECT

public:
    // The conversation's boxes belong to `window`, which also owns this object.
    MergeDiaryFile(diary::Diary& diary, QWidget* window);
    ~MergeDiaryFile() override;

    // Starts the conversation; while one runs, says so instead.
    void start();
    bool running() const { return worker_ != nullptr; }

signals:
    // The conversation ended, however it ended (for tests).
    void finished();

private:
    void read_and_count(const QString& path, const QString& key, bool key_typed);
    void counted(const QString& path, const std::vector<syncing::Record>& records, const syncing::MergeReport& dry);
    void merged(const syncing::MergeReport& report);
    void failed(const QString& path, const QString& message, bool wrong_key, bool key_typed);
    void end();

    diary::Diary& diary_;
    QPointer<QWidget> window_;
    std::unique_ptr<store::Worker> worker_;
};

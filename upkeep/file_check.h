#pragma once
// Checks the whole diary file on a thread of its own once the main window is up, so that damage
// anywhere in the file is found at start-up without making a large diary slow to open.

#include <QObject>
#include <QString>

#include <memory>

namespace store {
class StopToken;
class Worker;
} // namespace store
namespace diary {
class Diary;
}

namespace upkeep {

class WholeFileCheck : public QObject {
    Q_OBJECT

public:
    // Starts checking at once, on a read-only connection of its own. The object deletes itself
    // when done; the diary must outlive it.
    WholeFileCheck(const diary::Diary& diary, QObject* parent);
    // Stops a check still running (the statement is interrupted) and waits for its thread.
    ~WholeFileCheck() override;

signals:
    // The file is damaged: a short Chinese message for the user, and the technical detail.
    void damaged(const QString& user_message, const QString& detail);
    // Every page was read and found sound.
    void passed();

private:
    void run(const diary::Diary& diary, const store::StopToken& stop);

    std::unique_ptr<store::Worker> worker_;
};

} // namespace upkeep

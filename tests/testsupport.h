#pragma once
// What every test group shares: a fresh encrypted store in a temporary folder, failing on Qt
// warnings, and answering message boxes.

#include "journal_store.h"
#include "messagebox.h"
#include "openers.h"
#include "settings.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace store {
class Database;
class JournalStore;
}

namespace testing {

// The database password the tests key their stores with: 256 bits in hex, as the build writes
// one, so start-up keeps it. Stores of earlier builds are keyed with store::kOldShippedDatabaseKey.
inline const QString kTestPassword =
    QStringLiteral("5f0c2a9e71d84b36a0e95c17d2f48b6039ae71c5d80f2b64e93a15c7086db2f4");

// A new, empty diary store in its own temporary folder, which is the program's folder for the
// windows under test.
class TempStore {
public:
    TempStore();
    QString dir() const { return dir_.path(); }
    QString path() const;
    platform::Settings settings() const;
    platform::Links links() const { return settings().links(); }
    // A raw connection for arranging a test (adding triggers, reading rows as stored).
    store::Database raw() const;
    // Runs SQL on a raw connection.
    void exec(const char* sql) const;
    // Makes every later write of the given kind fail, as a full disk would.
    void fail_inserts_into(const char* table) const;

private:
    QTemporaryDir dir_;
};

// Writes the settings file of a program folder as the build places it (owner-only), keyed with
// `password`.
void write_settings(const QString& dir, const QString& password = kTestPassword);

// SHA-256 of a file's bytes; empty when it cannot be read. Only with no connection to the file open
// in this process: closing the descriptor would drop the locks SQLite holds on it.
QByteArray file_hash(const QString& path);

// What SQLite's integrity and foreign-key checks say of a store keyed with the test password:
// "ok" for a sound file, else every finding, one a line.
QString integrity_of(const QString& path);

// Runs SQL in the sqlcipher shell on the store at `path`, keyed as the README tells a user to
// (the key's raw form and the cipher settings); its output. Stops the test program when the
// shell is missing or fails.
QString sqlcipher_shell(const QString& path, const QString& sql, const QString& key = kTestPassword);

// Makes every Qt warning fail the current test function. Call it in init().
void fail_on_warnings();

// Gives the widget the focus and types text into it: short printable ASCII as key presses,
// anything else (Chinese, control characters, long texts) as an input method or a paste
// commits it (key events carry Latin-1 only).
void type_text(QWidget* widget, const QString& text);
// Answers the box in which the new journal window asks for its password once more: types
// `again` and clicks "确定". False when no such box was shown, or it stayed.
bool confirm_new_password(QWidget* new_journal_window, const QString& again);

// Stands in for an input method (Fcitx 5 with pinyin) in a text box: compose() shows letters
// being composed, commit() finishes them as picking a candidate does, and when the box loses the
// focus mid-composition, or the program tells the input method to forget the composition, it
// commits the raw letters, as that input method does.
class RawCommitOnFocusOut : public QObject {
public:
    explicit RawCommitOnFocusOut(QWidget* box);
    ~RawCommitOnFocusOut() override;
    void compose(const QString& letters);
    void commit(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* box_;
    QString letters_;
};

// The named child of a window; ends the test program when the window has none.
template <typename T>
T* child(const QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The text of the main window's day view.
QString day_view_text(const QWidget* main_window);

// Journal names that quoting, pattern matching, trimming or a length limit would get wrong,
// each with a row name.
struct NamedText {
    const char* tag;
    QString text;
};
const std::vector<NamedText>& hostile_journal_names();
// Adds one row per hostile name, in the column "name", to the current _data table.
void add_hostile_name_rows();

// A journal protected by `stored` and the password `typed`: whether it opens. Adds one row per
// case, in the columns "stored", "typed" and "opens", to the current _data table.
void add_exact_password_rows();

// The shown top-level window of that class, if any.
template <typename Window>
Window* shown()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<Window*>(window); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// Delivers every event already posted, deferred deletions included: whatever a key press or a
// click set going has then happened, so a test can check that it did nothing without sleeping.
void process_pending_events();

// True when no top-level window is on screen.
bool no_window_visible();

// Deletes every window without an owner; owned windows (menus, popups) go with their owners.
void delete_all_windows();

// Answers the program's message boxes while it lives, and remembers what they said.
class MessageBoxes {
public:
    struct Shown {
        QString prompt;
        QString title;
        int style;
    };
    // Every box is answered with `answer` unless answer_next() queued another.
    explicit MessageBoxes(int answer = platform::kAnswerOk);
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    void answer_next(int answer) { queued_.push_back(answer); }
    const std::vector<Shown>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

private:
    int default_answer_;
    std::vector<int> queued_;
    std::vector<Shown> shown_;
};

// Every entry of the journal, in no particular order (the program never asks for this).
std::vector<store::Entry> entries_of_journal(const store::JournalStore& store, qint32 journal_id);

// Records every link the program hands to the desktop's opener while it lives (the opener still
// starts). The record is made before the opener starts, so "nothing was opened" can be checked as
// soon as the event that might have opened something has been handled.
class OpenerCalls {
public:
    OpenerCalls();
    ~OpenerCalls();
    OpenerCalls(const OpenerCalls&) = delete;
    OpenerCalls& operator=(const OpenerCalls&) = delete;

    const QStringList& links() const { return links_; }
    void clear() { links_.clear(); }

private:
    QStringList links_;
};

// A child process of a test: this test program started again in a helper mode (its first
// argument), or another program, talked to over its standard input and output. It is killed if
// it is still running when the Child goes.
class Child {
public:
    struct Options {
        QString program;                 // empty: this test program
        QProcessEnvironment environment; // empty: the test's own
        QString working_directory;       // empty: the test's own
        QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
    };
    explicit Child(const QStringList& arguments, const Options& options);
    explicit Child(const QStringList& arguments) : Child(arguments, Options()) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const QByteArray& bytes);
    void close_input();
    // Waits until what the child wrote so far contains `marker`; false if it ended (or the time
    // ran out) first.
    bool wait_for(const QByteArray& marker, int timeout_ms = 60000);
    // The next line the child writes, without its line end; empty if it ended (or the time ran
    // out) first.
    QByteArray read_line(int timeout_ms = 60000);
    // Waits for the end; true when the child ended by itself with exit code 0.
    bool wait_for_exit(int timeout_ms = 30000);
    void kill();

    // Every complete line the child wrote, after it ended (a line a kill cut short is left out).
    QList<QByteArray> lines();
    // Everything the child wrote on its standard output (and error, if merged) so far.
    QByteArray output();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool was_killed() const { return process_.exitStatus() == QProcess::CrashExit; }
    int exit_code() const { return process_.exitCode(); }
    qint64 pid() const { return process_.processId(); }
    qint64 since_start_us() const { return started_.nsecsElapsed() / 1000; }
    // The exit code and standard error, for a failure message.
    QString describe_end();

private:
    void read_available();

    QProcess process_;
    QElapsedTimer started_;
    QByteArray output_;
    qsizetype line_start_ = 0; // where read_line goes on
    QByteArray errors_;
};

// Root writes whatever the permissions say, so a row about a folder or file it may not write runs
// again as an unprivileged user, in this same test program. When the test runs as root, runs the
// current test function's row that way (failing the row if it fails there) and returns true: the
// caller then stops. Returns false when the test already runs unprivileged.
bool rerun_row_as_unprivileged_user();

// What every test group's init() and cleanup() do. A test class derives from it (after QObject)
// and calls init_fixture() from init() and cleanup_fixture() from cleanup(); its tests then use
// temp_, store_ and boxes_ as asked for.
class Fixture {
public:
    // What init_fixture makes besides failing the test on any Qt warning.
    enum Part {
        Nothing = 0,
        FreshStore = 1,              // temp_: a new, empty store in its own folder
        Connection = 2 | FreshStore, // store_: a connection to it for arranging and reading back
        Boxes = 4,                   // boxes_: message boxes answered with OK
    };

protected:
    Fixture();
    virtual ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    void init_fixture(int parts);
    // Deletes every window and checks that none is left, then lets go of what init_fixture made
    // (the boxes last but one, so nothing shows a real box while the rest goes).
    void cleanup_fixture();
    // Lets go of what a derived fixture runs over the store, once the windows are gone.
    virtual void release_session() {}

    std::unique_ptr<TempStore> temp_;
    std::unique_ptr<store::JournalStore> store_;
    std::unique_ptr<MessageBoxes> boxes_;
};

// Catches the whole-file check as the upkeep makes it: start-up makes it once the main window's
// first frame is shown, and it may be over before anyone could look for it.
class CheckCatcher : public QObject {
public:
    explicit CheckCatcher(QObject* upkeep) { upkeep->installEventFilter(this); }
    bool made() const { return made_; }
    bool over() const { return made_ && check_.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The upkeep's only children are the checks it makes.
        if (event->type() == QEvent::ChildAdded && !made_) {
            check_ = static_cast<QChildEvent*>(event)->child();
            made_ = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> check_;
    bool made_ = false;
};

} // namespace testing

#pragma once
// What every test group shares: a fresh encrypted store in a temporary folder, failing on Qt
// warnings, and answering message boxes.

#include "journal_store.h"
#include "messagebox.h"
#include "settings.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <vector>

namespace store {
class Database;
}

namespace testing {

// The database password the tests key their stores with (the shipped one).
inline const QString kTestPassword = QStringLiteral("418207");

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

// Makes every Qt warning fail the current test function. Call it in init().
void fail_on_warnings();

// Gives the widget the focus and types text into it: short printable ASCII as key presses,
// anything else (Chinese, control characters, long texts) as an input method or a paste
// commits it (key events carry Latin-1 only).
void type_text(QWidget* widget, const QString& text);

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

} // namespace testing

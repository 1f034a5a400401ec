#include "testsupport.h"

#include "composition.h"

#include "journal_store.h"
#include "search_index.h"
#include "make_store.h"
#include "messagebox.h"
#include "rules.h"
#include "sqlite.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <iostream>
#include <unistd.h>

namespace testing {

TempStore::TempStore()
{
    if (!dir_.isValid())
        qFatal("no temporary folder");
    tools::make_store(path(), kTestPassword);
}

QString TempStore::path() const { return QDir(dir_.path()).filePath(platform::kStoreFileName); }

platform::Settings TempStore::settings() const
{
    const QDir dir(dir_.path());
    platform::Settings settings;
    settings.program_dir = dir_.path();
    settings.database_path = path();
    settings.help_file_path = dir.filePath(platform::kHelpFileName);
    settings.settings_path = dir.filePath(platform::kSettingsFileName);
    settings.database_password = kTestPassword;
    settings.contact_mail_address = QStringLiteral("author@example.com");
    settings.home_page_address = QStringLiteral("https://www.example.com/sorvik/");
    return settings;
}

store::Database TempStore::raw() const
{
    return store::Database::open_existing(path(), kTestPassword.toUtf8(), 1000);
}

void TempStore::exec(const char* sql) const { raw().exec(sql); }

void TempStore::fail_inserts_into(const char* table) const
{
    const QByteArray sql = QByteArray("CREATE TRIGGER fail_insert_") + table + " BEFORE INSERT ON " + table +
                           " BEGIN SELECT RAISE(ABORT, 'simulated write failure'); END;";
    exec(sql.constData());
}

void write_settings(const QString& dir, const QString& password)
{
    QFile ini(QDir(dir).filePath(platform::kSettingsFileName));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        ini.write("[General]\ndatabase_password=" + password.toUtf8() + "\n") < 0)
        qFatal("cannot write the settings file in %s", qPrintable(dir));
}

QString sqlcipher_shell(const QString& path, const QString& sql, const QString& key)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
    if (program.isEmpty())
        qFatal("the sqlcipher shell is missing: tools/install-deps.sh installs it");
    QProcess process;
    process.start(program, {path});
    // The README's lines, word for word but for the key.
    process.write(QStringLiteral(".timeout 5000\nPRAGMA key = \"x'%1'\";\n"
                                 "PRAGMA cipher_page_size = 4096; PRAGMA kdf_iter = 64000;\n"
                                 "PRAGMA cipher_hmac_algorithm = HMAC_SHA1; PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;\n")
                      .arg(key)
                      .toUtf8() +
                  sql.toUtf8() + "\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qFatal("the sqlcipher shell failed: %s", process.readAllStandardError().constData());
    // SQLCipher 4's shell answers the key with "ok"; SQLCipher 3's says nothing.
    QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (out == QLatin1String("ok") || out.startsWith(QLatin1String("ok\n")))
        out = out.mid(2).trimmed();
    return out;
}

QByteArray file_hash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QString integrity_of(const QString& path)
{
    store::Database raw = store::Database::open_existing(path, kTestPassword.toUtf8(), 1000);
    store::Statement check(raw, "PRAGMA integrity_check");
    QStringList rows = store::file_check_findings(check, QStringLiteral("damaged"));
    if (rows.isEmpty())
        rows << QStringLiteral("ok");
    store::Statement foreign(raw, "PRAGMA foreign_key_check");
    while (foreign.step())
        rows << QStringLiteral("foreign key broken in ") + foreign.column_text(0);
    return rows.join(QLatin1Char('\n'));
}

namespace {

QtMessageHandler test_message_handler = nullptr;

// The offscreen platform cannot raise a window and says so on every show: a limit of the test
// platform, not a fault of ours, so only that notice is kept from the test log. So is the font
// system's notice that an installed face cannot shape some script, which a damaged help page
// full of random characters brings out.
void drop_offscreen_notices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && (message == QLatin1String("This plugin does not support raise()") ||
                                 message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
                                 message.trimmed().startsWith(QLatin1String("OpenType support missing for"))))
        return;
    test_message_handler(type, context, message);
}

} // namespace

void fail_on_warnings()
{
    if (!test_message_handler)
        test_message_handler = qInstallMessageHandler(drop_offscreen_notices);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

RawCommitOnFocusOut::RawCommitOnFocusOut(QWidget* box) : QObject(box), box_(box)
{
    box->installEventFilter(this);
    // Told to forget, Fcitx 5's Qt frontend commits what it showed, there and then.
    platform::set_input_method_reset([this] {
        if (!letters_.isEmpty())
            commit(letters_);
    });
}

RawCommitOnFocusOut::~RawCommitOnFocusOut() { platform::set_input_method_reset({}); }

void RawCommitOnFocusOut::compose(const QString& letters)
{
    letters_ = letters;
    QInputMethodEvent event(letters, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(letters.size()), 1)});
    QApplication::sendEvent(box_, &event);
}

void RawCommitOnFocusOut::commit(const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text); // before letters_ goes: `text` may be letters_ itself
    letters_.clear();
    QApplication::sendEvent(box_, &event);
}

bool RawCommitOnFocusOut::eventFilter(QObject* watched, QEvent* event)
{
    // Qt asks the input method to commit just before the focus leaves; it commits the letters.
    if (watched == box_ && (event->type() == QEvent::FocusAboutToChange || event->type() == QEvent::FocusOut) &&
        !letters_.isEmpty())
        commit(letters_);
    return QObject::eventFilter(watched, event);
}

void type_text(QWidget* widget, const QString& text)
{
    widget->setFocus();
    // Past a few hundred characters key presses only make a test slow.
    bool keys = text.size() <= 200;
    for (const QChar c : text)
        keys = keys && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (keys) {
        QTest::keyClicks(widget, text);
        return;
    }
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

QString day_view_text(const QWidget* main_window)
{
    return child<QPlainTextEdit>(main_window, "txtJournal")->toPlainText();
}

const std::vector<NamedText>& hostile_journal_names()
{
    static const std::vector<NamedText> names{
        {"apostrophe", QStringLiteral("Tom's diary")},
        {"quotes", QStringLiteral("It's \"my\" 'diary'")},
        {"brackets", QStringLiteral("(a) [b] 日记")},
        {"SQL", QStringLiteral("x'; DROP TABLE journals; --")},
        {"block comment", QStringLiteral("/* 日记 */")},
        {"patterns", QStringLiteral("100%_done")},
        {"wildcards", QStringLiteral("%_*?[a-z]")},
        {"question mark", QStringLiteral("why?")},
        {"spaces only", QStringLiteral("   ")},
        {"padded", QStringLiteral(" 日记 ")},
        {"Chinese", QStringLiteral("我的秘密日记")},
        {"10 000 characters", QString(10000, QChar(0x8BB0))},
    };
    return names;
}

void add_hostile_name_rows()
{
    QTest::addColumn<QString>("name");
    for (const NamedText& name : hostile_journal_names())
        QTest::newRow(name.tag) << name.text;
}

void add_exact_password_rows()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    const QString secret = QStringLiteral("Secret 密码");
    QTest::newRow("exact") << secret << secret << true;
    QTest::newRow("other case") << secret << QStringLiteral("secret 密码") << false;
    QTest::newRow("trailing space") << secret << QStringLiteral("Secret 密码 ") << false;
    QTest::newRow("leading space") << secret << QStringLiteral(" Secret 密码") << false;
    QTest::newRow("nothing typed") << secret << QString() << false;
    QTest::newRow("other Chinese") << secret << QStringLiteral("Secret 秘密") << false;
    QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("   ") << true;
    QTest::newRow("one space fewer") << QStringLiteral("   ") << QStringLiteral("  ") << false;
    const QString longest(store::kMaxPasswordLength, QLatin1Char('k'));
    QTest::newRow("the longest allowed") << longest << longest << true;
    QTest::newRow("one character short") << longest << longest.left(longest.size() - 1) << false;
}

bool confirm_new_password(QWidget* new_journal_window, const QString& again)
{
    const auto shown = [new_journal_window]() -> QWidget* {
        for (QWidget* box : new_journal_window->findChildren<QWidget*>(QStringLiteral("frmConfirmPassword"))) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    };
    QWidget* box = shown();
    if (!box)
        return false;
    box->findChild<QLineEdit*>(QStringLiteral("txtAgain"))->setText(again);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    return !shown();
}

bool no_window_visible()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(), [](const QWidget* window) { return window->isVisible(); });
}

void delete_all_windows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parentWidget())
            windows << window;
    }
    for (const auto& window : windows)
        delete window.data();
}

bool rerun_row_as_unprivileged_user()
{
    constexpr uint kUnprivilegedId = 65534;
    if (::geteuid() != 0)
        return false;
    const QByteArray tag = QTest::currentDataTag() ? QByteArray(QTest::currentDataTag()) : QByteArray();
    QTemporaryDir home;
    if (!home.isValid() || ::chown(QFile::encodeName(home.path()).constData(), kUnprivilegedId, kUnprivilegedId) != 0) {
        QTest::qFail("cannot make a folder for the unprivileged run", __FILE__, __LINE__);
        return true;
    }
    Child::Options options;
    options.program = QStringLiteral("setpriv");
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("TMPDIR"), home.path());
    options.environment.insert(QStringLiteral("HOME"), home.path());
    options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    options.channels = QProcess::MergedChannels;
    const QString id = QString::number(kUnprivilegedId);
    Child child({QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationFilePath(),
                 QString::fromLatin1(QTest::currentTestFunction()) +
                     (tag.isEmpty() ? QString() : QLatin1Char(':') + QString::fromUtf8(tag))},
                options);
    if (!child.wait_for_exit(300000)) {
        std::cerr << child.output().constData();
        QTest::qFail("the row failed when run as an unprivileged user (its output is above)", __FILE__, __LINE__);
    }
    return true;
}

MessageBoxes::MessageBoxes(int answer) : default_answer_(answer)
{
    platform::set_message_box_answerer([this](const QString& prompt, const QString& title, int style) {
        shown_.push_back(Shown{prompt, title, style});
        if (queued_.empty())
            return default_answer_;
        const int answer = queued_.front();
        queued_.erase(queued_.begin());
        return answer;
    });
}

MessageBoxes::~MessageBoxes() { platform::set_message_box_answerer({}); }

std::vector<store::Entry> entries_of_journal(const store::JournalStore& store, qint32 journal_id)
{
    store::Statement rows(store.database(),
                          "SELECT journal_id, entry_date, entry_time, entry FROM entries WHERE journal_id = ?");
    rows.bind(1, journal_id);
    std::vector<store::Entry> entries;
    while (rows.step()) {
        store::Entry entry;
        entry.journal_id = static_cast<qint32>(rows.column_int(0));
        entry.entry_date = rows.column_text(1);
        entry.entry_time = store::parse_stored_time(rows.column_text(2));
        entry.entry = rows.column_text(3);
        entries.push_back(entry);
    }
    return entries;
}


void process_pending_events()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Child::Child(const QStringList& arguments, const Options& options)
{
    if (!options.environment.isEmpty())
        process_.setProcessEnvironment(options.environment);
    process_.setProcessChannelMode(options.channels);
    if (!options.working_directory.isEmpty())
        process_.setWorkingDirectory(options.working_directory);
    // This program by /proc/self/exe, or where it was started from when that does not read (in a
    // root of a fresh Debian inside a namespace of its own).
    QString program = options.program;
    if (program.isEmpty())
        program = QCoreApplication::applicationFilePath();
    if (program.isEmpty() && !QCoreApplication::arguments().isEmpty())
        program = QFileInfo(QCoreApplication::arguments().constFirst()).absoluteFilePath();
    process_.start(program, arguments);
    started_.start();
    if (!process_.waitForStarted())
        qWarning("the child %s did not start: %s", qPrintable(arguments.value(0)), qPrintable(process_.errorString()));
}

Child::~Child() { kill(); }

void Child::write(const QByteArray& bytes) { process_.write(bytes); }

void Child::close_input() { process_.closeWriteChannel(); }

void Child::read_available()
{
    output_ += process_.readAllStandardOutput();
    if (process_.processChannelMode() == QProcess::SeparateChannels)
        errors_ += process_.readAllStandardError();
}

bool Child::wait_for(const QByteArray& marker, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    read_available();
    while (!output_.contains(marker)) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process_.waitForReadyRead(50);
        read_available();
    }
    return true;
}

QByteArray Child::read_line(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    read_available();
    qsizetype end;
    while ((end = output_.indexOf('\n', line_start_)) < 0) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
            return {};
        process_.waitForReadyRead(50);
        read_available();
    }
    const QByteArray line = output_.mid(line_start_, end - line_start_);
    line_start_ = end + 1;
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool Child::wait_for_exit(int timeout_ms)
{
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(timeout_ms);
    read_available();
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void Child::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished();
}

QList<QByteArray> Child::lines()
{
    process_.waitForFinished(-1);
    read_available();
    QList<QByteArray> lines = output_.split('\n');
    lines.removeLast(); // empty, or a line the kill cut short
    return lines;
}

QByteArray Child::output()
{
    read_available();
    return output_;
}

QString Child::describe_end()
{
    read_available();
    return QStringLiteral("exit code %1, stderr: %2").arg(process_.exitCode()).arg(QString::fromUtf8(errors_));
}

Fixture::Fixture() = default;
Fixture::~Fixture() = default;

void Fixture::init_fixture(int parts)
{
    fail_on_warnings();
    if (parts & FreshStore)
        temp_ = std::make_unique<TempStore>();
    if ((parts & Connection) == Connection)
        store_ = search::open_indexed_store(temp_->path(), kTestPassword);
    if (parts & Boxes)
        boxes_ = std::make_unique<MessageBoxes>(platform::kAnswerOk);
}

void Fixture::cleanup_fixture()
{
    const auto release = qScopeGuard([this] {
        release_session();
        store_.reset();
        boxes_.reset();
        temp_.reset();
    });
    // Only a QApplication has windows; the store's groups run on a QCoreApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        delete_all_windows();
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    }
}

OpenerCalls::OpenerCalls()
{
    platform::set_opener_watcher([this](const QString& link) { links_ << link; });
}

OpenerCalls::~OpenerCalls() { platform::set_opener_watcher({}); }

} // namespace testing

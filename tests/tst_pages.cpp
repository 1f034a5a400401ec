// A journal on pages: the PDF read back with pdftotext holds the running head, each day's
// heading and each entry's time and text in order, only the days of a range; the page size
// follows the locale; both faces are embedded; a cancelled PDF leaves nothing.

#include "export.h"
#include "journal_store.h"
#include "pages.h"
#include "testsupport.h"
#include "worker.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QLocale kChina(QLocale::Chinese, QLocale::China);

// What a poppler tool prints for the file.
QString poppler(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("(%1 failed: %2)").arg(tool, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pdf_text(const QString& path) { return poppler(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")}); }

// The PDF's text with its spaces and line breaks taken out: a wrapped line reads on.
QString joined(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale before_;
};

} // namespace

class TestPages : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Connection); }
    void cleanup() { cleanup_fixture(); }

    // Each row: the range, then the texts the PDF holds in this order (the running head's name
    // first; its page number is read out last), and those it must not.
    void the_pdf_holds_the_days_in_order_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QStringList>("in_order");
        QTest::addColumn<QStringList>("absent");
        const QStringList everything{"旅行日记", "2025/12/31", "23:59:00", "辞旧迎新", "2026/1/1", "07:30:00",
                                     "新年第一天早上", "21:05:09", "晚上又写了一篇", "第二行也在", "2026/3/8", "10:00:00",
                                     "三月的春天"};
        QTest::newRow("whole journal") << QDate() << QDate() << everything << QStringList{};
        QTest::newRow("across the year's end")
            << QDate(2025, 12, 31) << QDate(2026, 1, 1) << everything.mid(0, 10) << QStringList{"2026/3/8", "三月的春天"};
        QTest::newRow("one day") << QDate(2026, 3, 8) << QDate(2026, 3, 8)
                                 << QStringList{"旅行日记", "2026/3/8", "10:00:00", "三月的春天"}
                                 << QStringList{"2025/12/31", "辞旧迎新", "新年第一天早上"};
    }
    void the_pdf_holds_the_days_in_order()
    {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QStringList, in_order);
        QFETCH(QStringList, absent);
        const DefaultLocale chinese(kChina);
        const qint32 id = store_->add_journal(QStringLiteral("旅行日记"), QString());
        store_->add_entry(id, QStringLiteral("2026/3/8"), QTime(10, 0), QStringLiteral("三月的春天"));
        store_->add_entry(id, QStringLiteral("2026/1/1"), QTime(21, 5, 9), QStringLiteral("晚上又写了一篇\n第二行也在"));
        store_->add_entry(id, QStringLiteral("2025/12/31"), QTime(23, 59), QStringLiteral("辞旧迎新"));
        store_->add_entry(id, QStringLiteral("2026/1/1"), QTime(7, 30), QStringLiteral("新年第一天早上"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("旅行.pdf"));
        QCOMPARE(exporting::export_pdf(*store_, id, QStringLiteral("旅行日记"), path, exporting::DayRange{first, last}), 1);

        const QString text = joined(pdf_text(path));
        qsizetype at = 0;
        for (const QString& expected : in_order) {
            const qsizetype found = text.indexOf(expected, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("“%1” missing after %2 in: %3").arg(expected).arg(at).arg(text)));
            at = found + expected.size();
        }
        QVERIFY(text.contains(QStringLiteral("第1页")));
        for (const QString& other : absent)
            QVERIFY2(!text.contains(other), qPrintable(other));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // A journal of many pages: every page has its head with its number, every entry is there
    // once, and both faces are embedded (not left to the reader's computer).
    void a_long_journal_runs_over_pages_with_both_faces_embedded()
    {
        const DefaultLocale chinese(kChina);
        const qint32 id = store_->add_journal(QStringLiteral("长日记"), QString());
        for (int day = 0; day < 30; ++day) {
            const QDate date = QDate(2026, 1, 1).addDays(day);
            for (int k = 0; k < 3; ++k)
                store_->add_entry(id, store::date_text(date), QTime(8 + k, 0),
                                  QStringLiteral("标记%1-%2。").arg(day).arg(k) + QString(300, QChar(u'文')));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("长.pdf"));
        const int pages = exporting::export_pdf(*store_, id, QStringLiteral("长日记"), path);
        QVERIFY2(pages > 5, qPrintable(QString::number(pages)));
        const QString text = joined(pdf_text(path));
        for (int page = 1; page <= pages; ++page)
            QVERIFY2(text.contains(QStringLiteral("长日记第%1页").arg(page)), qPrintable(QString::number(page)));
        for (int day = 0; day < 30; ++day) {
            for (int k = 0; k < 3; ++k)
                QCOMPARE(text.count(QStringLiteral("标记%1-%2。").arg(day).arg(k)), 1);
        }
        QCOMPARE(poppler(QStringLiteral("pdfinfo"), {path}).contains(QLatin1String("(A4)")), true);

        // pdffonts: name, type, encoding, emb, sub, uni, object number.
        const QStringList fonts = poppler(QStringLiteral("pdffonts"), {path}).split(QLatin1Char('\n'));
        for (const QString& face : {QStringLiteral("UMing"), QStringLiteral("UKai")}) {
            bool embedded = false;
            for (const QString& line : fonts) {
                const QStringList columns = line.simplified().split(QLatin1Char(' '));
                if (line.contains(face) && columns.size() >= 7 && columns.at(columns.size() - 5) == QLatin1String("yes"))
                    embedded = true;
            }
            QVERIFY2(embedded, qPrintable(fonts.join(QLatin1Char('\n'))));
        }
    }

    void the_page_size_follows_the_locale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("size");
        QTest::newRow("zh_CN") << kChina << "(A4)";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "(letter)";
    }
    void the_page_size_follows_the_locale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, size);
        const DefaultLocale chosen(locale);
        const qint32 id = store_->add_journal(QStringLiteral("纸"), QString());
        store_->add_entry(id, store::date_text(QDate(2026, 5, 1), locale), QTime(9, 0), QStringLiteral("一篇"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("纸.pdf"));
        exporting::export_pdf(*store_, id, QStringLiteral("纸"), path);
        const QString info = poppler(QStringLiteral("pdfinfo"), {path});
        QVERIFY2(info.contains(size), qPrintable(info));
    }

    // Asked to stop part-way, the PDF leaves nothing: no file, no temporary file.
    void a_cancelled_pdf_leaves_nothing()
    {
        const qint32 id = store_->add_journal(QStringLiteral("长"), QString());
        for (int day = 1; day <= 20; ++day)
            store_->add_entry(id, store::date_text(QDate(2026, 2, day)), QTime(9, 0), QString(500, QChar(u'字')));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("长.pdf"));
        store::StopToken stop;
        bool interrupted = false;
        try {
            exporting::export_pdf(*store_, id, QStringLiteral("长"), path, exporting::DayRange::whole_journal(), &stop,
                                  [&](qint64 done, qint64) {
                                      if (done == 5)
                                          stop.request_stop();
                                  });
        } catch (const store::StoreError& error) {
            interrupted = error.kind() == store::StoreError::Kind::Interrupted;
        }
        QVERIFY(interrupted);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{});
    }
};

QTEST_MAIN(TestPages)
#include "tst_pages.moc"

#include "rules.h"

#include "store_error.h"

#include <QLocale>
#include <QRegularExpression>
#include <sodium.h>

#include <cerrno>

namespace store {

namespace {

void ensure_sodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("无法初始化密码库。"),
                         "sodium_init failed");
}

} // namespace

QString date_text_format(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A lone "yy" is a two-digit year; widen it. Runs of three or more y are left alone.
    static const QRegularExpression two_digit_year(QStringLiteral("(?<!y)yy(?!y)"));
    format.replace(two_digit_year, QStringLiteral("yyyy"));
    return format;
}

QString date_text(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, date_text_format(locale));
}

QString time_text(const QTime& time, const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format is the one with seconds; drop its time zone.
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return locale.toString(time, format.trimmed());
}

QString stored_time(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

QTime parse_stored_time(const QString& text) { return QTime::fromString(text, QStringLiteral("HH:mm:ss")); }

QString password_digest(const QString& password)
{
    ensure_sodium();
    const QByteArray utf8 = password.toUtf8();
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("内存不足，无法计算密码摘要。"),
                         "crypto_pwhash_str failed");
    return QString::fromLatin1(digest);
}

bool password_matches(const QString& typed, const QString& digest)
{
    ensure_sodium();
    const QByteArray utf8 = typed.toUtf8();
    const QByteArray stored = digest.toLatin1();
    // libsodium answers -1 both for a mismatch and for a failed allocation; only errno tells them
    // apart, and a machine short of memory must not call a right password wrong.
    errno = 0;
    if (crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                 static_cast<unsigned long long>(utf8.size())) == 0)
        return true;
    if (errno == ENOMEM)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("内存不足，无法验证密码。"),
                         "crypto_pwhash_str_verify ran out of memory");
    return false;
}

} // namespace store

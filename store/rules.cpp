#include "rules.h"

#include "store_error.h"

#include <QLocale>
#include <QScopeGuard>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace store {

namespace {

void ensure_sodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("无法初始化密码库。"),
                         "sodium_init failed");
}

// Reads the limits of "$argon2id$v=19$m=65536,t=2,p=1$salt$hash"; false when it is not so.
bool digest_limits(const QByteArray& digest, unsigned long& memory, unsigned long& passes, unsigned long& lanes)
{
    const QByteArray head = "$argon2id$v=19$";
    if (!digest.startsWith(head))
        return false;
    const QList<QByteArray> fields = digest.mid(head.size()).split('$');
    if (fields.size() != 3)
        return false;
    const QList<QByteArray> limits = fields.at(0).split(',');
    if (limits.size() != 3)
        return false;
    const char* const names[] = {"m=", "t=", "p="};
    unsigned long* const values[] = {&memory, &passes, &lanes};
    for (int i = 0; i < 3; ++i) {
        const QByteArray& limit = limits.at(i);
        const QByteArray digits = limit.mid(2);
        if (!limit.startsWith(names[i]) || digits.isEmpty() || digits.size() > 10 || digits.startsWith('0'))
            return false;
        for (const char c : digits)
            if (c < '0' || c > '9')
                return false;
        bool ok = false;
        *values[i] = digits.toULong(&ok);
        if (!ok)
            return false;
    }
    return true;
}

StoreError damaged_digest(const std::string& detail)
{
    return StoreError(StoreError::Kind::DamagedJournal, 0,
                      QStringLiteral("这本日记的密码记录已损坏（不是本程序写下的密码摘要），无法验证密码。"), detail);
}

} // namespace

// The rules below scan the format by hand: a regular expression here would load and JIT-compile
// PCRE at start-up and run once per entry shown.

QString date_text_format(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    // A lone "yy" is a two-digit year; widen it. Runs of three or more y are left alone.
    QString widened;
    widened.reserve(format.size() + 2);
    for (qsizetype i = 0; i < format.size();) {
        qsizetype run = 0;
        while (i + run < format.size() && format.at(i + run) == QLatin1Char('y'))
            ++run;
        if (run == 0) {
            widened += format.at(i++);
            continue;
        }
        widened += run == 2 ? QStringLiteral("yyyy") : format.mid(i, run);
        i += run;
    }
    return widened;
}

QString date_text(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, date_text_format(locale));
}

std::optional<QDate> date_of_text(const QString& text, const QLocale& locale)
{
    const QDate date = locale.toDate(text, date_text_format(locale));
    if (!date.isValid() || date_text(date, locale) != text)
        return std::nullopt;
    return date;
}

QString time_text(const QTime& time, const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format is the one with seconds; drop its time zone (a run of t with the spaces
    // around it becomes one space).
    QString without_zone;
    without_zone.reserve(format.size());
    for (qsizetype i = 0; i < format.size();) {
        if (format.at(i) != QLatin1Char('t')) {
            without_zone += format.at(i++);
            continue;
        }
        while (!without_zone.isEmpty() && without_zone.back().isSpace())
            without_zone.chop(1);
        while (i < format.size() && format.at(i) == QLatin1Char('t'))
            ++i;
        while (i < format.size() && format.at(i).isSpace())
            ++i;
        without_zone += QLatin1Char(' ');
    }
    return locale.toString(time, without_zone.trimmed());
}

QString stored_time(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

QTime parse_stored_time(const QString& text)
{
    // Read for every entry of every day shown: digits by hand, not the general date parser.
    // Anything but exactly HH:MM:SS is no time (an invalid QTime), as the format parser gives.
    if (text.size() != 8 || text.at(2) != QLatin1Char(':') || text.at(5) != QLatin1Char(':'))
        return QTime();
    int parts[3] = {};
    for (int part = 0; part < 3; ++part) {
        const QChar tens = text.at(part * 3);
        const QChar ones = text.at(part * 3 + 1);
        if (tens < QLatin1Char('0') || tens > QLatin1Char('9') || ones < QLatin1Char('0') || ones > QLatin1Char('9'))
            return QTime();
        parts[part] = (tens.unicode() - '0') * 10 + (ones.unicode() - '0');
    }
    if (!QTime::isValid(parts[0], parts[1], parts[2]))
        return QTime();
    return QTime(parts[0], parts[1], parts[2]);
}

QString password_digest(const QString& password)
{
    ensure_sodium();
    QByteArray utf8 = password.toUtf8();
    const auto wipe_utf8 = qScopeGuard([&] { sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size())); });
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw StoreError(StoreError::Kind::Failed, 0, QStringLiteral("内存不足，无法计算密码摘要。"),
                         "crypto_pwhash_str failed");
    return QString::fromLatin1(digest);
}

void require_password_length(const QString& password)
{
    if (password.size() > kMaxPasswordLength)
        throw StoreError(StoreError::Kind::PasswordTooLong, 0, kPasswordTooLongMessage,
                         "password of " + std::to_string(password.size()) + " characters");
}

QString new_password_digest(const QString& password)
{
    require_password_length(password);
    return password.isEmpty() ? kNoPasswordDigest : password_digest(password);
}

bool password_matches(const QString& typed, const QString& digest)
{
    ensure_sodium();
    QByteArray utf8 = typed.toUtf8();
    const auto wipe_utf8 = qScopeGuard([&] { sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size())); });
    const QByteArray stored = digest.toLatin1();
    // Check the limits before libsodium acts on them: m=4194304 would take 4 GiB and many seconds.
    unsigned long memory = 0;
    unsigned long passes = 0;
    unsigned long lanes = 0;
    if (stored.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES) || !digest_limits(stored, memory, passes, lanes))
        throw damaged_digest("not an Argon2id digest of ours");
    if (memory > kMaxDigestMemoryKiB || passes > kMaxDigestPasses || lanes > kMaxDigestLanes)
        throw damaged_digest("digest limits out of range: m=" + std::to_string(memory) +
                             " t=" + std::to_string(passes) + " p=" + std::to_string(lanes));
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

namespace {

// The smallest usual alphabet the key's characters all come from, in bits per character: a
// guesser tries the small alphabets first.
double bits_per_character(const QString& key)
{
    bool digits = true, hex = true, lower = true, letters = true, alphanumeric = true;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool digit = u >= '0' && u <= '9';
        const bool low = u >= 'a' && u <= 'z';
        const bool up = u >= 'A' && u <= 'Z';
        digits = digits && digit;
        hex = hex && (digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'));
        lower = lower && low;
        letters = letters && (low || up);
        alphanumeric = alphanumeric && (digit || low || up);
    }
    const double size = digits ? 10 : hex ? 16 : lower ? 26 : letters ? 52 : alphanumeric ? 62 : 95;
    return std::log2(size);
}

} // namespace

bool key_is_weak(const QString& key)
{
    if (key == kOldShippedDatabaseKey)
        return true;
    const bool all_digits = std::all_of(key.begin(), key.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (all_digits && key.size() <= 6)
        return true;
    return key.size() * bits_per_character(key) < kMinKeyBits;
}

QString fresh_database_key()
{
    ensure_sodium();
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    char hex[sizeof key * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    sodium_memzero(key, sizeof key);
    const QString text = QString::fromLatin1(hex);
    sodium_memzero(hex, sizeof hex);
    return text;
}

LockedSecret::LockedSecret(const QString& text) : text_(text.constData(), text.size())
{
    ensure_sodium();
    if (!text_.isEmpty())
        locked_ = sodium_mlock(text_.data(), static_cast<size_t>(text_.size()) * sizeof(QChar)) == 0;
}

LockedSecret::~LockedSecret()
{
    if (text_.isEmpty())
        return;
    // sodium_munlock overwrites what it unlocks.
    if (locked_)
        sodium_munlock(text_.data(), static_cast<size_t>(text_.size()) * sizeof(QChar));
    else
        sodium_memzero(text_.data(), static_cast<size_t>(text_.size()) * sizeof(QChar));
}

} // namespace store

#pragma once
// The text rules of the store: how a day and a time become text, and how a journal password
// becomes the digest kept in the store.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <optional>

namespace store {

// The day's key in the store: the user's short date format, with a four-digit year so that
// 1926 and 2026 never share a text. Read back only through date_of_text.
// The locale is the default one, which is the user's unless QLocale::setDefault chose another.
QString date_text(const QDate& date, const QLocale& locale = QLocale());
// The date format behind date_text.
QString date_text_format(const QLocale& locale = QLocale());
// The date a date text names: only when it parses in date_text_format and date_text gives that
// very text back, so "1/2/2026" is never guessed to be a day in some other order.
std::optional<QDate> date_of_text(const QString& text, const QLocale& locale = QLocale());

// A time of day as the user reads it: the locale's time format with seconds, no time zone.
QString time_text(const QTime& time, const QLocale& locale = QLocale::system());

// How entry_time is stored: HH:MM:SS, so that text order is time order.
QString stored_time(const QTime& time);
QTime parse_stored_time(const QString& text);

// The value stored in `password` for a journal without a password.
inline const QString kNoPasswordDigest = QStringLiteral("None");

// The longest journal password, in QString characters (what QLineEdit::setMaxLength counts).
// Generous for a pass phrase; far below where a window would cut a longer one silently.
inline constexpr int kMaxPasswordLength = 1024;
inline const QString kPasswordTooLongMessage =
    QStringLiteral("密码太长了：密码最多可以有 %1 个字符。").arg(kMaxPasswordLength);

// The largest Argon2id limits a stored digest may ask for. We write 64 MiB and 2 passes; these
// leave room to raise them, and keep a damaged or planted row from taking gigabytes and seconds.
inline constexpr unsigned long kMaxDigestMemoryKiB = 256 * 1024;
inline constexpr unsigned long kMaxDigestPasses = 10;
inline constexpr unsigned long kMaxDigestLanes = 4;

// Salted one-way digest (Argon2id) of a password exactly as typed. Throws StoreError if the
// digest cannot be computed (out of memory).
QString password_digest(const QString& password);
// The rule for a journal's new password: throws StoreError (PasswordTooLong) when it is longer
// than kMaxPasswordLength.
void require_password_length(const QString& password);
// What a journal given `password` stores as its password: kNoPasswordDigest for an empty one,
// otherwise its digest (slow on purpose). Throws StoreError (PasswordTooLong, or as
// password_digest).
QString new_password_digest(const QString& password);
// True when `typed`, exactly as typed, is the password behind `digest`. Throws StoreError
// (Kind::DamagedJournal) when the digest is not an Argon2id digest within the limits above.
bool password_matches(const QString& typed, const QString& digest);

// The database key every build shipped before keys were made per install: anyone can read it in
// the repository, so a store keyed with it is as good as unencrypted.
inline const QString kOldShippedDatabaseKey = QStringLiteral("418207");
// The strength start-up asks of the database key, in bits.
inline constexpr double kMinKeyBits = 128;
// True when the database key gives too little protection: the old shipped key, six digits or
// fewer, or an estimated strength (length times the bits of the alphabet it is drawn from) under
// kMinKeyBits. A 64-character hex key, as the build writes, is 256 bits.
bool key_is_weak(const QString& key);
// A new random database key: 256 bits in 64 hex characters, as the build writes one. Throws
// StoreError when no randomness can be had.
QString fresh_database_key();

// A secret held for as long as the program runs (the database key): its characters in a buffer
// of their own, kept out of swap where the system allows (mlock), and overwritten when it goes.
class LockedSecret {
public:
    explicit LockedSecret(const QString& text);
    ~LockedSecret();
    LockedSecret(const LockedSecret&) = delete;
    LockedSecret& operator=(const LockedSecret&) = delete;
    const QString& text() const { return text_; }
    // Whether the system let it be locked in memory.
    bool locked() const { return locked_; }

private:
    QString text_;
    bool locked_ = false;
};

} // namespace store

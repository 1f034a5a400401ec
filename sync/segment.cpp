#include "segment.h"

#include <QtEndian>
#include <sodium.h>

#include <cstring>
#include <limits>

namespace syncing {

namespace {

constexpr char kMagic[8] = {'S', 'R', 'V', 'K', 'S', 'E', 'G', '\0'};
constexpr int kWriterBytes = 36; // a UUID in text
constexpr int kCheckBytes = 16;
// magic, format, writer, sequence, written, flags, part, parts, key check
constexpr int kHeaderBytes = 8 + 4 + kWriterBytes + 8 + 8 + 4 + 4 + 4 + kCheckBytes;
constexpr int kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr int kPieceBytes = 1 << 20; // plain bytes per encrypted piece
constexpr int kPieceOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr qint64 kNoDay = std::numeric_limits<qint64>::min();

bool sodium_ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void put_u32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void put_i64(QByteArray& out, qint64 value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    out.append(bytes, 8);
}

void put_text(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    put_u32(out, static_cast<quint32>(utf8.size()));
    out.append(utf8);
}

void put_version(QByteArray& out, const store::Version& version)
{
    put_i64(out, version.time);
    put_i64(out, version.count);
    put_text(out, version.installation);
}

// Reads what put_* wrote; any read past the end sets `bad` and yields nothing more.
class Reader {
public:
    Reader(const char* data, qint64 size) : data_(data), size_(size) {}
    bool bad() const { return bad_; }
    bool at_end() const { return pos_ == size_; }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        return qFromBigEndian<quint32>(data_ + pos_ - 4);
    }
    qint64 i64()
    {
        if (!take(8))
            return 0;
        return qFromBigEndian<qint64>(data_ + pos_ - 8);
    }
    quint8 u8()
    {
        if (!take(1))
            return 0;
        return static_cast<quint8>(data_[pos_ - 1]);
    }
    QString text()
    {
        const quint32 length = u32();
        if (!take(length))
            return {};
        return QString::fromUtf8(data_ + pos_ - length, static_cast<qsizetype>(length));
    }
    store::Version version()
    {
        store::Version version;
        version.time = i64();
        version.count = i64();
        version.installation = text();
        return version;
    }
    const char* bytes(qint64 count)
    {
        return take(count) ? data_ + pos_ - count : nullptr;
    }

private:
    bool take(qint64 count)
    {
        if (bad_ || count < 0 || count > size_ - pos_) {
            bad_ = true;
            return false;
        }
        pos_ += count;
        return true;
    }

    const char* data_;
    qint64 size_;
    qint64 pos_ = 0;
    bool bad_ = false;
};

QByteArray plain_header(const QByteArray& key, const SegmentHeader& header)
{
    QByteArray out;
    out.reserve(kHeaderBytes);
    out.append(kMagic, sizeof kMagic);
    put_u32(out, kSegmentFormat);
    QByteArray writer = header.writer.toLatin1().left(kWriterBytes);
    writer.append(QByteArray(kWriterBytes - writer.size(), ' '));
    out.append(writer);
    put_i64(out, header.sequence);
    put_i64(out, header.written_ms);
    put_u32(out, header.full_state ? 1 : 0);
    put_u32(out, static_cast<quint32>(header.full_part));
    put_u32(out, static_cast<quint32>(header.full_parts));
    out.append(key_check(key));
    return out;
}

bool parse_header(Reader& in, SegmentHeader& header, QByteArray& check)
{
    const char* magic = in.bytes(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return false;
    if (in.u32() != kSegmentFormat)
        return false;
    const char* writer = in.bytes(kWriterBytes);
    if (!writer)
        return false;
    header.writer = QString::fromLatin1(writer, kWriterBytes).trimmed();
    header.sequence = in.i64();
    header.written_ms = in.i64();
    header.full_state = (in.u32() & 1) != 0;
    header.full_part = static_cast<int>(in.u32());
    header.full_parts = static_cast<int>(in.u32());
    const char* stored_check = in.bytes(kCheckBytes);
    if (!stored_check)
        return false;
    check = QByteArray(stored_check, kCheckBytes);
    return true;
}

QByteArray payload_of(const std::vector<Record>& records)
{
    QByteArray out;
    put_u32(out, static_cast<quint32>(records.size()));
    for (const Record& record : records) {
        out.append(static_cast<char>(record.kind));
        put_text(out, record.uuid);
        put_version(out, record.version);
        put_version(out, record.base);
        put_text(out, record.name);
        put_text(out, record.password_digest);
        out.append(record.is_protected ? '\1' : '\0');
        put_text(out, record.journal_uuid);
        put_i64(out, record.day.isValid() ? record.day.toJulianDay() : kNoDay);
        put_text(out, record.date_text);
        put_u32(out, record.time.isValid() ? static_cast<quint32>(record.time.msecsSinceStartOfDay()) : 0xffffffffu);
        put_text(out, record.text);
    }
    return out;
}

bool records_of(const QByteArray& payload, std::vector<Record>& records)
{
    Reader in(payload.constData(), payload.size());
    const quint32 count = in.u32();
    // Every record takes well over 32 bytes: a count beyond that is a lie, not a reason to allocate.
    if (in.bad() || count > static_cast<quint64>(payload.size()) / 32)
        return false;
    records.reserve(count);
    for (quint32 i = 0; i < count && !in.bad(); ++i) {
        Record record;
        const quint8 kind = in.u8();
        if (kind > static_cast<quint8>(RecordKind::EntryDeleted))
            return false;
        record.kind = static_cast<RecordKind>(kind);
        record.uuid = in.text();
        record.version = in.version();
        record.base = in.version();
        record.name = in.text();
        record.password_digest = in.text();
        record.is_protected = in.u8() != 0;
        record.journal_uuid = in.text();
        const qint64 day = in.i64();
        if (day != kNoDay)
            record.day = QDate::fromJulianDay(day);
        record.date_text = in.text();
        const quint32 ms = in.u32();
        if (ms != 0xffffffffu) {
            if (ms >= 24u * 60 * 60 * 1000)
                return false;
            record.time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
        }
        record.text = in.text();
        records.push_back(std::move(record));
    }
    return !in.bad() && in.at_end();
}

SegmentRead fault(SegmentFault kind, const char* detail)
{
    SegmentRead read;
    read.fault = kind;
    read.detail = QString::fromLatin1(detail);
    return read;
}

} // namespace

QByteArray new_salt()
{
    sodium_ready();
    QByteArray salt(kSaltBytes, '\0');
    randombytes_buf(salt.data(), static_cast<size_t>(salt.size()));
    return salt;
}

QByteArray derive_key(const QString& passphrase, const QByteArray& salt)
{
    static_assert(kSaltBytes == crypto_pwhash_SALTBYTES, "the salt is Argon2id's");
    if (!sodium_ready() || salt.size() != kSaltBytes)
        return {};
    const QByteArray utf8 = passphrase.toUtf8();
    QByteArray key(kKeyBytes, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), static_cast<unsigned long long>(key.size()),
                      utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                      crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return key;
}

QByteArray key_check(const QByteArray& key)
{
    sodium_ready();
    static const char kWhat[] = "sorvik sync key check";
    QByteArray check(kCheckBytes, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(check.data()), kCheckBytes,
                       reinterpret_cast<const unsigned char*>(kWhat), sizeof kWhat - 1,
                       reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size()));
    return check;
}

QByteArray write_segment(const QByteArray& key, const SegmentHeader& header, const std::vector<Record>& records)
{
    sodium_ready();
    Q_ASSERT(key.size() == kKeyBytes);
    const QByteArray head = plain_header(key, header);
    const QByteArray plain = qCompress(payload_of(records), 1);

    QByteArray out = head;
    crypto_secretstream_xchacha20poly1305_state state;
    unsigned char stream_header[kStreamHeaderBytes];
    crypto_secretstream_xchacha20poly1305_init_push(&state, stream_header,
                                                    reinterpret_cast<const unsigned char*>(key.constData()));
    out.append(reinterpret_cast<const char*>(stream_header), kStreamHeaderBytes);
    qint64 offset = 0;
    QByteArray cipher;
    do {
        const qint64 length = std::min<qint64>(kPieceBytes, plain.size() - offset);
        const bool last = offset + length >= plain.size();
        cipher.resize(length + kPieceOverhead);
        unsigned long long cipher_length = 0;
        // The plain header goes into every piece's authentication: no piece reads under another.
        crypto_secretstream_xchacha20poly1305_push(
            &state, reinterpret_cast<unsigned char*>(cipher.data()), &cipher_length,
            reinterpret_cast<const unsigned char*>(plain.constData() + offset), static_cast<unsigned long long>(length),
            reinterpret_cast<const unsigned char*>(head.constData()), static_cast<unsigned long long>(head.size()),
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        put_u32(out, static_cast<quint32>(cipher_length));
        out.append(cipher.constData(), static_cast<qsizetype>(cipher_length));
        offset += length;
    } while (offset < plain.size());
    sodium_memzero(&state, sizeof state);
    return out;
}

bool peek_header(const QByteArray& bytes, SegmentHeader& header)
{
    Reader in(bytes.constData(), bytes.size());
    QByteArray check;
    return parse_header(in, header, check);
}

SegmentRead read_segment(const QByteArray& key, const QByteArray& bytes, const QString& writer, qint64 sequence,
                         qint64 now_ms)
{
    if (!sodium_ready())
        return fault(SegmentFault::NotASegment, "libsodium did not start");
    if (bytes.size() > kMaxSegmentBytes)
        return fault(SegmentFault::TooLarge, "larger than a segment may be");
    Reader in(bytes.constData(), bytes.size());
    SegmentHeader header;
    QByteArray check;
    if (!parse_header(in, header, check))
        return fault(bytes.size() < kHeaderBytes && bytes.startsWith(QByteArray(kMagic, 4)) ? SegmentFault::Truncated
                                                                                          : SegmentFault::NotASegment,
                     "no segment header");
    if (key.size() != kKeyBytes || check != key_check(key))
        return fault(SegmentFault::OtherKey, "written under another key");
    const char* stream_header = in.bytes(kStreamHeaderBytes);
    if (!stream_header)
        return fault(SegmentFault::Truncated, "cut short in its header");

    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, reinterpret_cast<const unsigned char*>(stream_header),
                                                        reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return fault(SegmentFault::Damaged, "bad stream header");
    const QByteArray head = bytes.left(kHeaderBytes);
    QByteArray plain;
    QByteArray piece;
    bool finished = false;
    while (!finished) {
        if (in.at_end())
            return fault(SegmentFault::Truncated, "ends before its last piece");
        const quint32 length = in.u32();
        if (in.bad())
            return fault(SegmentFault::Truncated, "cut short in a piece's length");
        if (length < kPieceOverhead || length > kPieceBytes + kPieceOverhead)
            return fault(SegmentFault::Damaged, "a piece of an impossible length");
        const char* cipher = in.bytes(length);
        if (!cipher)
            return fault(SegmentFault::Truncated, "cut short in a piece");
        piece.resize(length - kPieceOverhead);
        unsigned long long piece_length = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                &state, reinterpret_cast<unsigned char*>(piece.data()), &piece_length, &tag,
                reinterpret_cast<const unsigned char*>(cipher), length,
                reinterpret_cast<const unsigned char*>(head.constData()), static_cast<unsigned long long>(head.size())) != 0)
            return fault(SegmentFault::Damaged, "a piece failed its authentication");
        plain.append(piece.constData(), static_cast<qsizetype>(piece_length));
        finished = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        if (plain.size() > kMaxSegmentBytes)
            return fault(SegmentFault::TooLarge, "more than a segment may hold");
    }
    if (!in.at_end())
        return fault(SegmentFault::Damaged, "bytes after its last piece");
    sodium_memzero(&state, sizeof state);

    // Authenticated from here on: only someone with the key could have written what follows.
    if (header.writer != writer || header.sequence != sequence)
        return fault(SegmentFault::WrongPlace, "its header names another writer or number");
    if (header.written_ms > now_ms + kSegmentClockMarginMs)
        return fault(SegmentFault::FromTheFuture, "written ahead of our clock");
    if (plain.size() < 4 || qFromBigEndian<quint32>(plain.constData()) > kMaxPayloadBytes)
        return fault(SegmentFault::TooLarge, "unpacks to more than a segment may hold");
    const QByteArray payload = qUncompress(plain);
    SegmentRead read;
    if (payload.isEmpty() || !records_of(payload, read.records))
        return fault(SegmentFault::Damaged, "its records do not read");
    for (const Record& record : read.records) {
        if (record.version.time > now_ms + kSegmentClockMarginMs)
            return fault(SegmentFault::FromTheFuture, "a version ahead of our clock");
    }
    read.header = header;
    return read;
}

QString fault_message(SegmentFault fault, const QString& computer, const QString& file_name)
{
    const QString where = QStringLiteral("来自“%1”的同步文件“%2”").arg(computer, file_name);
    switch (fault) {
    case SegmentFault::None:
        return {};
    case SegmentFault::TooLarge:
        return QStringLiteral("%1太大，不像是同步文件，没有读取。").arg(where);
    case SegmentFault::NotASegment:
        return QStringLiteral("%1不是本程序的同步文件，没有读取。").arg(where);
    case SegmentFault::Truncated:
        return QStringLiteral("%1不完整（可能还在传送中），暂不读取。").arg(where);
    case SegmentFault::OtherKey:
        return QStringLiteral("%1是用另一个同步口令写的，没有读取。请在两台电脑上使用同一个同步口令。").arg(where);
    case SegmentFault::Damaged:
        return QStringLiteral("%1已损坏，没有读取。").arg(where);
    case SegmentFault::WrongPlace:
        return QStringLiteral("%1被改名或移动过，没有读取。").arg(where);
    case SegmentFault::FromTheFuture:
        return QStringLiteral("%1的时间远在现在之后（那台电脑的时钟可能不对），没有读取。").arg(where);
    }
    return {};
}

} // namespace syncing

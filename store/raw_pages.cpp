#include "raw_pages.h"

#include "sqlite.h"

#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace store {

namespace {

constexpr int kSaltSize = 16;
constexpr int kIvSize = 16;
constexpr int kHmacSize = 20; // HMAC-SHA1, pinned in sqlite.h
constexpr int kReserve = 48;  // the IV and the HMAC, rounded up to the cipher's block
constexpr int kLogHeader = 32;
constexpr int kFrameHeader = 24;
constexpr quint32 kLogMagic = 0x377f0682;
constexpr quint32 kLogVersion = 3007000;

quint32 big_endian(const char* at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// The log's running checksum over `length` bytes (a multiple of 8), in the byte order its magic
// names.
void checksum(const char* data, int length, bool big, quint32& s0, quint32& s1)
{
    for (int i = 0; i + 8 <= length; i += 8) {
        quint32 x0, x1;
        if (big) {
            x0 = big_endian(data + i);
            x1 = big_endian(data + i + 4);
        } else {
            std::memcpy(&x0, data + i, 4);
            std::memcpy(&x1, data + i + 4, 4);
        }
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
}

struct Frame {
    quint32 page = 0;
    quint32 commit = 0; // the store's size in pages after a commit frame, else 0
    quint32 salt1 = 0, salt2 = 0;
    bool chained = false; // its checksum follows on from the frame before
};

struct ParsedLog {
    bool header_sound = false;
    bool big = true;
    quint32 salt1 = 0, salt2 = 0;
    std::vector<Frame> frames;
};

ParsedLog parse_log(const QByteArray& log, int page_size)
{
    ParsedLog parsed;
    if (log.size() < kLogHeader)
        return parsed;
    const char* bytes = log.constData();
    const quint32 magic = big_endian(bytes);
    parsed.big = (magic & 1) != 0;
    quint32 s0 = 0, s1 = 0;
    checksum(bytes, 24, parsed.big, s0, s1);
    parsed.header_sound = (magic & ~1u) == kLogMagic && big_endian(bytes + 4) == kLogVersion &&
                          big_endian(bytes + 8) == quint32(page_size) && big_endian(bytes + 24) == s0 &&
                          big_endian(bytes + 28) == s1;
    parsed.salt1 = big_endian(bytes + 16);
    parsed.salt2 = big_endian(bytes + 20);
    const qint64 frame_size = kFrameHeader + page_size;
    bool chain = parsed.header_sound;
    for (qint64 at = kLogHeader; at + frame_size <= log.size(); at += frame_size) {
        const char* header = bytes + at;
        Frame frame{big_endian(header), big_endian(header + 4), big_endian(header + 8), big_endian(header + 12), false};
        if (parsed.frames.empty() && !parsed.header_sound) {
            // Without a header to go by, the first frame names the log's salts.
            parsed.salt1 = frame.salt1;
            parsed.salt2 = frame.salt2;
        }
        if (chain && frame.salt1 == parsed.salt1 && frame.salt2 == parsed.salt2 && frame.page != 0) {
            checksum(header, 8, parsed.big, s0, s1);
            checksum(header + kFrameHeader, page_size, parsed.big, s0, s1);
            frame.chained = big_endian(header + 16) == s0 && big_endian(header + 20) == s1;
        }
        chain = chain && frame.chained;
        parsed.frames.push_back(frame);
    }
    return parsed;
}

bool current(const ParsedLog& log, const Frame& frame)
{
    return frame.salt1 == log.salt1 && frame.salt2 == log.salt2 && frame.page != 0;
}

// The last frame to read back: the last commit of the log's current salts.
int last_commit(const ParsedLog& log)
{
    int last = -1;
    for (size_t i = 0; i < log.frames.size(); ++i)
        if (current(log, log.frames[i]) && log.frames[i].commit != 0)
            last = int(i);
    return last;
}

void derive(const QByteArray& key, const QByteArray& salt, unsigned char* out)
{
    // A raw key: SQLCipher uses its bytes as they are.
    static const QRegularExpression raw(QStringLiteral("^x'([0-9A-Fa-f]{64})([0-9A-Fa-f]{32})?'$"));
    const QRegularExpressionMatch match = raw.match(QString::fromLatin1(key));
    if (match.hasMatch()) {
        const QByteArray bytes = QByteArray::fromHex(match.captured(1).toLatin1());
        std::memcpy(out, bytes.constData(), 32);
        return;
    }
    PKCS5_PBKDF2_HMAC_SHA1(key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                           int(salt.size()), kKdfIterations, 32, out);
}

} // namespace

LogLook look_at_log(const QByteArray& log, int page_size)
{
    LogLook look;
    const ParsedLog parsed = parse_log(log, page_size);
    look.frames = int(parsed.frames.size());
    look.salt1 = parsed.salt1;
    look.salt2 = parsed.salt2;
    if (parsed.frames.empty())
        return look;
    if (!parsed.header_sound) {
        look.damaged = true;
        look.detail = "the log's header is broken in front of " + std::to_string(look.frames) + " frames";
        return look;
    }
    int first_break = look.frames;
    for (int i = 0; i < look.frames; ++i) {
        if (parsed.frames[size_t(i)].chained) {
            if (parsed.frames[size_t(i)].commit != 0)
                look.replayed = i + 1;
            continue;
        }
        first_break = i;
        break;
    }
    for (int i = first_break; i < look.frames; ++i) {
        const Frame& frame = parsed.frames[size_t(i)];
        if (current(parsed, frame) && (frame.commit != 0 || i > first_break)) {
            look.damaged = true;
            look.detail = "the log breaks at frame " + std::to_string(first_break + 1) + " of " +
                          std::to_string(look.frames) + ", before committed frames";
            break;
        }
    }
    return look;
}

PageCipher::PageCipher(const QByteArray& key, const QByteArray& salt)
{
    derive(key, salt, key_);
    QByteArray hmac_salt = salt;
    for (char& c : hmac_salt)
        c = char(c ^ 0x3a);
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(key_), 32,
                           reinterpret_cast<const unsigned char*>(hmac_salt.constData()), int(hmac_salt.size()), 2, 32,
                           hmac_key_);
}

std::optional<QByteArray> PageCipher::decrypt(const QByteArray& page, quint32 number) const
{
    if (page.size() != kCipherPageSize)
        return std::nullopt;
    const int start = number == 1 ? kSaltSize : 0;
    const int length = kCipherPageSize - kReserve - start;
    const auto* in = reinterpret_cast<const unsigned char*>(page.constData());
    const unsigned char* iv = in + kCipherPageSize - kReserve;
    // The code covers the cipher text, the IV and the page number (little-endian).
    QByteArray covered(reinterpret_cast<const char*>(in + start), length + kIvSize);
    const unsigned char number_le[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                        static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
    covered.append(reinterpret_cast<const char*>(number_le), 4);
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int code_length = 0;
    HMAC(EVP_sha1(), hmac_key_, 32, reinterpret_cast<const unsigned char*>(covered.constData()), size_t(covered.size()),
         code, &code_length);
    if (code_length != kHmacSize || std::memcmp(code, iv + kIvSize, kHmacSize) != 0)
        return std::nullopt;

    QByteArray plain(kCipherPageSize, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int out = 0;
    const bool done = context && EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_, iv) == 1 &&
                      EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                      EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()) + start, &out,
                                        in + start, length) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!done)
        return std::nullopt;
    if (number == 1)
        std::memcpy(plain.data(), "SQLite format 3", 16);
    return plain;
}

namespace {

// The forms a key may have been given to the file in: the raw form first where the key has one
// (what the program writes), then as a passphrase (an earlier build's file, until its one re-key).
std::vector<QByteArray> key_forms(const QByteArray& key)
{
    if (has_raw_form(key))
        return {"x'" + key + "'", key};
    return {key};
}

bool first_page_sound_in(const QByteArray& first_page, const QByteArray& key)
{
    if (first_page.size() < kCipherPageSize)
        return false;
    return PageCipher(key, first_page.left(kSaltSize)).decrypt(first_page.left(kCipherPageSize), 1).has_value();
}

bool first_page_readable_in(const QByteArray& first_page, const QByteArray& log, const QByteArray& key)
{
    if (first_page.size() < kCipherPageSize)
        return false;
    const ParsedLog parsed = parse_log(log, kCipherPageSize);
    int newest = -1;
    for (size_t i = 0; i < parsed.frames.size() && parsed.frames[i].chained; ++i)
        if (parsed.frames[i].page == 1)
            newest = int(i);
    for (size_t i = size_t(std::max(newest, 0)); newest >= 0 && i < parsed.frames.size() && parsed.frames[i].chained; ++i)
        if (parsed.frames[i].commit != 0) {
            const qint64 at = kLogHeader + qint64(newest) * (kFrameHeader + kCipherPageSize) + kFrameHeader;
            return PageCipher(key, first_page.left(kSaltSize)).decrypt(log.mid(at, kCipherPageSize), 1).has_value();
        }
    return first_page_sound_in(first_page, key);
}

} // namespace

bool first_page_sound(const QByteArray& first_page, const QByteArray& key)
{
    for (const QByteArray& form : key_forms(key))
        if (first_page_sound_in(first_page, form))
            return true;
    return false;
}

bool first_page_readable(const QByteArray& first_page, const QByteArray& log, const QByteArray& key)
{
    for (const QByteArray& form : key_forms(key))
        if (first_page_readable_in(first_page, log, form))
            return true;
    return false;
}

namespace {

// The bytes of a page the b-tree uses: the page less what page 1 says is reserved (SQLCipher 3
// reserves the 48 its pinned cipher needs; SQLCipher 4 reserves the 80 of its default code before
// the pinned one is set, and uses the last 48 of them).
constexpr int kReservations[] = {kReserve, 80};

// An SQLite varint at `at`, moving `at` past it; false past `end`.
bool varint(const unsigned char* page, int& at, int end, qint64& value)
{
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end)
            return false;
        const unsigned char b = page[at++];
        if (i == 8) {
            v = (v << 8) | b;
            break;
        }
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    value = qint64(v);
    return true;
}

class CellReader {
public:
    CellReader(const std::map<quint32, QByteArray>& newest, const QByteArray& store, const PageCipher& cipher,
               int usable)
        : newest_(newest), store_(store), cipher_(cipher), usable_(usable)
    {
    }

    // The whole payload of the cell at `at` of a leaf page, following its overflow pages.
    std::optional<QByteArray> payload(const QByteArray& page, int at, bool table, qint64* rowid) const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(page.constData());
        qint64 size = 0;
        if (!varint(bytes, at, usable_, size) || size < 0 || size > (1 << 28))
            return std::nullopt;
        if (table && !varint(bytes, at, usable_, *rowid))
            return std::nullopt;
        const qint64 most = table ? usable_ - 35 : ((usable_ - 12) * 64 / 255) - 23;
        const qint64 least = ((usable_ - 12) * 32 / 255) - 23;
        qint64 local = size;
        if (size > most) {
            const qint64 k = least + ((size - least) % (usable_ - 4));
            local = k <= most ? k : least;
        }
        if (at + local > usable_ || (local < size && at + local + 4 > usable_))
            return std::nullopt;
        QByteArray out(page.constData() + at, int(local));
        quint32 next = local < size ? big_endian(page.constData() + at + local) : 0;
        for (int hops = 0; out.size() < size; ++hops) {
            const std::optional<QByteArray> overflow = page_numbered(next);
            if (!overflow || hops > 70000)
                return std::nullopt;
            const qint64 take = std::min<qint64>(size - out.size(), usable_ - 4);
            out.append(overflow->constData() + 4, int(take));
            next = big_endian(overflow->constData());
        }
        return out;
    }

private:
    std::optional<QByteArray> page_numbered(quint32 number) const
    {
        if (number < 2)
            return std::nullopt;
        if (const auto found = newest_.find(number); found != newest_.end())
            return found->second;
        const qint64 at = qint64(number - 1) * kCipherPageSize;
        if (at + kCipherPageSize > store_.size())
            return std::nullopt;
        return cipher_.decrypt(store_.mid(at, kCipherPageSize), number);
    }

    const std::map<quint32, QByteArray>& newest_;
    const QByteArray& store_;
    const PageCipher& cipher_;
    const int usable_;
};

// A record's values: integers as numbers, texts as UTF-8, NULL as an empty optional.
struct Value {
    bool is_null = false, is_int = false, is_text = false;
    qint64 number = 0;
    QByteArray text;
};

std::optional<std::vector<Value>> record(const QByteArray& payload)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
    const int end = int(payload.size());
    int at = 0;
    qint64 header = 0;
    if (!varint(bytes, at, end, header) || header < 1 || header > end)
        return std::nullopt;
    std::vector<qint64> types;
    while (at < header) {
        qint64 type = 0;
        if (!varint(bytes, at, int(header), type))
            return std::nullopt;
        types.push_back(type);
    }
    std::vector<Value> values;
    qint64 body = header;
    for (const qint64 type : types) {
        Value value;
        static const int kIntSize[] = {0, 1, 2, 3, 4, 6, 8};
        if (type == 0) {
            value.is_null = true;
        } else if (type >= 1 && type <= 6) {
            const int size = kIntSize[type];
            if (body + size > end)
                return std::nullopt;
            qint64 v = static_cast<signed char>(bytes[body]);
            for (int i = 1; i < size; ++i)
                v = (v << 8) | bytes[body + i];
            value.is_int = true;
            value.number = v;
            body += size;
        } else if (type == 8 || type == 9) {
            value.is_int = true;
            value.number = type - 8;
        } else if (type >= 12) {
            const qint64 size = (type - 12) / 2;
            if (body + size > end)
                return std::nullopt;
            value.is_text = type % 2 == 1;
            value.text = payload.mid(int(body), int(size));
            body += size;
        } else {
            body += type == 7 ? 8 : 0; // a real: no column of ours
        }
        values.push_back(value);
    }
    return values;
}

bool time_like(const QByteArray& text)
{
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d{2}(:\\d{2})?$"));
    return time.match(QString::fromUtf8(text)).hasMatch();
}

} // namespace

namespace {

LogContents read_contents(const std::map<quint32, QByteArray>& newest, const QByteArray& store, const PageCipher& cipher,
                          int usable)
{
    LogContents contents;
    const CellReader reader(newest, store, cipher, usable);
    std::map<qint64, LoggedEntry> entries;
    std::map<qint64, LoggedEntry> indexed;
    std::map<qint64, LoggedEntry> identities; // by entry rowid: uuid, day and version only
    std::map<qint64, QString> installations;
    for (const auto& [number, page] : newest) {
        const int start = number == 1 ? 100 : 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(page.constData());
        const unsigned char type = bytes[start];
        if (type != 0x0d && type != 0x0a)
            continue;
        const bool table = type == 0x0d;
        const int cells = (bytes[start + 3] << 8) | bytes[start + 4];
        for (int c = 0; c < cells && start + 8 + 2 * c + 2 <= usable; ++c) {
            const int at = (bytes[start + 8 + 2 * c] << 8) | bytes[start + 8 + 2 * c + 1];
            if (at < start + 8 || at >= usable)
                continue;
            qint64 rowid = 0;
            const std::optional<QByteArray> payload = reader.payload(page, at, table, &rowid);
            if (!payload)
                continue;
            const std::optional<std::vector<Value>> values = record(*payload);
            if (!values)
                continue;
            const std::vector<Value>& v = *values;
            if (table && values->size() == 8 && v[0].is_null && v[1].is_text && v[1].text.size() == 36 && v[2].is_int &&
                v[5].is_int && v[6].is_int && v[7].is_int) {
                LoggedEntry who;
                who.uuid = QString::fromLatin1(v[1].text);
                who.day = QString::fromUtf8(v[4].text);
                who.v_time = v[5].number;
                who.v_count = v[6].number;
                who.v_installation = v[7].number;
                identities[rowid] = who;
                continue;
            }
            if (table && values->size() == 2 && v[0].is_null && v[1].is_text && v[1].text.size() == 36) {
                installations[rowid] = QString::fromLatin1(v[1].text);
                continue;
            }
            if (values->size() != 4)
                continue;
            if (table && v[0].is_int && v[1].is_text && v[2].is_text && time_like(v[2].text) && v[3].is_text) {
                LoggedEntry& entry = entries[rowid];
                entry.rowid = rowid;
                entry.journal_id = v[0].number;
                entry.date = QString::fromUtf8(v[1].text);
                entry.time = QString::fromUtf8(v[2].text);
                entry.text = QString::fromUtf8(v[3].text);
            } else if (table && v[0].is_null && v[1].is_text && v[2].is_text && v[3].is_text) {
                contents.journals.push_back(LoggedJournal{rowid, QString::fromUtf8(v[1].text),
                                                          QString::fromUtf8(v[2].text), QString::fromUtf8(v[3].text)});
            } else if (!table && v[0].is_int && v[1].is_text && v[2].is_text && time_like(v[2].text) && v[3].is_int) {
                LoggedEntry& entry = indexed[v[3].number];
                entry.rowid = v[3].number;
                entry.journal_id = v[0].number;
                entry.date = QString::fromUtf8(v[1].text);
                entry.time = QString::fromUtf8(v[2].text);
            }
        }
    }
    // Which of them the store had before the log: every entries row of its own pages that read.
    std::set<qint64> stored;
    for (qint64 n = 1; n * kCipherPageSize <= store.size(); ++n) {
        const std::optional<QByteArray> page = cipher.decrypt(store.mid((n - 1) * kCipherPageSize, kCipherPageSize), quint32(n));
        if (!page)
            continue;
        const int start = n == 1 ? 100 : 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(page->constData());
        if (bytes[start] != 0x0d)
            continue;
        const int cells = (bytes[start + 3] << 8) | bytes[start + 4];
        for (int c = 0; c < cells && start + 8 + 2 * c + 2 <= usable; ++c) {
            int at = (bytes[start + 8 + 2 * c] << 8) | bytes[start + 8 + 2 * c + 1];
            qint64 size = 0, rowid = 0, header = 0, type = 0;
            if (at < start + 8 || at >= usable || !varint(bytes, at, usable, size) || !varint(bytes, at, usable, rowid))
                continue;
            // The record's column types, always in the cell's first bytes.
            const int record_start = at;
            if (!varint(bytes, at, usable, header) || header < 5 || record_start + header > usable)
                continue;
            std::vector<qint64> types;
            while (at < record_start + header && varint(bytes, at, record_start + int(header), type))
                types.push_back(type);
            const auto text = [](qint64 t) { return t >= 13 && t % 2 == 1; };
            if (types.size() == 4 && ((types[0] >= 1 && types[0] <= 6) || types[0] == 8 || types[0] == 9) &&
                text(types[1]) && text(types[2]) && text(types[3]))
                stored.insert(rowid);
        }
    }
    for (auto& [rowid, entry] : entries) {
        entry.in_store = stored.count(rowid) > 0;
        if (const auto who = identities.find(rowid); who != identities.end()) {
            entry.uuid = who->second.uuid;
            entry.day = who->second.day;
            entry.v_time = who->second.v_time;
            entry.v_count = who->second.v_count;
            entry.v_installation = who->second.v_installation;
            if (const auto writer = installations.find(entry.v_installation); writer != installations.end())
                entry.installation = writer->second;
        }
        contents.entries.push_back(entry);
    }
    for (const auto& [rowid, entry] : indexed)
        if (!entries.count(rowid))
            contents.lost.push_back(entry);
    return contents;
}

} // namespace

namespace {

LogContents read_log_contents_in(const QByteArray& store, const QByteArray& log, const QByteArray& key)
{
    if (store.size() < kSaltSize)
        return {};
    const PageCipher cipher(key, store.left(kSaltSize));
    const ParsedLog parsed = parse_log(log, kCipherPageSize);
    const int last = last_commit(parsed);
    std::map<quint32, QByteArray> newest;
    for (int i = 0; i <= last; ++i) {
        const Frame& frame = parsed.frames[size_t(i)];
        if (!current(parsed, frame))
            continue;
        const qint64 at = kLogHeader + qint64(i) * (kFrameHeader + kCipherPageSize) + kFrameHeader;
        if (auto plain = cipher.decrypt(log.mid(at, kCipherPageSize), frame.page))
            newest[frame.page] = *plain;
    }
    // Page 1 says how much of each page is reserved; without a page 1 that reads, both ways are
    // tried and the one that finds more is kept.
    std::optional<QByteArray> first;
    if (const auto found = newest.find(1); found != newest.end())
        first = found->second;
    else
        first = cipher.decrypt(store.left(kCipherPageSize), 1);
    if (const int reserve = first ? static_cast<unsigned char>(first->at(20)) : 0; reserve >= kReserve)
        return read_contents(newest, store, cipher, kCipherPageSize - reserve);
    LogContents best;
    for (const int reserve : kReservations) {
        LogContents contents = read_contents(newest, store, cipher, kCipherPageSize - reserve);
        if (contents.entries.size() + contents.lost.size() > best.entries.size() + best.lost.size())
            best = std::move(contents);
    }
    return best;
}

} // namespace

LogContents read_log_contents(const QByteArray& store, const QByteArray& log, const QByteArray& key)
{
    LogContents contents;
    for (const QByteArray& form : key_forms(key)) {
        contents = read_log_contents_in(store, log, form);
        if (!contents.entries.empty() || !contents.lost.empty())
            break;
    }
    return contents;
}

} // namespace store

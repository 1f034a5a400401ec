#pragma once
// The store's pages and its log's frames as they lie on disk, read apart from the engine: whether
// the engine would replay every committed frame of a log, whether a page still authenticates
// under the key, and what the log's frames still hold of the journals and entries when the engine
// cannot read them. Never writes the store or its log.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

namespace store {

// What a look at a log's bytes found.
struct LogLook {
    int frames = 0;          // whole frames in the file
    int replayed = 0;        // frames the engine replays (up to its last commit it can reach)
    bool damaged = false;    // committed frames the engine would not replay
    std::string detail;      // why it is damaged, for the technical log
    quint32 salt1 = 0, salt2 = 0; // the log's current salts (its header's, or its first frame's)
};

// Looks at a log as the engine will when it opens the store: its header (magic, version, page
// size, checksum), and each frame's salts and running checksum. A tail a kill left without its
// commit is normal; frames of the log's current salts and a commit past a break are damage, as
// is a broken header in front of whole frames.
LogLook look_at_log(const QByteArray& log, int page_size);

// Decrypts pages under the store's key, checking each page's authentication code.
class PageCipher {
public:
    // `salt`: the file's first 16 bytes. The key is the settings' database key: a passphrase, or
    // a raw key written x'<64 hex>' (or x'<96 hex>', its salt following).
    PageCipher(const QByteArray& key, const QByteArray& salt);
    // The page's plain bytes (page 1 with the SQLite header text in place of the salt), or none
    // when it does not authenticate.
    std::optional<QByteArray> decrypt(const QByteArray& page, quint32 number) const;

private:
    unsigned char key_[32];
    unsigned char hmac_key_[32];
};

// Whether page 1 of the store authenticates under the key; false when the file is shorter.
bool first_page_sound(const QByteArray& first_page, const QByteArray& key);
// Whether the engine can read page 1: from the log's replayed frames, or else from the store.
bool first_page_readable(const QByteArray& first_page, const QByteArray& log, const QByteArray& key);

// What the table and index pages among a log's committed frames still tell of the diary's
// journals and entries, read cell by cell without the schema (page 1 may be the damaged one):
// each page in its newest version that authenticates, an overflowing text followed through the
// frames and the store's own pages.
struct LoggedJournal {
    qint64 journal_id = 0;
    QString name, password, protection;
};
struct LoggedEntry {
    qint64 rowid = 0;
    qint64 journal_id = 0;
    QString date, time, text;
    // The store's own pages (without the log) hold a row of this number.
    bool in_store = false;
    // Who it is, when the frames hold its identity row (identity.h); the writer as its number in
    // the installations table, and as its UUID when the frames hold that row too.
    QString uuid, day;
    qint64 v_time = 0, v_count = 0, v_installation = 0;
    QString installation;
};
struct LogContents {
    std::vector<LoggedJournal> journals;
    std::vector<LoggedEntry> entries;
    // Entries the day index in the frames names (journal, date, time, rowid) whose own row was
    // not found in a page that reads: their text is lost.
    std::vector<LoggedEntry> lost;
};
// `store`: the store's bytes (its salt, and overflow pages the frames lack).
LogContents read_log_contents(const QByteArray& store, const QByteArray& log, const QByteArray& key);

} // namespace store

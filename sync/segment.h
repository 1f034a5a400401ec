#pragma once
// One segment: an immutable file of whole records one installation wrote for the others, encrypted
// and authenticated under the sync group's key. Its plain header names the format, the writer and
// the segment's number, and is bound into every encrypted piece, so a segment renamed, replayed,
// cut short or moved into another writer's folder does not read as a good one. Reading never
// trusts a length it has not checked against what is there.

#include "records.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace syncing {

inline constexpr int kSegmentFormat = 1;
// A segment larger than this is refused unread; the writer splits a large state over several.
inline constexpr qint64 kMaxSegmentBytes = 64LL * 1024 * 1024;
// What one segment's records may take once unpacked.
inline constexpr qint64 kMaxPayloadBytes = 256LL * 1024 * 1024;
// Records a writer puts into one segment at most.
inline constexpr int kMaxRecordsPerSegment = 20000;
// A writer's clock may be this far ahead of ours before its segments are refused.
inline constexpr qint64 kSegmentClockMarginMs = 24LL * 60 * 60 * 1000;

inline constexpr int kKeyBytes = 32;
inline constexpr int kSaltBytes = 16;

// The group key from the passphrase and the group's salt (Argon2id). Empty when the salt is not
// kSaltBytes long or the memory for it cannot be had.
QByteArray derive_key(const QString& passphrase, const QByteArray& salt);
// A fresh random salt for a new group.
QByteArray new_salt();
// A short value that tells whether two keys are the same without revealing either.
QByteArray key_check(const QByteArray& key);

struct SegmentHeader {
    QString writer;        // the writing installation's UUID
    qint64 sequence = 0;   // 1, 2, 3 … per writer
    qint64 written_ms = 0; // the writer's clock when it wrote it
    // Part of a full state: with the parts after it (full_parts in all), everything the writer's
    // diary held, so a reader that starts here needs nothing older.
    bool full_state = false;
    int full_part = 0;  // 0-based, for a full state
    int full_parts = 0; // for a full state
};

// Encrypts the records under `key` into a segment's bytes.
QByteArray write_segment(const QByteArray& key, const SegmentHeader& header, const std::vector<Record>& records);

enum class SegmentFault {
    None,
    TooLarge,      // over kMaxSegmentBytes
    NotASegment,   // not our format at all, or a later format
    Truncated,     // cut short: its last piece is missing
    OtherKey,      // written under another passphrase (or another group's salt)
    Damaged,       // our key, but the bytes were changed
    WrongPlace,    // its header names another writer or number than its name and folder
    FromTheFuture, // written (or holding versions) too far ahead of our clock
};

struct SegmentRead {
    SegmentFault fault = SegmentFault::None;
    SegmentHeader header;
    std::vector<Record> records;
    QString detail; // for the log
};

// Reads a segment's bytes: only when it is whole, under `key`, from `writer` with number
// `sequence`, and not ahead of `now_ms` by more than the margin, its records; else the fault.
SegmentRead read_segment(const QByteArray& key, const QByteArray& bytes, const QString& writer, qint64 sequence,
                         qint64 now_ms);

// Only the plain header, unchecked (which writer, which number, a full state?): for choosing what
// to read. False when the bytes do not start as a segment does.
bool peek_header(const QByteArray& bytes, SegmentHeader& header);

// The Chinese sentence for a fault, naming the computer and the file.
QString fault_message(SegmentFault fault, const QString& computer, const QString& file_name);

} // namespace syncing

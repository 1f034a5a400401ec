#pragma once
// The one error type of the store: what failed for the user (in Chinese) and for the developer.

#include <QString>
#include <stdexcept>
#include <string>

namespace store {

class StoreError : public std::runtime_error {
public:
    enum class Kind {
        FileMissing,    // no store file where it is expected
        NotAStore,      // empty, damaged, unencrypted or foreign file
        WrongPassword,  // the database password does not open the file
        WrongJournalPassword, // the password typed is not the journal's
        NoPassword,     // the database password setting is empty
        Busy,           // another connection kept the write lock past the timeout
        ReadOnly,       // the file or its folder cannot be written
        DiskFull,
        DuplicateName,  // a journal with this name already exists
        JournalGone,    // the journal was deleted meanwhile
        Interrupted,    // a background job was asked to stop
        PasswordTooLong, // a new journal's password is over kMaxPasswordLength
        DamagedJournal, // a journal's row holds what we never write (a password digest we cannot check)
        PlantedLink,    // the store's -wal or -shm is a symbolic link, or not a regular file
        CannotOpen,     // a sound file the engine may not open (permissions, a lock, its folder)
        EntryGone,      // the entry was deleted meanwhile
        EntryChanged,   // the entry was changed elsewhere since it was read
        EmptyName,      // a journal name must hold something
        Failed,         // anything else
    };

    StoreError(Kind kind, int sqlite_code, QString user_message, const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    int sqlite_code() const noexcept { return sqlite_code_; }
    // Short Simplified Chinese text for a message box.
    const QString& user_message() const noexcept { return user_message_; }

private:
    Kind kind_;
    int sqlite_code_;
    QString user_message_;
};

} // namespace store

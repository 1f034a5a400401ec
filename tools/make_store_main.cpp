// Build tool: places the settings file and the empty store beside the program, each only when it
// is missing, owner-only (mode 0600).
//
//   sorvik_make_store STORE_FILE SETTINGS_FILE [SETTINGS_TEMPLATE]
//
// With a template and no settings file yet, the settings file is written from the template with a
// fresh random database key (256 bits, hex) in place of the template's. The store is then keyed
// with the key the settings file holds, so the two always agree. A settings file or store that is
// already there is never touched.

#include "durable_file.h"
#include "make_store.h"
#include "settings_file.h"
#include "store_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <sodium.h>
#include <sys/stat.h>

namespace {

constexpr size_t kKeyBytes = 32;

QByteArray fresh_key()
{
    unsigned char key[kKeyBytes];
    randombytes_buf(key, sizeof key);
    char hex[kKeyBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    sodium_memzero(key, sizeof key);
    return QByteArray(hex);
}

// The template's text with its database_password line holding `key`; empty when it has none.
QByteArray with_key(const QByteArray& text, const QByteArray& key)
{
    QList<QByteArray> lines = text.split('\n');
    bool replaced = false;
    for (QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("database_password") && trimmed.mid(17).trimmed().startsWith('=')) {
            line = "database_password=" + key;
            replaced = true;
        }
    }
    return replaced ? lines.join('\n') : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: sorvik_make_store STORE_FILE SETTINGS_FILE [SETTINGS_TEMPLATE]\n");
        return 2;
    }
    // Everything this tool creates (the store, its -wal and -shm, the settings) is owner-only.
    ::umask(077);
    const QString store_path = args.at(1);
    const QString settings_path = args.at(2);

    if (args.size() == 4 && !QFileInfo(settings_path).isSymLink() && !QFileInfo::exists(settings_path)) {
        if (sodium_init() < 0) {
            std::fprintf(stderr, "sorvik_make_store: sodium_init failed\n");
            return 1;
        }
        // The template is read as the program reads a settings file, so a template the program
        // could not use never becomes one.
        const platform::SettingsFileResult shipped = platform::read_settings_file(args.at(3));
        if (!shipped.values) {
            std::fprintf(stderr, "sorvik_make_store: %s\n", qPrintable(shipped.detail));
            return 1;
        }
        QFile template_file(args.at(3));
        if (!template_file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "sorvik_make_store: cannot read %s\n", qPrintable(args.at(3)));
            return 1;
        }
        const QByteArray text = with_key(template_file.readAll(), fresh_key());
        if (text.isEmpty()) {
            std::fprintf(stderr, "sorvik_make_store: no database_password line in %s\n", qPrintable(args.at(3)));
            return 1;
        }
        try {
            platform::write_file_durably(settings_path, text, platform::Replace::No);
        } catch (const platform::FileError& error) {
            std::fprintf(stderr, "sorvik_make_store: %s\n", error.what());
            return 1;
        }
    }

    if (QFileInfo::exists(store_path) || QFileInfo(store_path).isSymLink())
        return 0; // a diary in use is never touched
    const platform::SettingsFileResult settings = platform::read_settings_file(settings_path);
    if (!settings.values) {
        std::fprintf(stderr, "sorvik_make_store: %s\n", qPrintable(settings.detail));
        return 1;
    }
    try {
        tools::make_store(store_path, settings.values->database_password);
    } catch (const store::StoreError& error) {
        std::fprintf(stderr, "sorvik_make_store: %s\n", error.what());
        return 1;
    }
    return 0;
}

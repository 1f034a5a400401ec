#include "openers.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {

OpenerWatcher& opener_watcher()
{
    static OpenerWatcher watcher;
    return watcher;
}

// Qt's desktop services do nothing on some platforms (offscreen among them), so the opener is
// started directly, with the link as its only argument.
bool start_opener(const QString& link)
{
    if (opener_watcher())
        opener_watcher()(link);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qInfo("No xdg-open found to open a link with");
        return false;
    }
    if (!QProcess::startDetached(opener, {link})) {
        qInfo() << "Could not start" << opener;
        return false;
    }
    return true;
}

} // namespace

void set_opener_watcher(OpenerWatcher watcher)
{
    opener_watcher() = std::move(watcher);
}

bool is_plain_mail_address(const QString& address)
{
    // What a mail link could read as more than an address: parameters (?attach=…), escapes that
    // turn into them (%3F), paths, quoting, lists, and anything invisible.
    static const QString kRefused = QStringLiteral("?&%/\\:;,<>\"'#()[]{}|`=^");
    if (!address.isValidUtf16())
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            kRefused.contains(c))
            return false;
    }
    const QString domain = address.mid(at + 1);
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.')) &&
           !domain.contains(QLatin1String(".."));
}

bool open_mail(const QString& address)
{
    if (!is_plain_mail_address(address)) {
        qWarning() << "Not opening the mail address" << address << "- only a plain address (name@domain) is opened";
        return false;
    }
    // The address holds nothing a link would read as more; it is the whole link after the scheme.
    return start_opener(QStringLiteral("mailto:") + address);
}

bool open_home_page(const QString& address)
{
    const QUrl url(address.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        qWarning() << "Not opening the home page address" << address
                   << "- only http and https addresses are opened";
        return false;
    }
    return start_opener(url.toString(QUrl::FullyEncoded));
}

} // namespace platform

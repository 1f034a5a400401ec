#include "syncthing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <optional>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing {

namespace {

bool write_proc(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

bool loopback_up()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// A port nobody listens on now, on 127.0.0.1.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    if (port == 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

// One HTTP/1.0 request to 127.0.0.1:port; the body of a 200 answer, else nothing.
std::optional<QByteArray> http(int port, const char* method, const QString& path, const QString& api_key)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (fd < 0)
        return std::nullopt;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = QByteArray(method) + ' ' + path.toUtf8() +
                                   " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-API-Key: " + api_key.toUtf8() +
                                   "\r\nContent-Length: 0\r\n\r\n";
        if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) == request.size()) {
            char buffer[16384];
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                answer.append(buffer, got);
            }
        }
    }
    ::close(fd);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0 || !answer.left(answer.indexOf("\r\n")).contains(" 200 "))
        return std::nullopt;
    return answer.mid(end + 4);
}

} // namespace

bool mount_small_disk(const QString& path, qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

void unmount_small_disk(const QString& path) { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }

bool running_as_root() { return ::geteuid() == 0; }

bool give_to_nobody(const QString& path) { return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; }

QString enter_private_network()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        const int privileged_error = errno;
        // Without root: a user namespace of our own, the same user inside, owns the network one.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return QStringLiteral("loopback only (no network namespace: %1, %2)")
                .arg(QString::fromLocal8Bit(std::strerror(privileged_error)), QString::fromLocal8Bit(std::strerror(errno)));
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))
            return QStringLiteral("a user and network namespace, but its ids could not be mapped");
    }
    // Mounts made here stay here.
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (!loopback_up())
        return QStringLiteral("a network namespace whose loopback would not come up");
    return QStringLiteral("a private network namespace, loopback only");
}

struct SyncthingPair::Instance {
    QString home;
    QString folder;
    QString api_key;
    QString device_id;
    int gui_port = 0;
    int listen_port = 0;
    QProcess process;
    qint64 pid = 0;

    ~Instance()
    {
        if (pid > 0) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            process.waitForFinished(10000);
        }
    }
};

SyncthingPair::SyncthingPair(const QString& base)
{
    QString version;
    for (int i = 0; i < 2; ++i) {
        auto instance = std::make_unique<Instance>();
        instance->home = QDir(base).filePath(QStringLiteral("syncthing-%1").arg(i));
        instance->folder = QDir(base).filePath(QStringLiteral("shared-%1").arg(i));
        QDir().mkpath(instance->folder);
        QProcess generate;
        generate.setProcessChannelMode(QProcess::MergedChannels);
        generate.start(QStringLiteral("syncthing"),
                       {QStringLiteral("generate"), QStringLiteral("--home=") + instance->home,
                        QStringLiteral("--no-default-folder")});
        if (!generate.waitForFinished(60000) || generate.exitCode() != 0)
            throw std::runtime_error("syncthing generate failed: " + generate.readAll().toStdString());
        const QString output = QString::fromUtf8(generate.readAll());
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Device ID: ([A-Z0-9-]+)")).match(output);
        if (!id.hasMatch())
            throw std::runtime_error("no device id from syncthing generate: " + output.toStdString());
        instance->device_id = id.captured(1);
        QFile generated(QDir(instance->home).filePath(QStringLiteral("config.xml")));
        generated.open(QIODevice::ReadOnly);
        version = QRegularExpression(QStringLiteral("<configuration version=\"(\\d+)\"")).match(QString::fromUtf8(generated.readAll())).captured(1);
        instance->api_key = QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral("sorvik");
        instance->gui_port = free_port();
        instance->listen_port = free_port();
        instances_[i] = std::move(instance);
    }
    for (int i = 0; i < 2; ++i) {
        Instance& self = *instances_[i];
        const Instance& peer = *instances_[1 - i];
        const QString config =
            QStringLiteral(
                "<configuration version=\"%1\">\n"
                " <folder id=\"sorvik-test\" label=\"sorvik-test\" path=\"%2\" type=\"sendreceive\" rescanIntervalS=\"2\""
                " fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"
                "  <device id=\"%3\"></device>\n  <device id=\"%4\"></device>\n"
                "  <minDiskFree unit=\"%\">0</minDiskFree>\n </folder>\n"
                " <device id=\"%3\" name=\"self\" compression=\"metadata\"><address>dynamic</address></device>\n"
                " <device id=\"%4\" name=\"peer\" compression=\"metadata\"><address>tcp://127.0.0.1:%5</address></device>\n"
                " <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:%6</address><apikey>%7</apikey></gui>\n"
                " <options>\n"
                "  <listenAddress>tcp://127.0.0.1:%8</listenAddress>\n"
                "  <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
                "  <localAnnounceEnabled>false</localAnnounceEnabled>\n"
                "  <relaysEnabled>false</relaysEnabled>\n"
                "  <natEnabled>false</natEnabled>\n"
                "  <urAccepted>-1</urAccepted>\n"
                "  <startBrowser>false</startBrowser>\n"
                "  <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
                "  <crashReportingEnabled>false</crashReportingEnabled>\n"
                "  <reconnectionIntervalS>1</reconnectionIntervalS>\n"
                "  <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
                " </options>\n"
                "</configuration>\n")
                .arg(version, self.folder, self.device_id, peer.device_id, QString::number(peer.listen_port),
                     QString::number(self.gui_port), self.api_key, QString::number(self.listen_port));
        QFile file(QDir(self.home).filePath(QStringLiteral("config.xml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
            throw std::runtime_error("cannot write syncthing's configuration");
    }
    for (int i = 0; i < 2; ++i) {
        Instance& self = *instances_[i];
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), self.home);
        environment.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("STNORESTART"), QStringLiteral("1"));
        // No monitor process: it would start the real one in a process group of its own.
        environment.insert(QStringLiteral("STMONITORED"), QStringLiteral("1"));
        self.process.setProcessEnvironment(environment);
        self.process.setStandardOutputFile(QDir(self.home).filePath(QStringLiteral("log.txt")));
        self.process.setProcessChannelMode(QProcess::MergedChannels);
        // A process group of its own to kill whole, and never outliving the test.
        self.process.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        self.process.start(QStringLiteral("syncthing"),
                           {QStringLiteral("serve"), QStringLiteral("--home=") + self.home, QStringLiteral("--no-browser"),
                            QStringLiteral("--no-restart"), QStringLiteral("--no-upgrade")});
        if (!self.process.waitForStarted(30000))
            throw std::runtime_error("syncthing did not start");
        self.pid = self.process.processId();
    }
    QElapsedTimer waited;
    waited.start();
    for (int i = 0; i < 2; ++i) {
        while (!get(i, QStringLiteral("/rest/system/ping")).contains("pong")) {
            if (waited.elapsed() > 60000 || instances_[i]->process.state() != QProcess::Running)
                throw std::runtime_error("syncthing's REST API did not answer");
            QThread::msleep(50);
        }
    }
}

SyncthingPair::~SyncthingPair() = default;

QString SyncthingPair::folder(int which) const { return instances_[which]->folder; }

QByteArray SyncthingPair::get(int which, const QString& path) const
{
    return http(instances_[which]->gui_port, "GET", path, instances_[which]->api_key).value_or(QByteArray());
}

bool SyncthingPair::connected() const
{
    const QJsonObject connections =
        QJsonDocument::fromJson(get(0, QStringLiteral("/rest/system/connections"))).object().value(QStringLiteral("connections")).toObject();
    return connections.value(instances_[1]->device_id).toObject().value(QStringLiteral("connected")).toBool();
}

void SyncthingPair::set_paused(int which, bool paused)
{
    const Instance& self = *instances_[which];
    if (!http(self.gui_port, "POST", paused ? QStringLiteral("/rest/system/pause") : QStringLiteral("/rest/system/resume"),
             self.api_key))
        qWarning("syncthing did not take the %s", paused ? "pause" : "resume");
}

} // namespace testing

#pragma once
// Two real Syncthing instances for the tests, started and stopped by the test itself: each with a
// home of its own, the GUI and REST API on 127.0.0.1 with an API key, the sync protocol on
// 127.0.0.1 only, and discovery, relays, NAT traversal, usage and crash reporting and upgrades
// off; each knows the other at a static address and both share one folder. They are killed (the
// whole process group) when the pair goes, also when a test fails; and if the test program dies,
// the kernel ends them with it.

#include <QByteArray>
#include <QString>
#include <memory>

namespace testing {

// Moves this process into a network namespace of its own with only loopback up, and a mount
// namespace of its own, where the machine allows it (root, or unprivileged user namespaces). Call
// first thing in main, before any thread starts. Returns what it did, for the log.
QString enter_private_network();

// Mounts a tmpfs of `bytes` at the folder `path`, in the mount namespace enter_private_network
// made for this process (so nothing outside it sees the mount). False where that is not allowed.
bool mount_small_disk(const QString& path, qint64 bytes);
void unmount_small_disk(const QString& path);

// Whether the test runs as root; and, as root, gives a folder to the user "nobody".
bool running_as_root();
bool give_to_nobody(const QString& path);

class SyncthingPair {
public:
    // Generates both homes under `base`, writes their configuration and starts them. Throws
    // std::runtime_error when syncthing is missing or does not start.
    explicit SyncthingPair(const QString& base);
    ~SyncthingPair();
    SyncthingPair(const SyncthingPair&) = delete;
    SyncthingPair& operator=(const SyncthingPair&) = delete;

    // The shared folder as each of the two sees it.
    QString folder(int which) const;
    // Whether the two are connected to each other (asks the first).
    bool connected() const;
    // Pauses or resumes all of one instance's devices (REST /rest/system/pause, /resume).
    void set_paused(int which, bool paused);
    // GET on one instance's REST API; the body (empty on failure).
    QByteArray get(int which, const QString& path) const;

private:
    struct Instance;
    std::unique_ptr<Instance> instances_[2];
};

} // namespace testing

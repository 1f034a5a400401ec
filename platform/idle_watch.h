#pragma once
// Notices when none of the program's windows has had a key, a click or a move of the mouse for a
// while: what closes a protected journal when the user walks away from it.

#include <QDateTime>
#include <QObject>

class QTimer;

namespace platform {

class IdleWatch : public QObject {
    Q_OBJECT

public:
    // Watches every window of the application. `minutes` 0 (or less): never tells idle.
    explicit IdleWatch(int minutes, QObject* parent = nullptr);
    ~IdleWatch() override;
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    int minutes() const { return minutes_; }
    // Reads the clock (platform/clock) and tells idle once the time has passed since the last
    // input; the watch's own timer does it every few seconds.
    void look();

signals:
    // Once per stretch without input: it is told again only after the next input.
    void idle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const int minutes_;
    QTimer* timer_ = nullptr;
    QDateTime last_input_; // as the clock read it at the look after the input
    bool input_seen_ = false;
    bool told_ = false;
};

} // namespace platform

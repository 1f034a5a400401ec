#pragma once
// Start-up of the diary, apart from main() so that it can be tested.

#include <QString>
#include <memory>

class QApplication;

namespace app {

class Session;

// Prepares the Chinese interface, reads the settings beside the program, opens the diary and
// shows the main window. Returns the running diary, which must outlive the event loop; returns
// null after telling the user when the diary cannot be opened.
std::unique_ptr<Session> start_diary(QApplication& application, const QString& program_dir);

} // namespace app

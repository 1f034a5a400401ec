#pragma once
// Start-up of the diary, apart from main() so that it can be tested.

#include <QString>

class QApplication;

namespace app {

// Prepares the Chinese interface, reads the settings beside the program and shows the main window.
// Returns false after telling the user when the diary cannot be opened.
bool start_diary(QApplication& application, const QString& program_dir);

} // namespace app

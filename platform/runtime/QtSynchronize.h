#pragma once
// Lets a Qt program's event loop run the Synchronize requests of other
// threads: each request posts a queued call to the application object, which
// runs TThread::CheckSynchronize() in the main thread as soon as the loop is
// idle. Call once, after the QApplication exists (GuiApplication does it).

namespace fw {

void InstallQtSynchronize();
// Stops posting (the application object is about to go).
void RemoveQtSynchronize();

}  // namespace fw

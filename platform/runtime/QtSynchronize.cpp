/*
 * Connects TThread's wake hook to Qt: each wake posts a queued CheckSynchronize call to the
 * application object, and removal clears the hook.
 */
#include "platform/runtime/QtSynchronize.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/runtime/Thread.h"

namespace fw {

void InstallQtSynchronize() {
  TThread::SetWakeMainThreadHook([] {
    if (QCoreApplication* application = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          application, [] { TThread::CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

void RemoveQtSynchronize() { TThread::SetWakeMainThreadHook(nullptr); }

}  // namespace fw

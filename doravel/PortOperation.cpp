#include <string>

#include "doravel/Form1.h"
#include "platform/runtime/Application.h"
#include "portchoice/ComMenu.h"

void TForm1::RunOnOpenPort(const std::function<void()>& operation) {
  const std::uint32_t error = operation_.RunOnPort(FPortNumber, operation);
  if (error != 0) {
    fw::Application().MessageBox(portMenu_->FailureText(FPortNumber, error).toStdString(),
                                 "Порт COM" + std::to_string(FPortNumber),
                                 fw::MB_OK | fw::MB_ICONEXCLAMATION);
  }
  if (operation_.StopRequested()) close();  // the window was closed during the operation
}

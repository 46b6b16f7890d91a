// Tries to open a COM port from a second process: exit code 0 when it
// opened, 2 when it was refused as in use, 1 for any other failure.

#include <cstdlib>
#include <string>

#include "platform/oscalls/Serial.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  const std::string name = std::string("\\\\.\\COM") + argv[1];
  const win::HANDLE handle = win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                              win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED);
  if (handle != win::INVALID_HANDLE_VALUE) {
    win::CloseHandle(handle);
    return 0;
  }
  return win::GetLastError() == win::ERROR_SHARING_VIOLATION ? 2 : 1;
}

// Tries to open a COM port from a second process: exit code 0 when it
// opened, 2 when it was refused as in use, 1 for any other failure. With a
// second argument "hold", once open it says so on its output and keeps the
// port until it is killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/oscalls/Serial.h"

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "hold")) return 1;
  const std::string name = std::string("\\\\.\\COM") + argv[1];
  const win::HANDLE handle = win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                              win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED);
  if (handle != win::INVALID_HANDLE_VALUE) {
    if (argc == 3) {
      std::fputs("open\n", stdout);
      std::fflush(stdout);
      for (;;) pause();
    }
    win::CloseHandle(handle);
    return 0;
  }
  return win::GetLastError() == win::ERROR_SHARING_VIOLATION ? 2 : 1;
}

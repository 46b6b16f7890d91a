// Doravel, the address manager: one window that lists the bus addresses that
// answer and gives a device a new address.

#include "doravel/Form1.h"
#include "platform/runtime/GuiApplication.h"

int main(int argc, char** argv) { return fw::RunMainWindow<doravel::TForm1>(argc, argv); }

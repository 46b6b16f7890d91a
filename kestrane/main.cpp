// Kestrane, the poller: one window over the meters on an RS-485 bus.

#include "kestrane/Form1.h"
#include "platform/runtime/GuiApplication.h"

int main(int argc, char** argv) { return fw::RunMainWindow<kestrane::TForm1>(argc, argv); }

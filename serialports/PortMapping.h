#pragma once
// Where COM n leads: the variable COMPORT_COM<n>, else the stored choice, else
// the platform's default device.

#include <QString>

#include "serialports/PortChoices.h"

namespace serialports {

enum class Origin { Environment, Stored, Default };

struct PortMapping {
  int comNumber = 0;
  QString path;  // empty only when COMPORT_COM<n> is set but empty
  Origin origin = Origin::Default;
  bool present = false;  // the path leads to an existing file
  QString stored;        // the stored choice, also when the environment overrides it
  // Why the stored choices could not be read; then path is empty and COM n
  // opens nothing (unless the environment sets it), rather than the default.
  QString settingsError{};  // braces: brace-initialised mappings may leave it out
};

PortMapping MapPort(int comNumber, const PortChoices& choices);

// Hands every stored choice to the platform layer (and withdraws the ones
// forgotten since), so that opening COM n opens the stored device. When the
// choices cannot be read, every COM number without one opens nothing.
void ApplyChoices(const PortChoices& choices);

// True when the path leads to an existing file (a link is followed).
bool DevicePresent(const QString& path);

}  // namespace serialports

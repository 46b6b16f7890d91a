/*
 * Turns an OpenFailure into one sentence in Russian or English by running the same selection logic
 * over one of two tables of format strings. Text picks the message: a settings error first, then
 * an empty device path, else a head naming the port and device followed by Cause. Cause chooses by
 * failure kind and fills in the holder, the lock file or the environment variable. For a path that
 * leads to the wrong thing, it appends Remedy. Any kind that the switch does not return for ends
 * with the system-error text and its code.
 */
#include "serialports/FailureTexts.h"

namespace serialports {
namespace {

// One language's texts; the comments name what stands for %1 and %2.
struct Texts {
  // Both tables are filled by position, so a field added or moved here must be added or moved at
  // the same place in kRussian and in kEnglish.
  const char* unset;       // the port, the variable
  const char* unreadable;  // the port, why the choices could not be read
  const char* head;        // the port, the device
  const char* accessDenied;
  const char* heldBy;      // the holder
  const char* heldByLock;  // the lock file
  const char* heldByUnknown;
  const char* missingByVariable;  // the variable
  const char* missing;
  const char* notSerialPort;
  const char* noPortBehind;
  // chooseDevice and fixVariable begin with a space because Cause appends them directly after a
  // sentence ending in a full stop.
  const char* chooseDevice;  // where another device is chosen
  const char* fixVariable;   // the variable
  const char* systemError;   // the system's code
};

constexpr Texts kRussian = {
    "Порт %1 не открылся: переменная %2 задана пустой, устройство не выбрано.",
    "Порт %1 не открылся: выбор устройств не прочитан (%2). Исправьте или удалите этот файл и выберите "
    "устройство заново: меню «Порт» → «Выбрать устройство…».",
    "Порт %1 (%2) не открылся: ",
    "нет прав доступа к устройству. Добавьте пользователя в группу dialout "
    "(sudo adduser $USER dialout) и войдите в систему заново.",
    "порт занят программой %1. Закройте её и повторите.",
    "порт занят: его держит файл блокировки %1, это не обычный файл или его нельзя прочитать. "
    "Если порт никто не использует, удалите этот файл.",
    "порт занят другой программой. Закройте её и повторите.",
    "устройство не найдено. Путь задан переменной %1: проверьте его, подключён ли адаптер.",
    "устройство не найдено. Адаптер отключён, или его имя в /dev/serial/by-id/ изменилось: подключите "
    "его или выберите устройство в меню «Порт».",
    "не последовательный порт.",
    "за этим устройством нет последовательного порта (так бывает с /dev/ttyS0 на компьютере без "
    "COM-порта).",
    " Выберите устройство адаптера: меню «Порт» → «Выбрать устройство…».",
    " Путь задан переменной %1: исправьте её.",
    "ошибка системы, код %1.",
};

constexpr Texts kEnglish = {
    "%1 did not open: %2 is set but empty, so no device is chosen.",
    "%1 did not open: the chosen devices could not be read (%2). Correct or remove that file and choose "
    "the device again.",
    "%1 (%2) did not open: ",
    "permission denied. Add the user to the group dialout (sudo adduser $USER dialout) and log in again.",
    "the port is held by %1. Close it and try again.",
    "the port is held by the lock file %1, which is no regular file or cannot be read. If no program "
    "uses the port, remove that file.",
    "the port is held by another program. Close it and try again.",
    "no such device. The path comes from %1: check it, and whether the adapter is plugged in.",
    "no such device. The adapter is unplugged or its name under /dev/serial/by-id/ changed: plug it in or "
    "choose the device again.",
    "not a serial port.",
    "there is no serial port behind this device (as with /dev/ttyS0 on a PC without one).",
    " Choose the adapter's device: --port PATH, or \"Выбрать устройство…\" in the \"Порт\" menu of the "
    "windows.",
    " The path comes from %1: correct it.",
    "system error %1.",
};

// Names the port's environment variable: comNumber 3 gives COMPORT_COM3. It is used both in the
// empty-variable text and in the Environment-origin texts.
QString Variable(const OpenFailure& failure) {
  return QStringLiteral("COMPORT_COM%1").arg(failure.comNumber);
}

// In one pass, so that a program named with a % sign stays as it is.
QString HolderText(const Holder& holder) {
  return QStringLiteral("%1 (pid %2)").arg(holder.program, QString::number(holder.pid));
}

// What to do about a path that leads to the wrong thing.
QString Remedy(const OpenFailure& failure, const Texts& texts) {
  if (failure.origin == Origin::Environment)
    return QString::fromUtf8(texts.fixVariable).arg(Variable(failure));
  return QString::fromUtf8(texts.chooseDevice);
}

QString Cause(const OpenFailure& failure, const Texts& texts) {
  switch (failure.kind) {
    case FailureKind::AccessDenied:
      return QString::fromUtf8(texts.accessDenied);
    case FailureKind::Busy:
      // A named program is preferred over a lock file path, and either one over the generic busy
      // text; an empty Holder, as for a busy port with no path, falls to heldByUnknown.
      if (!failure.holder.program.isEmpty())
        return QString::fromUtf8(texts.heldBy).arg(HolderText(failure.holder));
      if (!failure.holder.lockFile.isEmpty())
        return QString::fromUtf8(texts.heldByLock).arg(failure.holder.lockFile);
      return QString::fromUtf8(texts.heldByUnknown);
    case FailureKind::NotSerialPort:
      return QString::fromUtf8(texts.notSerialPort) + Remedy(failure, texts);
    case FailureKind::NoPortBehind:
      return QString::fromUtf8(texts.noPortBehind) + Remedy(failure, texts);
    case FailureKind::Missing:
      if (failure.origin == Origin::Environment)
        return QString::fromUtf8(texts.missingByVariable).arg(Variable(failure));
      return QString::fromUtf8(texts.missing);
    // Other breaks out rather than returning, so it shares the fallback after the switch with any
    // kind value not listed.
    case FailureKind::Other:
      break;
  }
  return QString::fromUtf8(texts.systemError).arg(failure.systemCode);
}

QString Text(const OpenFailure& failure, const Texts& texts) {
  const QString com = QStringLiteral("COM%1").arg(failure.comNumber);
  // A settings error is reported in place of any path or cause the failure also carries.
  if (!failure.settingsError.isEmpty())
    return QString::fromUtf8(texts.unreadable).arg(com, failure.settingsError);
  if (failure.devicePath.isEmpty()) return QString::fromUtf8(texts.unset).arg(com, Variable(failure));
  // Worked example: comNumber 3, devicePath /dev/ttyUSB0, kind Busy, holder program reader with
  // pid 42. In English this gives "COM3 (/dev/ttyUSB0) did not open: the port is held by reader
  // (pid 42). Close it and try again."
  return QString::fromUtf8(texts.head).arg(com, failure.devicePath) + Cause(failure, texts);
}

}  // namespace

QString RussianText(const OpenFailure& failure) { return Text(failure, kRussian); }

QString EnglishText(const OpenFailure& failure) { return Text(failure, kEnglish); }

}  // namespace serialports

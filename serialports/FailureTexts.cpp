#include "serialports/FailureTexts.h"

namespace serialports {
namespace {

QString Variable(const OpenFailure& failure) {
  return QStringLiteral("COMPORT_COM%1").arg(failure.comNumber);
}

QString HolderText(const Holder& holder) {
  return QStringLiteral("%1 (pid %2)").arg(holder.program).arg(holder.pid);
}

}  // namespace

QString RussianText(const OpenFailure& failure) {
  const QString com = QStringLiteral("COM%1").arg(failure.comNumber);
  if (failure.devicePath.isEmpty())
    return QStringLiteral("Порт %1 не открылся: переменная %2 задана пустой, устройство не выбрано.")
        .arg(com, Variable(failure));
  const QString head = QStringLiteral("Порт %1 (%2) не открылся: ").arg(com, failure.devicePath);
  switch (failure.kind) {
    case FailureKind::AccessDenied:
      return head + QStringLiteral(
                        "нет прав доступа к устройству. Добавьте пользователя в группу dialout "
                        "(sudo adduser $USER dialout) и войдите в систему заново.");
    case FailureKind::Busy:
      if (!failure.holder.program.isEmpty())
        return head + QStringLiteral("порт занят программой %1. Закройте её и повторите.")
                          .arg(HolderText(failure.holder));
      return head + QStringLiteral("порт занят другой программой. Закройте её и повторите.");
    case FailureKind::Missing:
      if (failure.origin == Origin::Environment)
        return head + QStringLiteral(
                          "устройство не найдено. Путь задан переменной %1: проверьте его, "
                          "подключён ли адаптер.")
                          .arg(Variable(failure));
      return head + QStringLiteral(
                        "устройство не найдено. Адаптер отключён, или его имя в /dev/serial/by-id/ "
                        "изменилось: подключите его или выберите устройство в меню «Порт».");
    case FailureKind::Other:
      break;
  }
  return head + QStringLiteral("ошибка системы, код %1.").arg(failure.systemCode);
}

QString EnglishText(const OpenFailure& failure) {
  const QString com = QStringLiteral("COM%1").arg(failure.comNumber);
  if (failure.devicePath.isEmpty())
    return QStringLiteral("%1 did not open: %2 is set but empty, so no device is chosen.")
        .arg(com, Variable(failure));
  const QString head = QStringLiteral("%1 (%2) did not open: ").arg(com, failure.devicePath);
  switch (failure.kind) {
    case FailureKind::AccessDenied:
      return head + QStringLiteral(
                        "permission denied. Add the user to the group dialout "
                        "(sudo adduser $USER dialout) and log in again.");
    case FailureKind::Busy:
      if (!failure.holder.program.isEmpty())
        return head + QStringLiteral("the port is held by %1. Close it and try again.")
                          .arg(HolderText(failure.holder));
      return head + QStringLiteral("the port is held by another program. Close it and try again.");
    case FailureKind::Missing:
      if (failure.origin == Origin::Environment)
        return head + QStringLiteral(
                          "no such device. The path comes from %1: check it, and whether the adapter "
                          "is plugged in.")
                          .arg(Variable(failure));
      return head + QStringLiteral(
                        "no such device. The adapter is unplugged or its name under /dev/serial/by-id/ "
                        "changed: plug it in or choose the device again.");
    case FailureKind::Other:
      break;
  }
  return head + QStringLiteral("system error %1.").arg(failure.systemCode);
}

}  // namespace serialports

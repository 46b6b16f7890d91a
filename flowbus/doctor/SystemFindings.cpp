/*
 * Gathers what the system says about a port before it is opened. COM1 and COM2 are resolved
 * through their stored choice, and anything else is taken as a path. Then it checks that the
 * device exists, reads its USB ids and kernel driver, looks for the process holding it through a
 * lock file or open files, and checks whether brltty or ModemManager is running and whether udev
 * keeps ModemManager off this adapter. Every lookup starts from a root in SystemRoots. FindSystem
 * runs the steps in order, and the holder and ModemManager checks use the node and USB id that
 * FindDevice found.
 */
#include "flowbus/doctor/SystemFindings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "flowbus/Ports.h"
#include "platform/oscalls/posix/LockFile.h"
#include "serialports/SerialPorts.h"

namespace flowbus::doctor {
namespace {

std::string Std(const QString& text) { return text.toStdString(); }

// Four lowercase hex digits, zero-padded: 0x403 gives "0403".
std::string Hex4(quint16 value) { return Std(QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'))); }

DeviceFindings FindDevice(const std::string& port, const SystemRoots& roots) {
  DeviceFindings d;
  d.port = port;
  // The case is ignored, so "com2" counts as COM2; any other name, "COM3" included, is taken as a
  // path.
  const QString upper = QString::fromStdString(port).toUpper();
  if (upper == QStringLiteral("COM1") || upper == QStringLiteral("COM2")) {
    serialports::PortChoices choices;
    const serialports::PortMapping mapping =
        serialports::MapPort(upper == QStringLiteral("COM1") ? 1 : 2, choices);
    d.path = Std(mapping.path);
    d.origin = OriginText(mapping.origin);
    if (!mapping.settingsError.isEmpty())
      d.settingsError = Std(choices.File()) + ": " + Std(mapping.settingsError);
  } else {
    d.path = port;
    d.origin = "path";
  }
  const QFileInfo info(QString::fromStdString(d.path));
  d.present = !d.path.empty() && info.exists();
  // A prefix test: only a missing path under /dev/serial/by-id/ counts as an adapter that has
  // gone.
  d.storedByIdGone = !d.present && d.path.rfind("/dev/serial/by-id/", 0) == 0;
  if (!d.present) return d;
  // The canonical path follows symlinks, so a by-id link gives the real node whose file name is
  // the entry under <sys>/class/tty used below.
  d.node = Std(info.canonicalFilePath());
  const auto devices = serialports::ListSystemDevices();
  if (const serialports::DeviceInfo* device =
          serialports::FindDevice(QString::fromStdString(d.path), devices)) {
    d.label = Std(device->Label());
    // Set only when both ids are known. For example, 0x0403 and 0x6001 give "0403:6001", nine
    // characters, which FindSystem splits again.
    if (device->vendorId && device->productId)
      d.usbId = Hex4(*device->vendorId) + ":" + Hex4(*device->productId);
  }
  // The sysfs driver entry is a symlink to the driver's directory, and its last component is the
  // driver's name. When there is no link the target is empty and driver stays empty.
  const QString driver = QFileInfo(QStringLiteral("%1/class/tty/%2/device/driver")
                                       .arg(QString::fromStdString(roots.sys),
                                            QFileInfo(QString::fromStdString(d.node)).fileName()))
                             .symLinkTarget();
  if (!driver.isEmpty()) d.driver = Std(QFileInfo(driver).fileName());
  return d;
}

HolderFindings FindHolder(const DeviceFindings& device, const SystemRoots& roots, std::string& lockFile) {
  HolderFindings h;
  if (!device.present) return h;
  const QString node = QString::fromStdString(device.node);
  const QString proc = QString::fromStdString(roots.proc);
  lockFile = win::posix::LockFilePath(device.node);
  // When the lock file exists, the holder search is pointed at the lock file's directory.
  if (!lockFile.empty() && QFileInfo::exists(QString::fromStdString(lockFile))) {
    const serialports::Holder holder =
        serialports::FindHolder(node, proc, {QFileInfo(QString::fromStdString(lockFile)).absolutePath()});
    h.program = Std(holder.program);
    h.pid = holder.pid;
    return h;
  }
  // Cleared so that an empty holderLockFile means the holder was looked for among open files.
  lockFile.clear();
  const serialports::Holder holder = serialports::FindHolder(node, proc, {});
  h.program = Std(holder.program);
  h.pid = holder.pid;
  return h;
}

// The udev database's properties of a character device: E:KEY=VALUE lines.
bool UdevPropertySet(const SystemRoots& roots, const std::string& node, const QString& property) {
  const QString sysName = QFileInfo(QString::fromStdString(node)).fileName();
  QFile dev(QStringLiteral("%1/class/tty/%2/dev").arg(QString::fromStdString(roots.sys), sysName));
  if (!dev.open(QIODevice::ReadOnly)) return false;
  // The device number from sysfs, such as "188:0", names the udev data file "c188:0". If either
  // file cannot be read, the answer is false.
  const QString majorMinor = QString::fromLatin1(dev.readAll()).trimmed();
  QFile data(QStringLiteral("%1/c%2").arg(QString::fromStdString(roots.udevData), majorMinor));
  if (!data.open(QIODevice::ReadOnly)) return false;
  return QString::fromUtf8(data.readAll()).contains(QStringLiteral("E:") + property + QStringLiteral("=1"));
}

}  // namespace

bool RulesKeepModemManagerOff(const std::vector<std::string>& ruleDirectories, const std::string& usbVendor,
                              const std::string& usbProduct) {
  // Static, so each pattern is compiled once and reused on every call.
  static const QRegularExpression kIgnore(QStringLiteral(R"re(ENV\{ID_MM_DEVICE_IGNORE\}\s*=\s*"1")re"));
  static const QRegularExpression kVendor(
      QStringLiteral(R"re(ATTRS?\{idVendor\}\s*==\s*"([0-9A-Fa-f]{4})")re"));
  static const QRegularExpression kProduct(
      QStringLiteral(R"re(ATTRS?\{idProduct\}\s*==\s*"([0-9A-Fa-f]{4})")re"));
  const auto same = [](const QRegularExpressionMatch& match, const std::string& id) {
    return match.captured(1).compare(QString::fromStdString(id), Qt::CaseInsensitive) == 0;
  };
  for (const std::string& directory : ruleDirectories) {
    const QDir dir(QString::fromStdString(directory));
    for (const QFileInfo& rules : dir.entryInfoList({QStringLiteral("*.rules")}, QDir::Files)) {
      QFile file(rules.filePath());
      // Files that cannot be read, or that are over 1 MiB, are skipped.
      if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) continue;
      for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Each line is judged alone, and only lines that set the ignore property count. For
        // example, a line with ATTRS{idVendor}=="0403" and the property set keeps ModemManager off
        // 0403:6001, and off any other 0403 product.
        if (line.trimmed().startsWith(QLatin1Char('#')) || !kIgnore.match(line).hasMatch()) continue;
        // A rule names the adapter by its vendor, and by its product where it gives one; a rule
        // that names neither is bound to something else (a kernel name, a driver) we do not judge.
        const auto vendor = kVendor.match(line);
        const auto product = kProduct.match(line);
        if (vendor.hasMatch() && same(vendor, usbVendor) &&
            (!product.hasMatch() || same(product, usbProduct)))
          return true;
      }
    }
  }
  // Reached when no rule line matched, including when no directory could be read.
  return false;
}

SystemFindings FindSystem(const std::string& port, const SystemRoots& roots) {
  SystemFindings s;
  s.device = FindDevice(port, roots);
  // When the port resolved to nothing, the access check uses the name as given.
  s.access = os::ExamineAccess(s.device.path.empty() ? port : s.device.path);
  std::string lockFile;
  s.holder = FindHolder(s.device, roots, lockFile);
  s.holderLockFile = lockFile;
  const auto programs = os::RunningPrograms(roots.proc);
  // A match needs the exact program name.
  s.services.brltty = programs.count("brltty") > 0;
  s.services.modemManager = programs.count("ModemManager") > 0;
  if (s.services.modemManager && s.device.present) {
    // "0403:6001" gives "0403" and "6001". An empty usbId gives an empty vendor, so only the udev
    // database is asked.
    const std::string vendor = s.device.usbId.substr(0, 4);
    const std::string product = s.device.usbId.size() == 9 ? s.device.usbId.substr(5) : "";
    s.services.modemManagerIgnores =
        UdevPropertySet(roots, s.device.node, QStringLiteral("ID_MM_DEVICE_IGNORE")) ||
        (!vendor.empty() && RulesKeepModemManagerOff(roots.udevRules, vendor, product));
  }
  return s;
}

}  // namespace flowbus::doctor

/*
 * Turns counts and the records layer's fault and problem data into Russian text. Plural picks a
 * noun form from the last two digits, Grouped splits the digits with no-break spaces, and Counted
 * joins the two. The private Reason overloads word the cause alone, and the public RussianText
 * overloads put in front of it where the fault happened: the file's bare name and line for a load
 * fault, the full path for a file problem.
 */
#include "trend/RussianTexts.h"

#include <cerrno>

#include <QFile>
#include <QFileInfo>

namespace trend {
namespace {

// Drops the folder: the path is decoded with Qt's local file-name encoding, then QFileInfo keeps
// its last part, so "/data/site.csv" gives "site.csv".
QString FileName(const std::string& path) {
  return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

QString Quoted(const std::string& text) {
  return QStringLiteral("«") + QString::fromStdString(text) + QStringLiteral("»");
}

// Kinds that carry data put it in the text, e.g. a field-count mismatch gives "3 поля, а в
// заголовке 11". kUnexpected, and any value the switch does not name, end at the generic text
// after the switch.
QString Reason(const records::RecordFault& fault) {
  using records::Fault;
  switch (fault.kind) {
    case Fault::kCannotOpen:
      return QStringLiteral("не читается: ") + SystemErrorText(fault.error);
    case Fault::kReadFailed:
      return QStringLiteral("ошибка чтения: ") + SystemErrorText(fault.error);
    case Fault::kNotAHeader:
      return QStringLiteral("это не заголовок записи показаний, у файла другой формат");
    case Fault::kCancelled:
      return QStringLiteral("загрузка отменена");
    case Fault::kOutOfMemory:
      return QStringLiteral("не хватило памяти");
    case Fault::kUnexpected:
      break;
    case Fault::kLongLine:
      return QStringLiteral("строка длиннее любой строки записи");
    case Fault::kNulBytes:
      return QStringLiteral("нулевые байты");
    case Fault::kOpenQuote:
      return QStringLiteral("кавычка поля не закрыта");
    case Fault::kFieldCount:
      return Counted(static_cast<std::int64_t>(fault.found), "поле", "поля", "полей") +
             QStringLiteral(", а в заголовке ") + Grouped(static_cast<std::int64_t>(fault.expected));
    case Fault::kTooManyFields:
      return QStringLiteral("полей больше, чем в заголовке");
    case Fault::kBadTime:
      return QStringLiteral("время ") + Quoted(fault.text) + QStringLiteral(" не вида 2026-12-12T20:30:00Z");
    case Fault::kBadAddress:
      return QStringLiteral("адрес ") + Quoted(fault.text) + QStringLiteral(" — не число от 0 до 255");
    case Fault::kNoState:
      return QStringLiteral("не указано состояние");
    case Fault::kNotANumber:
      return Quoted(fault.text) + QStringLiteral(" в столбце %1 — не число").arg(fault.column);
  }
  return QStringLiteral("непредвиденная ошибка программы");
}

// kUnreadable and kOtherColumns fall through to the generic text here. RussianText words them
// itself before it calls this, because their text needs the file's name.
QString Reason(const records::FileProblem& problem) {
  using Kind = records::FileProblem::Kind;
  switch (problem.kind) {
    case Kind::kSystem:
      return SystemErrorText(problem.error);
    case Kind::kNotRegularFile:
      return QStringLiteral("это не обычный файл");
    case Kind::kNothingWritten:
      return QStringLiteral("файл не принял ни байта");
    case Kind::kChangedByOther:
      return QStringLiteral("файл изменила другая программа");
    case Kind::kUnreadable:
    case Kind::kOtherColumns:
    case Kind::kUnexpected:
      break;
  }
  return QStringLiteral("непредвиденная ошибка программы");
}

}  // namespace

// The form depends on the last two digits. Units of 1 give `one` unless the tens are 11 (21
// строка, 11 строк). Units of 2–4 give `few` unless the last two digits are 12–14 (22 строки, 112
// строк). Everything else gives `many`. A negative count takes the form of its magnitude.
const char* Plural(std::int64_t n, const char* one, const char* few, const char* many) {
  if (n < 0) n = -n;
  const std::int64_t tens = n % 100, units = n % 10;
  if (units == 1 && tens != 11) return one;
  if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) return few;
  return many;
}

// Inserts a space every three digits from the right and stops before a leading sign. For
// "-1234567" the spaces go in at 5 and then 2, giving "-1 234 567". "123" gets none, because the
// first position would be 0.
QString Grouped(std::int64_t n) {
  QString digits = QString::number(n);
  const qsizetype first = digits.startsWith(QLatin1Char('-')) ? 1 : 0;
  for (qsizetype at = digits.size() - 3; at > first; at -= 3) digits.insert(at, QChar(0x00A0));
  return digits;
}

QString Counted(std::int64_t n, const char* one, const char* few, const char* many) {
  return Grouped(n) + QLatin1Char(' ') + QString::fromUtf8(Plural(n, one, few, many));
}

// A code not listed comes out with its number. ENXIO and ENODEV share one text, and so do EMFILE
// and ENFILE.
QString SystemErrorText(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("нет такого файла или папки");
    case EACCES:
      return QStringLiteral("нет прав доступа");
    case EPERM:
      return QStringLiteral("действие не разрешено");
    case EISDIR:
      return QStringLiteral("это папка");
    case ENOTDIR:
      return QStringLiteral("часть пути — не папка");
    case ENOSPC:
      return QStringLiteral("нет места на диске");
    case EDQUOT:
      return QStringLiteral("превышена дисковая квота");
    case EIO:
      return QStringLiteral("ошибка ввода-вывода");
    case EROFS:
      return QStringLiteral("диск только для чтения");
    case EFBIG:
      return QStringLiteral("файл слишком велик");
    case ENAMETOOLONG:
      return QStringLiteral("слишком длинное имя файла");
    case ELOOP:
      return QStringLiteral("слишком много символических ссылок");
    case ENXIO:
    case ENODEV:
      return QStringLiteral("нет такого устройства");
    case EMFILE:
    case ENFILE:
      return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
      return QStringLiteral("не хватило памяти");
    case ESTALE:
      return QStringLiteral("файл на сетевом диске больше недоступен");
    case EBUSY:
      return QStringLiteral("устройство занято");
    case EAGAIN:
      return QStringLiteral("ресурс временно недоступен");
    case ETIMEDOUT:
      return QStringLiteral("время ожидания истекло");
    case EEXIST:
      return QStringLiteral("файл уже существует");
    case EINVAL:
      return QStringLiteral("недопустимый аргумент");
    case EBADF:
      return QStringLiteral("файл не открыт");
    default:
      return QStringLiteral("ошибка системы, код %1").arg(error);
  }
}

QString RussianText(const records::RecordFault& fault) {
  QString where;
  if (!fault.file.empty()) where = FileName(fault.file);
  if (fault.line > 0) {
    if (!where.isEmpty()) where += QStringLiteral(", ");
    where += QStringLiteral("строка ") + Grouped(fault.line);
  }
  return where.isEmpty() ? Reason(fault) : where + QStringLiteral(": ") + Reason(fault);
}

// Here the path is shown whole. The reason is wrapped first when cutOwed is set, and then, when a
// path is given, inside the sentence that names the file.
QString RussianText(const records::FileProblem& problem) {
  using Kind = records::FileProblem::Kind;
  const QString file = QFile::decodeName(QByteArray::fromStdString(problem.path));
  if (problem.kind == Kind::kUnreadable) return QStringLiteral("файл «%1» не читается").arg(file);
  if (problem.kind == Kind::kOtherColumns)
    return QStringLiteral("в файле «%1» другие столбцы, чем в записи показаний; выберите другой файл")
        .arg(file);
  QString why = Reason(problem);
  if (problem.cutOwed)
    why = QStringLiteral("строки, записанные до сбоя, не удаётся отрезать, чтобы записать их заново (%1)")
              .arg(why);
  if (!problem.path.empty()) why = QStringLiteral("файл «%1» не открывается для записи: %2").arg(file, why);
  return why;
}

}  // namespace trend

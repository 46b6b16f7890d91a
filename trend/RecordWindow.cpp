/*
 * Opens one or more record files in a chart window without blocking it. The constructor starts the
 * loader on a worker thread through QtConcurrent, a future watcher feeds its progress to a
 * status-bar bar, and Loaded runs on the window's thread when the load ends. A failed load is
 * reported and closes the window; a good one fills the meter list, whose current item drives
 * ShowMeter, and reports any damaged lines. record_ holds the tracks that the chart is given
 * pointers into, and OnLoaded is called last in both cases.
 */
#include "trend/RecordWindow.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>

#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QPromise>
#include <QSplitter>
#include <QStatusBar>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "trend/RussianTexts.h"
#include "trend/TrendChart.h"

namespace trend {
namespace {

// Progress is counted in thousandths of the whole, whatever units the loader uses.
constexpr int kProgressSteps = 1000;

// A load that throws is a load that failed, said with its cause: a future
// holding an exception has no result, which would pass for an empty record.
void LoadInBackground(QPromise<records::LoadedRecord>& promise, const RecordWindow::Loader& loader,
                      const std::vector<std::string>& paths) {
  promise.setProgressRange(0, kProgressSteps);
  records::LoadedRecord record;
  try {
    record = loader(paths, [&promise](std::int64_t done, std::int64_t total) {
      // 3 done of 7 gives 428, while a total of zero leaves the bar unchanged. The callback's
      // result tells the loader whether to go on, and it turns false once the window cancels.
      if (total > 0) promise.setProgressValue(static_cast<int>(done * kProgressSteps / total));
      return !promise.isCanceled();
    });
  } catch (const std::bad_alloc&) {
    // Each handler starts from an empty record, so only the fault is returned.
    record = {};
    record.error = records::RecordFault{.kind = records::Fault::kOutOfMemory};
  } catch (const std::system_error& e) {
    record = {};
    record.error = records::RecordFault{.kind = records::Fault::kReadFailed, .error = e.code().value()};
    // A code outside the generic and system categories has no known meaning, so its value is kept
    // but the kind becomes unexpected.
    if (e.code().category() != std::generic_category() && e.code().category() != std::system_category())
      record.error->kind = records::Fault::kUnexpected;
  } catch (...) {  // its text is no window's: the cause stays unnamed
    record = {};
    record.error = records::RecordFault{.kind = records::Fault::kUnexpected};
  }
  // A result is added on every path, so Loaded normally finds one.
  promise.addResult(std::move(record));
}

// "пропущены 3 повреждённые строки"
QString Skipped(qint64 n) {
  return QString::fromUtf8(Plural(n, "пропущена", "пропущены", "пропущено")) + QLatin1Char(' ') +
         Counted(n, "повреждённая строка", "повреждённые строки", "повреждённых строк");
}

QString Title(const QStringList& files) {
  QString title = QStringLiteral("Запись: ") + QFileInfo(files.value(0)).fileName();
  // Three files give "Запись: " followed by the first file's name and " и ещё 2".
  if (files.size() > 1) title += QStringLiteral(" и ещё %1").arg(files.size() - 1);
  return title;
}

}  // namespace

QString MeterItemText(int address, const records::Track& track) {
  // An empty track, or one where every state is kNoAnswer, counts as never answered, and then
  // polls are counted instead of readings.
  const bool answered = std::any_of(track.states.begin(), track.states.end(),
                                    [](records::State s) { return s != records::State::kNoAnswer; });
  const auto n = static_cast<qint64>(track.size());
  if (!answered)
    return QStringLiteral("Адрес %1: не ответил ни разу (%2)")
        .arg(QString::number(address), Counted(n, "опрос", "опроса", "опросов"));
  return QStringLiteral("Адрес %1: %2")
      .arg(QString::number(address), Counted(n, "показание", "показания", "показаний"));
}

QString DamagedLinesText(const records::DamagedLines& damaged) {
  QStringList lines;
  for (std::int64_t line : damaged.first) lines << Grouped(line);
  // Only the listed first lines are shown; the ellipsis marks that the count is larger, such as a
  // count of 5 with three lines listed.
  if (damaged.count > static_cast<std::int64_t>(damaged.first.size())) lines << QStringLiteral("…");
  // decodeName reverses the encodeName used when the paths were handed to the loader.
  return QStringLiteral("%1: %2 (%3)")
      .arg(QFileInfo(QFile::decodeName(QByteArray::fromStdString(damaged.file))).fileName(),
           Skipped(damaged.count), lines.join(QStringLiteral(", ")));
}

RecordWindow::RecordWindow(const QStringList& files, QWidget* parent, Loader loader)
    : ChartWindow(parent), files_(files) {
  setWindowTitle(Title(files));
  auto* split = new QSplitter(this);
  Meters = new QListWidget(split);
  split->addWidget(Meters);
  split->addWidget(Chart());
  // The chart, at index 1, takes any extra width; 220 + 680 matches the 900 pixels set by the base
  // window.
  split->setStretchFactor(1, 1);
  split->setSizes({220, 680});
  setCentralWidget(split);
  Progress = new QProgressBar(this);
  Progress->setRange(0, kProgressSteps);
  statusBar()->addPermanentWidget(Progress);
  statusBar()->showMessage(QStringLiteral("Загрузка…"));
  // Choosing a row shows the meter whose address the item keeps under Qt::UserRole; a null item,
  // as when the list is emptied, is ignored.
  connect(Meters, &QListWidget::currentItemChanged, this, fw::Guarded([this](QListWidgetItem* item) {
            if (item != nullptr) ShowMeter(item->data(Qt::UserRole).toInt());
          }));

  connect(&watcher_, &QFutureWatcherBase::progressValueChanged, Progress, &QProgressBar::setValue);
  connect(&watcher_, &QFutureWatcherBase::finished, this, fw::Guarded([this] { Loaded(); }));
  std::vector<std::string> paths;
  // Paths reach the loader in the file system's local 8-bit encoding.
  for (const QString& file : files) paths.push_back(QFile::encodeName(file).toStdString());
  // The watcher is connected before its future is set, so a load that ends at once still reaches
  // Loaded.
  watcher_.setFuture(QtConcurrent::run(LoadInBackground, std::move(loader), std::move(paths)));
}

RecordWindow::~RecordWindow() {
  // The load stops at its next piece; its result is dropped with the future.
  watcher_.disconnect();
  watcher_.cancel();
}

void RecordWindow::Loaded() {
  QFuture<records::LoadedRecord> future = watcher_.future();
  // A load with no result counts as an unexpected failure rather than an empty record.
  if (future.resultCount() > 0)
    record_ = future.takeResult();
  else
    record_.error = records::RecordFault{.kind = records::Fault::kUnexpected};
  Progress->hide();
  if (record_.error) {
    statusBar()->showMessage(QStringLiteral("Запись не открыта"));
    fw::Application().MessageBox(
        (QStringLiteral("Запись не открыта: ") + RussianText(*record_.error)).toStdString(), "Открыть запись",
        fw::MB_OK | fw::MB_ICONEXCLAMATION);
    // The window deletes itself on close, but that deletion is deferred, so OnLoaded below still
    // runs on a live window.
    close();
  } else {
    const auto rows = static_cast<qint64>(record_.rows);
    const auto meters = static_cast<qint64>(record_.tracks.size());
    QString said = Counted(rows, "показание", "показания", "показаний") + QStringLiteral(", ") +
                   Counted(meters, "счётчик", "счётчика", "счётчиков");
    qint64 skipped = 0;
    // Skipped lines are summed over all files.
    for (const records::DamagedLines& damaged : record_.damaged) skipped += damaged.count;
    if (skipped > 0) said += QStringLiteral("; ") + Skipped(skipped);
    statusBar()->showMessage(said + QStringLiteral(". Выделите участок мышью, чтобы увеличить; "
                                                   "колесо — масштаб; Shift или средняя кнопка — сдвиг"));
    // Listing selects the first meter, so the chart already shows it when the damage report
    // appears.
    ListMeters();
    if (skipped > 0) TellDamage();
  }
  if (OnLoaded) OnLoaded();
}

void RecordWindow::TellDamage() {
  QString text = QStringLiteral("Повреждённые строки пропущены, остальные показания загружены.");
  for (const records::DamagedLines& damaged : record_.damaged)
    text += QLatin1Char('\n') + DamagedLinesText(damaged);
  fw::Application().MessageBox(text.toStdString(), "Открыть запись", fw::MB_OK | fw::MB_ICONEXCLAMATION);
}

void RecordWindow::ListMeters() {
  for (const auto& [address, track] : record_.tracks) {
    auto* item = new QListWidgetItem(MeterItemText(address, track), Meters);
    item->setData(Qt::UserRole, address);
  }
  // Setting row 0 emits currentItemChanged, which calls ShowMeter.
  if (Meters->count() > 0) Meters->setCurrentRow(0);
}

// Another meter is shown over the same stretch of time, when one was chosen.
void RecordWindow::ShowMeter(int address) {
  const auto it = record_.tracks.find(address);
  // Zoom and span are read before SetTrack so that a zoomed view can be restored on the new track;
  // an unknown address leaves the chart with no track.
  const bool zoomed = Chart()->Zoomed();
  const double from = Chart()->From(), to = Chart()->To();
  Chart()->SetTrack(it == record_.tracks.end() ? nullptr : &it->second);
  if (zoomed) Chart()->ShowSpan(from, to);
  QString files = QFileInfo(files_.value(0)).fileName();
  if (files_.size() > 1) files += QStringLiteral(" и ещё %1").arg(files_.size() - 1);
  // This gives the saved picture its subject, such as "Счётчик 5, days.csv и ещё 1".
  SetSubject(QStringLiteral("Счётчик %1, %2").arg(address).arg(files));
}

}  // namespace trend

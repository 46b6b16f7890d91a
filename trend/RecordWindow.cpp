#include "trend/RecordWindow.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QPromise>
#include <QSplitter>
#include <QStatusBar>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "trend/TrendChart.h"

namespace trend {
namespace {

constexpr int kProgressSteps = 1000;

void LoadInBackground(QPromise<records::LoadedRecord>& promise, const std::vector<std::string>& paths) {
  promise.setProgressRange(0, kProgressSteps);
  promise.addResult(records::LoadRecord(paths, [&promise](std::int64_t done, std::int64_t total) {
    if (total > 0) promise.setProgressValue(static_cast<int>(done * kProgressSteps / total));
    return !promise.isCanceled();
  }));
}

QString Title(const QStringList& files) {
  QString title = QStringLiteral("Запись: ") + QFileInfo(files.value(0)).fileName();
  if (files.size() > 1) title += QStringLiteral(" и ещё %1").arg(files.size() - 1);
  return title;
}

}  // namespace

QString MeterItemText(int address, const records::Track& track) {
  const bool answered = std::any_of(track.states.begin(), track.states.end(),
                                    [](records::State s) { return s != records::State::kNoAnswer; });
  if (!answered)
    return QStringLiteral("Адрес %1: не ответил ни разу (%2 опросов)").arg(address).arg(track.size());
  return QStringLiteral("Адрес %1: %2 показаний").arg(address).arg(track.size());
}

RecordWindow::RecordWindow(const QStringList& files, QWidget* parent) : ChartWindow(parent), files_(files) {
  setWindowTitle(Title(files));
  auto* split = new QSplitter(this);
  Meters = new QListWidget(split);
  split->addWidget(Meters);
  split->addWidget(Chart());
  split->setStretchFactor(1, 1);
  split->setSizes({220, 680});
  setCentralWidget(split);
  Progress = new QProgressBar(this);
  Progress->setRange(0, kProgressSteps);
  statusBar()->addPermanentWidget(Progress);
  statusBar()->showMessage(QStringLiteral("Загрузка…"));
  connect(Meters, &QListWidget::currentItemChanged, this, fw::Guarded([this](QListWidgetItem* item) {
            if (item != nullptr) ShowMeter(item->data(Qt::UserRole).toInt());
          }));

  connect(&watcher_, &QFutureWatcherBase::progressValueChanged, Progress, &QProgressBar::setValue);
  connect(&watcher_, &QFutureWatcherBase::finished, this, fw::Guarded([this] { Loaded(); }));
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(QFile::encodeName(file).toStdString());
  watcher_.setFuture(QtConcurrent::run(LoadInBackground, std::move(paths)));
}

RecordWindow::~RecordWindow() {
  // The load stops at its next piece; its result is dropped with the future.
  watcher_.disconnect();
  watcher_.cancel();
}

void RecordWindow::Loaded() {
  QFuture<records::LoadedRecord> future = watcher_.future();
  if (future.resultCount() > 0) record_ = future.takeResult();
  Progress->hide();
  if (record_.error) {
    statusBar()->showMessage(QStringLiteral("Запись не открыта"));
    fw::Application().MessageBox("Запись не открыта: " + *record_.error, "Открыть запись",
                                 fw::MB_OK | fw::MB_ICONEXCLAMATION);
    close();
  } else {
    statusBar()->showMessage(
        QStringLiteral("%1 показаний, %2 счётчиков. Выделите участок мышью, чтобы увеличить; "
                       "колесо — масштаб; Shift или средняя кнопка — сдвиг")
            .arg(record_.rows)
            .arg(record_.tracks.size()));
    ListMeters();
  }
  if (OnLoaded) OnLoaded();
}

void RecordWindow::ListMeters() {
  for (const auto& [address, track] : record_.tracks) {
    auto* item = new QListWidgetItem(MeterItemText(address, track), Meters);
    item->setData(Qt::UserRole, address);
  }
  if (Meters->count() > 0) Meters->setCurrentRow(0);
}

void RecordWindow::ShowMeter(int address) {
  const auto it = record_.tracks.find(address);
  Chart()->SetTrack(it == record_.tracks.end() ? nullptr : &it->second);
}

}  // namespace trend

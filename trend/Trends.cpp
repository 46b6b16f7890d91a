/*
 * Adds a chart menu to the main window and opens trend and record windows from it. Each window is
 * kept behind a guarded pointer, so the destructor can delete the ones still alive after it stops
 * recording. Recording to a CSV file is started and stopped through the session. The menu item's
 * check mark follows whether recording actually began. Three status-bar labels, hidden until
 * needed, show the file and its row count, a new file begun after the old one was moved or
 * deleted, and a failed write. The last record file and the last opened folder are kept in an INI
 * settings file.
 */
#include "trend/Trends.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>

#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "trend/RecordWindow.h"
#include "trend/RussianTexts.h"
#include "trend/TrendWindow.h"

namespace trend {
namespace {

const QString kRecordFileKey = QStringLiteral("record/file");
const QString kOpenedDirKey = QStringLiteral("record/opened");
const QString kCsvFilter = QStringLiteral("Записи CSV (*.csv);;Все файлы (*)");

// Each call opens the settings file anew and syncs at once, so the value is on disk before the
// call returns.
void Remember(const QString& key, const QString& value) {
  QSettings settings(Trends::SettingsFile(), QSettings::IniFormat);
  settings.setValue(key, value);
  settings.sync();
}

// An unset key gives an empty string.
QString Remembered(const QString& key) {
  return QSettings(Trends::SettingsFile(), QSettings::IniFormat).value(key).toString();
}

// A warning box with only an OK button; callers pass an action's text as the caption.
void Tell(const std::string& text, const QString& caption) {
  fw::Application().MessageBox(text, caption.toStdString(), fw::MB_OK | fw::MB_ICONEXCLAMATION);
}

}  // namespace

Trends::Trends(QMainWindow& owner, QMenuBar& menuBar, std::function<std::optional<int>()> selectedMeter)
    : owner_(owner), selectedMeter_(std::move(selectedMeter)) {
  Menu = menuBar.addMenu(QStringLiteral("График"));
  ShowTrendAction = Menu->addAction(QStringLiteral("Тренд счётчика"));
  ShowTrendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  // With the main window as context, the connection ends when that window is destroyed.
  QObject::connect(ShowTrendAction, &QAction::triggered, &owner_, fw::Guarded([this] { ShowTrendClick(); }));
  OpenRecordAction = Menu->addAction(QStringLiteral("Открыть запись…"));
  OpenRecordAction->setShortcut(QKeySequence::Open);
  QObject::connect(OpenRecordAction, &QAction::triggered, &owner_,
                   fw::Guarded([this] { OpenRecordClick(); }));
  Menu->addSeparator();
  RecordAction = Menu->addAction(QStringLiteral("Записывать в файл…"));
  // Checkable, but its state is set by the code to follow whether recording runs, not just the
  // click (see RecordClick).
  RecordAction->setCheckable(true);
  QObject::connect(RecordAction, &QAction::triggered, &owner_,
                   fw::Guarded([this](bool checked) { RecordClick(checked); }));

  RecordError = new QLabel(owner_.statusBar());
  RecordError->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 4px; }"));
  RecordError->hide();
  owner_.statusBar()->addPermanentWidget(RecordError);
  RecordNote = new QLabel(owner_.statusBar());
  RecordNote->hide();
  owner_.statusBar()->addPermanentWidget(RecordNote);
  RecordLabel = new QLabel(owner_.statusBar());
  RecordLabel->hide();
  owner_.statusBar()->addPermanentWidget(RecordLabel);
  // Every recording change the session reports refreshes the three labels.
  session_.OnRecordChange([this] { ShowRecordState(); });
}

Trends::~Trends() {
  // Reports any readings the file did not take before the windows are deleted.
  TellUnwritten(session_.StopRecording());
  // The windows listen to the session: they go first.
  for (const QPointer<ChartWindow>& window : windows_) delete window.data();
}

QString Trends::SettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/flowbus/kestrane.conf");
}

QString Trends::RememberedRecordFile() { return Remembered(kRecordFileKey); }

void Trends::Track(ChartWindow* window) {
  // Drops pointers that became null when their windows were destroyed, so the list holds only live
  // windows.
  windows_.removeAll(nullptr);
  windows_.append(window);
  // Parented to the main window for ownership, but shown as a top-level window of its own, not
  // inside it.
  window->setWindowFlag(Qt::Window);
  window->show();
}

TrendWindow* Trends::ShowMeter(int address) {
  // A meter that already has a trend window gets it raised and activated instead of a second one.
  for (const QPointer<ChartWindow>& window : windows_) {
    auto* trend = dynamic_cast<TrendWindow*>(window.data());
    if (trend == nullptr || trend->Address() != address) continue;
    trend->raise();
    trend->activateWindow();
    return trend;
  }
  auto* window = new TrendWindow(session_, address, &owner_);
  Track(window);
  return window;
}

RecordWindow* Trends::OpenRecord(const QStringList& files) {
  auto* window = new RecordWindow(files, &owner_);
  Track(window);
  return window;
}

bool Trends::StartRecording(const QString& path) {
  StopRecording();  // another file: what the last one owes goes to it first
  // A returned reason means recording did not start: the user is told why and the action is
  // unchecked.
  if (auto why = session_.StartRecording(QFile::encodeName(path).toStdString())) {
    Tell(QStringLiteral("Запись не начата: %1.").arg(RussianText(*why)).toStdString(), RecordAction->text());
    RecordAction->setChecked(false);
    return false;
  }
  // Only a file that opened is remembered, as the next save dialog's proposed file.
  Remember(kRecordFileKey, path);
  RecordAction->setChecked(true);
  RecordAction->setToolTip(path);
  ShowRecordState();
  return true;
}

void Trends::StopRecording() {
  TellUnwritten(session_.StopRecording());
  RecordAction->setChecked(false);
  ShowRecordState();
}

void Trends::TellUnwritten(const RecordStopped& stopped) {
  // Nothing was lost: no message.
  if (stopped.unwritten == 0) return;
  const auto n = static_cast<std::int64_t>(stopped.unwritten);
  // Counted and Plural get the three word forms to pick from by n. A hung stop blames the disk;
  // any other loss blames the file.
  Tell(
      Counted(n, "показание", "показания", "показаний").toStdString() +
          Plural(n, " не записано в файл ", " не записаны в файл ", " не записаны в файл ") +
          session_.RecordPath() +
          (stopped.hung ? ": запись не закончилась вовремя, диск не отвечает."
                        : Plural(n, ": файл его не принял.", ": файл их не принял.", ": файл их не принял.")),
      RecordAction->text());
}

void Trends::ShowTrendClick() {
  const std::optional<int> address = selectedMeter_();
  // With no meter selected, the user is told how to select one and no window opens.
  if (!address) {
    Tell("Выберите счётчик в таблице (найдите счётчики поиском).", ShowTrendAction->text());
    return;
  }
  ShowMeter(*address);
}

void Trends::OpenRecordClick() {
  const QStringList files =
      QFileDialog::getOpenFileNames(&owner_, OpenRecordAction->text(), Remembered(kOpenedDirKey), kCsvFilter);
  // A cancelled dialog gives an empty list.
  if (files.isEmpty()) return;
  // The folder of the first file chosen becomes the next dialog's starting folder.
  Remember(kOpenedDirKey, QFileInfo(files.front()).absolutePath());
  OpenRecord(files);
}

void Trends::RecordClick(bool checked) {
  if (!checked) {
    StopRecording();
    return;
  }
  RecordAction->setChecked(false);  // until a file is chosen and opens
  // Records are appended to, never replaced: no question about overwriting.
  const QString path = QFileDialog::getSaveFileName(&owner_, RecordAction->text(), RememberedRecordFile(),
                                                    kCsvFilter, nullptr, QFileDialog::DontConfirmOverwrite);
  // Cancelling the dialog leaves the action unchecked and recording off.
  if (!path.isEmpty()) StartRecording(path);
}

void Trends::ShowRecordState() {
  const RecordStatus state = session_.RecordState();
  if (session_.Recording()) {
    const QString path = QFile::decodeName(session_.RecordPath().c_str());
    // The label gives the file name and row count, and its tool tip the full path.
    RecordLabel->setText(
        QStringLiteral("Запись: %1, %2")
            .arg(QFileInfo(path).fileName(), Counted(state.rows, "строка", "строки", "строк")));
    RecordLabel->setToolTip(path);
    RecordLabel->show();
  } else {
    RecordLabel->hide();
    RecordLabel->clear();
  }
  // Zero restarts hides the note. Otherwise the note is rewritten only when the count changes, so
  // its time is when the restart was first seen, not the time of each later refresh.
  if (state.restarts == 0) {
    RecordNote->hide();
    RecordNote->clear();
  } else if (state.restarts != restartsShown_) {
    const QString text = QStringLiteral("Файл записи перемещён или удалён, %1 начат новый")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    RecordNote->setText(text);
    RecordNote->setToolTip(text + QStringLiteral(": ") + QFile::decodeName(session_.RecordPath().c_str()));
    RecordNote->show();
  }
  // Stored even at zero, so a later first restart still differs from it and is shown.
  restartsShown_ = state.restarts;
  // The error label stays until a state with no problem arrives.
  if (!state.problem) {
    RecordError->hide();
    RecordError->clear();
    return;
  }
  const QString text = QStringLiteral("Запись в файл не удалась, показания ждут следующего опроса: ") +
                       RussianText(*state.problem);
  RecordError->setText(text);
  RecordError->setToolTip(text);
  RecordError->show();
}

}  // namespace trend

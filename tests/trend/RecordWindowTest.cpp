// An opened record in its window: loaded off the GUI thread, its meters
// listed, a gap, an error reading and a meter that never answered shown for
// what they are; damaged lines said; a file of another format and a load
// that failed refused.

#include "trend/RecordWindow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QScatterSeries>
#include <QStatusBar>
#include <QTest>
#include <QThreadPool>

#include "testing/ApplicationRecorder.h"
#include "tests/support/TempTree.h"
#include "trend/TrendChart.h"

namespace trend {
namespace {

const QByteArray kHeader =
    "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count\n";

class RecordWindowTest : public ::testing::Test {
 protected:
  // Opens the files and waits (bounded) until they loaded.
  QPointer<RecordWindow> Open(const QStringList& files, RecordWindow::Loader loader = records::LoadRecord) {
    bool loaded = false;
    QPointer<RecordWindow> window = new RecordWindow(files, nullptr, std::move(loader));
    window->OnLoaded = [&] { loaded = true; };
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 120000));
    if (window) window->OnLoaded = {};
    return window;
  }
  // Meter 1 every ten minutes from 00:00 to 01:00 and from 05:00 to 06:00
  // (the PC was off between), with an error at 05:30; meter 7 never answers.
  QString SiteRecord() {
    QByteArray text = kHeader;
    for (int hour : {0, 5}) {
      for (int minute = 0; minute <= 60; minute += 10) {
        const QByteArray time = QStringLiteral("2026-12-12T%1:%2:00Z")
                                    .arg(minute == 60 ? hour + 1 : hour, 2, 10, QLatin1Char('0'))
                                    .arg(minute % 60, 2, 10, QLatin1Char('0'))
                                    .toLatin1();
        const QByteArray volume = QByteArray::number(1000 + hour * 60 + minute);
        if (hour == 5 && minute == 30)
          text += time + ",1,error,ERROR,50,," + volume + ",10,," + volume + "\n";
        else
          text += time + ",1,ok,OK,50," + QByteArray::number(2 + minute / 10) + "," + volume + ",10,1,1\n";
        text += time + ",7,no_answer,Нет связи,,,,,,\n";
      }
    }
    return tree.Write(QStringLiteral("site.csv"), text);
  }
  test_support::TempTree tree;
};

TEST_F(RecordWindowTest, ListsTheMetersAndShowsTheGapTheErrorAndTheSilence) {
  QPointer<RecordWindow> window = Open({SiteRecord()});
  ASSERT_FALSE(window.isNull());
  ASSERT_FALSE(window->Record().error.has_value()) << records::Describe(*window->Record().error);
  EXPECT_FALSE(window->Progress->isVisible());
  ASSERT_EQ(window->Meters->count(), 2);
  EXPECT_EQ(window->Meters->item(0)->text(), QStringLiteral("Адрес 1: 14 показаний"));
  EXPECT_EQ(window->Meters->item(1)->text(), QStringLiteral("Адрес 7: не ответил ни разу (14 опросов)"));

  // The first meter is shown at once: the whole span, the flow broken at the
  // gap and at the error, the volume only at the gap, the error marked.
  TrendChart* chart = window->Chart();
  chart->Redraw();
  const records::Track& one = window->Record().tracks.at(1);
  EXPECT_LE(chart->From(), static_cast<double>(one.times.front()));
  EXPECT_GE(chart->To(), static_cast<double>(one.times.back()));
  const auto pointsIn = [](const std::vector<QLineSeries*>& lines) {
    std::vector<qsizetype> counts;
    for (QLineSeries* line : lines)
      if (line->count() > 0) counts.push_back(line->count());
    return counts;
  };
  EXPECT_EQ(pointsIn(chart->FlowLines()), (std::vector<qsizetype>{7, 3, 3}));
  EXPECT_EQ(pointsIn(chart->VolumeLines()), (std::vector<qsizetype>{7, 7}));
  EXPECT_EQ(chart->ErrorMarks()->count(), 1);
  EXPECT_EQ(chart->SilentMarks()->count(), 0);

  // A stretch chosen on one meter stays when another is shown.
  const double from = static_cast<double>(one.times[2]), to = static_cast<double>(one.times[6]);
  chart->ShowSpan(from, to);
  window->Meters->setCurrentRow(1);
  chart->Redraw();
  EXPECT_TRUE(pointsIn(chart->FlowLines()).empty());
  EXPECT_TRUE(pointsIn(chart->VolumeLines()).empty());
  EXPECT_EQ(chart->SilentMarks()->count(), 5);
  EXPECT_EQ(chart->From(), from);
  EXPECT_EQ(chart->To(), to);
  EXPECT_EQ(chart->chart()->title(), QStringLiteral("Счётчик не ответил ни разу"));
  EXPECT_TRUE(window->PictureTitle().startsWith(QStringLiteral("Счётчик 7, site.csv, ")));
  chart->ResetZoom();
  EXPECT_EQ(chart->SilentMarks()->count(), 14);
  delete window.data();
}

TEST_F(RecordWindowTest, AnotherFormatIsRefusedNamingTheLineAndTheWindowCloses) {
  fw::fake::ApplicationRecorder shown;
  const QString path =
      tree.Write(QStringLiteral("other.csv"), "time;address;state\n2026-12-12T00:00:00Z;1;ok\n");
  QPointer<RecordWindow> window = Open({path});
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(
      shown.Messages()[0].text,
      "Запись не открыта: other.csv, строка 1: это не заголовок записи показаний, у файла другой формат");
  EXPECT_EQ(shown.Messages()[0].caption, "Открыть запись");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());  // closed and gone
}

// Monthly files, one with a row cut mid-file, one ending in NUL bytes: the
// rest is shown and the skipped lines are said, file by file.
TEST_F(RecordWindowTest, DamagedLinesAreSaidAndTheRestIsShown) {
  fw::fake::ApplicationRecorder shown;
  const QByteArray row = "2026-12-12T00:00:00Z,1,ok,OK,50,2,20,10,1,1\n";
  const QString november = tree.Write(QStringLiteral("site-2026-11.csv"),
                                      kHeader + row + "2026-12-12T00:10:00Z,1,o\n" + row + row);
  const QString december =
      tree.Write(QStringLiteral("site-2026-12.csv"), kHeader + row + QByteArray(4096, '\0'));
  QPointer<RecordWindow> window = Open({november, december});
  ASSERT_FALSE(window.isNull());
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(QString::fromStdString(shown.Messages()[0].text),
            QStringLiteral("Повреждённые строки пропущены, остальные показания загружены.\n"
                           "site-2026-11.csv: пропущена 1 повреждённая строка (3)\n"
                           "site-2026-12.csv: пропущена 1 повреждённая строка (3)"));
  EXPECT_EQ(shown.Messages()[0].caption, "Открыть запись");
  ASSERT_EQ(window->Meters->count(), 1);
  EXPECT_EQ(window->Meters->item(0)->text(), QStringLiteral("Адрес 1: 4 показания"));
  EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
      QStringLiteral("4 показания, 1 счётчик; пропущены 2 повреждённые строки. ")))
      << window->statusBar()->currentMessage().toStdString();
  delete window.data();
}

TEST_F(RecordWindowTest, CountsTakeTheirRussianForms) {
  const std::vector<std::pair<std::int64_t, QString>> cases = {
      {1, QStringLiteral("пропущена 1 повреждённая строка (2)")},
      {3, QStringLiteral("пропущены 3 повреждённые строки (2, 3, 4)")},
      {5, QStringLiteral("пропущено 5 повреждённых строк (2, 3, 4, 5, 6)")},
      {11, QStringLiteral("пропущено 11 повреждённых строк (2, 3, 4, 5, 6, …)")},
      {14, QStringLiteral("пропущено 14 повреждённых строк (2, 3, 4, 5, 6, …)")},
      {21, QStringLiteral("пропущена 21 повреждённая строка (2, 3, 4, 5, 6, …)")},
      {102, QStringLiteral("пропущены 102 повреждённые строки (2, 3, 4, 5, 6, …)")},
      {112, QStringLiteral("пропущено 112 повреждённых строк (2, 3, 4, 5, 6, …)")},
  };
  for (const auto& [count, text] : cases) {
    records::DamagedLines damaged{"/var/lib/flowbus/site.csv",
                                  count,
                                  {},
                                  records::RecordFault{.kind = records::Fault::kNulBytes, .line = 2}};
    for (std::int64_t line = 2; line < 2 + std::min<std::int64_t>(count, 5); ++line)
      damaged.first.push_back(line);
    EXPECT_EQ(DamagedLinesText(damaged), QStringLiteral("site.csv: ") + text);
  }
  records::Track track;
  const std::vector<std::pair<int, QString>> meters = {
      {1, QStringLiteral("Адрес 3: 1 показание")},
      {2, QStringLiteral("Адрес 3: 2 показания")},
      {5, QStringLiteral("Адрес 3: 5 показаний")},
  };
  for (const auto& [count, text] : meters) {
    while (static_cast<int>(track.size()) < count) track.Append(0, 1, 1, records::State::kOk);
    EXPECT_EQ(MeterItemText(3, track), text);
  }
  records::Track silent;
  silent.Append(0, records::kBlank, records::kBlank, records::State::kNoAnswer);
  EXPECT_EQ(MeterItemText(3, silent), QStringLiteral("Адрес 3: не ответил ни разу (1 опрос)"));
}

// A load that throws is shown as a failure with its cause in Russian (an
// exception's own text is no window's), never as an empty record.
TEST_F(RecordWindowTest, AFailedLoadIsSaidWithItsCauseAndTheWindowCloses) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw std::system_error(EIO, std::generic_category(), "site.csv"); },
       "ошибка чтения: ошибка ввода-вывода"},
      {[] { throw std::bad_alloc(); }, "не хватило памяти"},
      {[] { throw std::runtime_error("vector::reserve"); }, "непредвиденная ошибка программы"},
  };
  for (const auto& [failure, cause] : cases) {
    const std::function<void()>& fail = failure;  // a lambda cannot capture a structured binding in C++20
    fw::fake::ApplicationRecorder shown;
    QPointer<RecordWindow> window =
        Open({SiteRecord()}, [&fail](const std::vector<std::string>&, const records::LoadProgress&) {
          fail();
          return records::LoadedRecord{};
        });
    ASSERT_EQ(shown.Messages().size(), 1u) << cause;
    EXPECT_EQ(shown.Messages()[0].text, "Запись не открыта: " + cause);
    if (window) {
      EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Запись не открыта"));
      EXPECT_EQ(window->Meters->count(), 0);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << cause;
  }
}

// The load in the background learns at its next piece that its window went,
// and stops there.
TEST_F(RecordWindowTest, ClosingTheWindowDuringALoadStopsIt) {
  std::promise<void> started;
  std::promise<bool> stopped;  // whether the load was told to stop
  const RecordWindow::Loader endless = [&](const std::vector<std::string>&,
                                           const records::LoadProgress& progress) {
    started.set_value();
    bool told = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a failure, not a hang
    while (!told && std::chrono::steady_clock::now() < bound) {
      told = !progress(1, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopped.set_value(told);
    return records::LoadedRecord{};
  };
  auto* window = new RecordWindow({QStringLiteral("unread.csv")}, nullptr, endless);
  window->show();
  ASSERT_EQ(started.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  delete window;
  auto told = stopped.get_future();
  ASSERT_EQ(told.wait_for(std::chrono::minutes(3)), std::future_status::ready);
  EXPECT_TRUE(told.get());
  QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
}  // namespace trend

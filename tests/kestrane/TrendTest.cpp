// The poller's trend windows over simulated meters in virtual time: each poll
// adds its readings once it has ended; the grid and the bus see no difference.

#include <QAction>
#include <QCategoryAxis>
#include <QImage>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QValueAxis>
#include <QWheelEvent>

#include "testing/ApplicationRecorder.h"
#include "tests/kestrane/FormFixture.h"
#include "tests/support/TempTree.h"
#include "trend/Session.h"
#include "trend/TrendChart.h"
#include "trend/TrendWindow.h"
#include "trend/Trends.h"

namespace kestrane::testing {
namespace {

// 2026-12-12T00:00:00Z plus the virtual clock.
const records::WallTime kStart{std::chrono::seconds(1797033600)};

// Trend tests on the main form: each reading is stamped with kStart plus the recorder's virtual
// clock, so point times are fixed epoch milliseconds that move only with the simulated exchanges
// and the explicit ten-minute advances.
class TrendTest : public FormTest {
 protected:
  TrendTest() {
    // Set in the constructor, before any poll, so the first stored reading already carries virtual
    // time; duration_cast brings the recorder's duration to WallTime's resolution.
    form.Trends().Readings().SetClock([this] {
      return kStart + std::chrono::duration_cast<records::WallTime::duration>(recorder.Clock().Now());
    });
  }
  // Polls, then lets ten minutes pass.
  void PollAndWait() {
    Poll();
    recorder.Clock().Advance(std::chrono::minutes(10));
  }
  // Rows are counted from 1 as in the grid, so the model index is row - 1. The press before the
  // double click selects the cell first, as a real mouse would. Returns the first TrendWindow
  // child, or null if none opened.
  trend::TrendWindow* DoubleClickRow(int row) {
    const QRect cell = form.StringGrid1->visualRect(form.StringGrid1->model()->index(row - 1, 1));
    QTest::mousePress(form.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(form.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
    return form.findChild<trend::TrendWindow*>();
  }
  static QList<QPointF> FlowPoints(const trend::TrendWindow& window) {
    // Only the first flow series is read; readings without flow leave it empty rather than absent.
    return window.Chart()->FlowLines().front()->points();
  }
  // Cells are trimmed before parsing; text that is not a number gives 0.
  static double Number(const QString& cell) { return cell.trimmed().toDouble(); }
};

TEST_F(TrendTest, ADoubleClickedMetersTrendGrowsWithEveryPollOnceThePollHasEnded) {
  AddMeter(5, kDn50Reading<>, {.moving = true});
  Search();
  trend::TrendWindow* window = DoubleClickRow(1);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Address(), 5);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(FlowPoints(*window).isEmpty());

  // While a poll runs, no reading joins the track: no chart is redrawn between exchanges.
  std::size_t sizeDuringPoll = 99;
  sleeper.beforeSleep = [&](long) {
    const records::Track* track = form.Trends().Readings().TrackOf(5);
    // A meter with no track yet counts as an empty one.
    sizeDuringPoll = std::min(sizeDuringPoll, track ? track->size() : 0);
  };
  for (int poll = 1; poll <= 3; ++poll) {
    sizeDuringPoll = 99;
    const records::Track* before = form.Trends().Readings().TrackOf(5);
    const std::size_t sizeBefore = before ? before->size() : 0;
    PollAndWait();
    EXPECT_EQ(sizeDuringPoll, sizeBefore) << poll;
    // Redrawn explicitly so the series hold the track as it stands right after the poll.
    window->Chart()->Redraw();
    const QList<QPointF> points = FlowPoints(*window);
    ASSERT_EQ(points.size(), poll);
    // The point is the reading the grid shows, at the time the poll took it.
    EXPECT_DOUBLE_EQ(points.back().y(), Number(Cell(3, 1)));
    const QPointF volume = window->Chart()->VolumeLines().front()->points().back();
    EXPECT_DOUBLE_EQ(volume.y(), Number(Cell(4, 1)));
  }
  // Cleared so the lambda, which holds references to locals, is not called after the test returns.
  sleeper.beforeSleep = {};
  const QList<QPointF> points = FlowPoints(*window);
  EXPECT_GE(points[0].x(), static_cast<double>(kStart.time_since_epoch() / std::chrono::milliseconds(1)));
  // 600000 ms is the ten-minute advance; the rest is the virtual time the poll itself took, within
  // a 1000 ms tolerance.
  EXPECT_NEAR(points[2].x() - points[1].x(), 600000 + 8840, 1000);  // ten minutes and a poll apart
  EXPECT_NE(points[2].y(), points[0].y());                          // the meter's flow moves
  // The time axis spans the whole track, ticked at round local times.
  EXPECT_LE(window->Chart()->From(), points.front().x());
  EXPECT_GE(window->Chart()->To(), points.back().x());
  const trend::TimeTicks& ticks = window->Chart()->Ticks();
  ASSERT_GE(ticks.ticks.size(), 2u);
  QStringList shown = window->Chart()->TimeAxis()->categoriesLabels();
  // Zero-width spaces (U+200B) are taken out of the axis labels before they are compared with the
  // chosen tick labels.
  for (QString& label : shown) label.remove(QChar(0x200B));
  QStringList chosen;
  for (const trend::TimeTick& tick : ticks.ticks) chosen << tick.label;
  EXPECT_EQ(shown, chosen);
}

TEST_F(TrendTest, AZoomStaysAsPollsComeAndOneActionGoesBackToTheWholeTrack) {
  AddMeter(5, kDn50Reading<>, {.moving = true});
  Search();
  trend::TrendWindow* window = form.Trends().ShowMeter(5);
  for (int poll = 0; poll < 4; ++poll) PollAndWait();
  window->Chart()->Redraw();
  const QList<QPointF> all = FlowPoints(*window);
  ASSERT_EQ(all.size(), 4);

  // One second of margin each side of the second and third readings; the fifth poll follows, and
  // the zoom must still hold after it.
  window->Chart()->ShowSpan(all[1].x() - 1000, all[2].x() + 1000);
  PollAndWait();
  window->Chart()->Redraw();
  EXPECT_TRUE(window->Chart()->Zoomed());
  EXPECT_EQ(window->Chart()->From(), all[1].x() - 1000);
  // Drawn: the readings in view and one each side, to reach the edges.
  EXPECT_EQ(FlowPoints(*window).size(), 4);

  window->ResetZoomAction->trigger();
  EXPECT_FALSE(window->Chart()->Zoomed());
  // After the reset all five readings are drawn and the span starts before the first.
  EXPECT_EQ(FlowPoints(*window).size(), 5);
  EXPECT_LT(window->Chart()->From(), all[0].x());

  // The wheel turned far out stops at a century, the track still in view.
  QWidget* viewport = window->Chart()->viewport();
  const QPointF middle(viewport->width() / 2.0, viewport->height() / 2.0);
  // Each notch of -120 zooms out; 300 notches go far past the cap, so the span ends at one
  // century, counted in 365.25-day years of milliseconds, within 1000 ms.
  for (int notch = 0; notch < 300; ++notch) {
    QWheelEvent out(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &out);
  }
  const double century = 100 * 365.25 * 24 * 3600e3;
  EXPECT_NEAR(window->Chart()->To() - window->Chart()->From(), century, 1000);
  EXPECT_LT(window->Chart()->From(), all[0].x());
  EXPECT_GT(window->Chart()->To(), all[3].x());
}

TEST_F(TrendTest, ErrorsDepositsAndSilenceAreMarkedAndToldOnHover) {
  AddMeter(1, With(kDn50Reading<>, 0, 1));    // reports an error
  AddMeter(2, With(kDn50Reading<>, 11, 10));  // deposits
  meter::Meter& silent = AddMeter(3);
  Search();
  // Made silent after the search, so the meter is found and then gives no answer in either poll.
  silent.MutableFaults().silent = true;
  trend::TrendWindow* error = form.Trends().ShowMeter(1);
  trend::TrendWindow* deposits = form.Trends().ShowMeter(2);
  trend::TrendWindow* quiet = form.Trends().ShowMeter(3);
  PollAndWait();
  PollAndWait();
  for (auto* window : {error, deposits, quiet}) window->Chart()->Redraw();

  EXPECT_EQ(error->Chart()->ErrorMarks()->count(), 2);
  EXPECT_TRUE(FlowPoints(*error).isEmpty());  // an error has no flow
  EXPECT_EQ(error->Chart()->VolumeLines().front()->count(), 2);
  EXPECT_EQ(deposits->Chart()->DepositMarks()->count(), 2);
  EXPECT_EQ(deposits->Chart()->ErrorMarks()->count(), 0);
  EXPECT_EQ(quiet->Chart()->SilentMarks()->count(), 2);
  EXPECT_TRUE(FlowPoints(*quiet).isEmpty());

  // Hovering 1 ms after a deposit mark still finds that reading; its text starts with the
  // reading's time in local format.
  const double time = deposits->Chart()->DepositMarks()->at(0).x();
  const QString text = deposits->Chart()->ReadingText(time + 1);
  EXPECT_TRUE(text.startsWith(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(time))
                                  .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Расход: 5.6243 м³/ч"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Объём: 12345.6789 м³"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("OK,отложения!"))) << text.toStdString();
  // The silent meter's reading at that time has no flow, shown as a dash.
  EXPECT_TRUE(quiet->Chart()->ReadingText(time).contains(QStringLiteral("Расход: —")));
}

TEST_F(TrendTest, TheMenuItemOpensTheSelectedMetersTrendOnce) {
  fw::fake::ApplicationRecorder shown;
  // With nothing found the action shows one message box with this caption and opens no window.
  form.Trends().ShowTrendAction->trigger();  // nothing found yet
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.Messages()[0].caption, "Тренд счётчика");
  EXPECT_TRUE(form.findChildren<trend::TrendWindow*>().isEmpty());

  AddMeter(4);
  AddMeter(7);
  Search();
  // Row 1 of the grid's model is the second meter, address 7; triggering twice must still leave a
  // single window.
  form.StringGrid1->setCurrentCell(1, 0);  // the second meter
  form.Trends().ShowTrendAction->trigger();
  form.Trends().ShowTrendAction->trigger();
  const auto windows = form.findChildren<trend::TrendWindow*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows[0]->Address(), 7);
  EXPECT_EQ(form.Trends().Menu->title(), "График");
  // The chart menu must sit directly after the N1 menu in the main menu bar.
  EXPECT_EQ(form.MainMenu1->actions().indexOf(form.Trends().Menu->menuAction()),
            form.MainMenu1->actions().indexOf(form.N1->menuAction()) + 1);
}

TEST_F(TrendTest, SavesTheChartAsPng) {
  AddMeter(5, kDn50Reading<>, {.moving = true});
  Search();
  trend::TrendWindow* window = form.Trends().ShowMeter(5);
  PollAndWait();
  PollAndWait();
  test_support::TempTree tree;
  // nullopt means the file was written; a path into a missing directory gives a value instead.
  EXPECT_EQ(window->SavePng(tree.Path("trend.png")), std::nullopt);
  const QImage image(tree.Path("trend.png"));
  EXPECT_EQ(image.width(), window->Chart()->width());
  // Same width as the chart, taller by the title line drawn above it.
  EXPECT_GT(image.height(), window->Chart()->height());  // the title line above the chart
  const auto refused = window->SavePng(tree.Path("no/such/dir/trend.png"));
  EXPECT_TRUE(refused.has_value());
  // The title names the meter and the period; the suggested name has nothing FAT or a share refuses.
  EXPECT_TRUE(window->PictureTitle().startsWith("Счётчик 5, ")) << window->PictureTitle().toStdString();
  // The name must hold none of the characters that FAT or a network share refuse, checked by the
  // pattern below.
  const QString name = window->SuggestedFileName();
  EXPECT_TRUE(name.startsWith("Счётчик 5 ")) << name.toStdString();
  EXPECT_EQ(name.indexOf(QRegularExpression(R"([/\\:*?"<>|])")), -1) << name.toStdString();
}

TEST(SafeFileName, TakesOutWhatFileSystemsRefuse) {
  // Each pair is an input and its expected result: every refused character, tab included, becomes
  // a hyphen, and trailing dots and spaces are dropped.
  const std::pair<QString, QString> cases[] = {
      {"Запись: days.csv.png", "Запись- days.csv.png"},
      {"a/b\\c*d?e\"f<g>h|i", "a-b-c-d-e-f-g-h-i"},
      {"tab\there", "tab-here"},
      {"ends with dots. . ", "ends with dots"},
  };
  for (const auto& [given, safe] : cases) EXPECT_EQ(trend::SafeFileName(given), safe);
}

TEST_F(TrendTest, ClosingTheMainWindowWithTrendsOpenEndsCleanly) {
  AddMeter(5);
  Search();
  form.Trends().ShowMeter(5);
  form.Trends().ShowMeter(5);
  PollAndWait();
  // A second form is deleted while a trend window it opened is still up; the test passes if that
  // ends without a crash or a hang.
  auto* other = new TForm1(bus, sleeper);  // destroyed with windows open
  other->show();
  other->Trends().ShowMeter(9);
  delete other;
  SUCCEED();
}

}  // namespace
}  // namespace kestrane::testing

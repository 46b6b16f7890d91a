#include "doravel/Form1.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/runtime/Anchors.h"
#include "platform/runtime/Guarded.h"

namespace doravel {
namespace {

// Outer size 459 x 256: Qt sizes the inside, so take off a typical frame of
// 4-pixel borders and a 27-pixel caption.
constexpr QSize kWindowSize{459 - 2 * 4, 256 - 2 * 4 - 27};
constexpr QSize kGroupBox1Size{169, 153};
constexpr QSize kGroupBox2Size{209, 153};

}  // namespace

TForm1::TForm1() : TForm1(nullptr, nullptr) {}

TForm1::TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper) : TForm1(&link, &sleeper) {}

TForm1::TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper) : BusWindow(link, sleeper) {
  setWindowTitle(QStringLiteral("Doravel"));
  QFont designFont = font();
  designFont.setPixelSize(13);
  setFont(designFont);
  BuildControls();
  BuildPortMenu();
  resize(kWindowSize);
  move(414, 151);
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  setCentralWidget(client);
  auto* anchors = new fw::TAnchors(client, kWindowSize);

  GroupBox1 = new QGroupBox(QStringLiteral("Изменение номера"), client);
  anchors->Place(GroupBox1, {{256, 8}, kGroupBox1Size});
  GroupBox2 = new QGroupBox(QStringLiteral("Определение номера"), client);
  anchors->Place(GroupBox2, {{24, 8}, kGroupBox2Size});

  auto* discovery = new fw::TAnchors(GroupBox2, kGroupBox2Size);
  ListBox1 = new QListWidget(GroupBox2);
  discovery->Place(ListBox1, {32, 32, 65, 105});
  Button1 = new QPushButton(QStringLiteral("Старт"), GroupBox2);
  discovery->Place(Button1, {120, 112, 75, 25});
  connect(Button1, &QPushButton::clicked, this, fw::Guarded([this] { Button1Click(Button1); }));
  Label3 = new QLabel(GroupBox2);
  discovery->Place(Label3, {112, 64, 3, 16});

  auto* change = new fw::TAnchors(GroupBox1, kGroupBox1Size);
  Label1 = new QLabel(QStringLiteral("Текущий"), GroupBox1);
  change->Place(Label1, {8, 40, 60, 16});
  Edit1 = new QLineEdit(GroupBox1);
  change->Place(Edit1, {80, 32, 65, 24});
  Label2 = new QLabel(QStringLiteral("Новый"), GroupBox1);
  change->Place(Label2, {10, 71, 45, 16});
  Edit2 = new QLineEdit(GroupBox1);
  change->Place(Edit2, {80, 72, 65, 24});
  Button2 = new QPushButton(QStringLiteral("Запись"), GroupBox1);
  change->Place(Button2, {48, 112, 75, 25});
  connect(Button2, &QPushButton::clicked, this, fw::Guarded([this] { Button2Click(Button2); }));

  // The right-hand panel comes first in the tab order.
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Button2);
  setTabOrder(Button2, ListBox1);
  setTabOrder(ListBox1, Button1);
  Edit1->setFocus();
}

void TForm1::FormCreate(QObject*) { SelectPort(1); }

}  // namespace doravel

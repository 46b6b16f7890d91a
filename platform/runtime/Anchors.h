#pragma once
// Keeps child widgets at their design-time places as their parent resizes:
// an edge anchored to the parent keeps its distance from that parent edge; a
// control anchored to both opposite edges stretches.

#include <vector>

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace fw {

enum Anchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TAnchors : public QObject {
 public:
  // `parent` was designed at `designSize`.
  TAnchors(QWidget* parent, QSize designSize);

  // By default a control keeps its distance from the left and top edges.
  void Place(QWidget* child, QRect designRect, unsigned anchors = akLeft | akTop);

  // Geometry of a design rectangle in a parent of size `size`.
  static QRect Arrange(QRect designRect, unsigned anchors, QSize designSize, QSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placed {
    QWidget* child;
    QRect designRect;
    unsigned anchors;
  };
  void ArrangeAll();

  QWidget* parent_;
  QSize designSize_;
  std::vector<Placed> placed_;
};

}  // namespace fw

/*
 * Positions child widgets from their design-time rectangles and refits them whenever the watched
 * parent resizes. Place records each child and sets its geometry at once; the event filter reruns
 * ArrangeAll on every parent resize, and Arrange works out each axis on its own through Axis.
 */
#include "platform/runtime/Anchors.h"

#include <QEvent>
#include <QWidget>

namespace fw {
namespace {

// One axis: start and length of a control in a parent of length `now`.
std::pair<int, int> Axis(int start, int length, bool nearEdge, bool farEdge, int design, int now) {
  // Example: designed 400 wide, now 500, so grow is 100; a control at x 300 and 80 wide becomes
  // 180 wide when anchored to both edges, moves to x 400 when anchored right only, and to x 350
  // when anchored to neither.
  const int grow = now - design;
  if (nearEdge && farEdge) return {start, std::max(length + grow, 0)};
  if (farEdge) return {start + grow, length};
  if (nearEdge) return {start, length};
  return {start + grow / 2, length};  // anchored to neither: keeps its relative place
}

}  // namespace

TAnchors::TAnchors(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), designSize_(designSize) {
  parent->installEventFilter(this);
}

void TAnchors::Place(QWidget* child, QRect designRect, unsigned anchors) {
  placed_.push_back({child, designRect, anchors});
  child->setGeometry(Arrange(designRect, anchors, designSize_, parent_->size()));
}

QRect TAnchors::Arrange(QRect r, unsigned anchors, QSize designSize, QSize size) {
  const auto [x, w] =
      Axis(r.x(), r.width(), anchors & akLeft, anchors & akRight, designSize.width(), size.width());
  const auto [y, h] =
      Axis(r.y(), r.height(), anchors & akTop, anchors & akBottom, designSize.height(), size.height());
  return {x, y, w, h};
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event) {
  // Only the parent's resizes count, and the event is not consumed, so the parent still receives
  // it.
  if (watched == parent_ && event->type() == QEvent::Resize) ArrangeAll();
  return QObject::eventFilter(watched, event);
}

void TAnchors::ArrangeAll() {
  for (const Placed& p : placed_)
    p.child->setGeometry(Arrange(p.designRect, p.anchors, designSize_, parent_->size()));
}

}  // namespace fw

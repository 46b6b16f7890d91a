#include "doravel/PaintingSleeper.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace doravel {

void PaintingSleeper::Sleep(unsigned milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace doravel

#pragma once
// The live trend of one meter: its readings of this session, growing with
// every poll.

#include "trend/ChartWindow.h"

namespace trend {

class Session;

class TrendWindow : public ChartWindow {
 public:
  // The session must outlive the window.
  TrendWindow(Session& session, int address, QWidget* parent = nullptr);
  ~TrendWindow() override;

  int Address() const { return address_; }

 private:
  void SessionGrew();

  Session& session_;
  int address_;
  int listener_;
};

}  // namespace trend

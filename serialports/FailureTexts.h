#pragma once
// A port that did not open, told in plain words: the windows' Russian and the
// command-line tool's English, kept side by side so that both say the same.

#include <QString>

#include "serialports/OpenFailure.h"

namespace serialports {

QString RussianText(const OpenFailure& failure);
QString EnglishText(const OpenFailure& failure);

}  // namespace serialports

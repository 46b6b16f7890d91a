#pragma once
// Lets GoogleTest show QString values as UTF-8 in failure messages.

#include <ostream>

#include <QString>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#pragma once
// The two address entries of the address change: their text as the number
// conversion sees it, and the red mark on one that is not plain digits.

#include <string>

class QLineEdit;

namespace doravel {

// The entry's text in UTF-8: any character that is not "0".."9" stays one
// that is not a digit.
std::string EntryText(const QLineEdit& edit);

// Paints the entry red unless its text is digits only, and gives it its
// ordinary background otherwise; returns whether the text passed.
bool JudgeEntry(QLineEdit& edit);

}  // namespace doravel

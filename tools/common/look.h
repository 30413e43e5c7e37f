#pragma once

#include <QString>

#include <initializer_list>

class QIcon;
class QPushButton;

namespace toolscommon {

/// The push-button style sheet shared by every form: rounded blue border and a
/// yellow hover gradient; `colour` is the text colour as a style sheet value,
/// e.g. "rgb( 255, 0,0)" or "rgb(0, 0, 255)".
QString buttonStyleSheet(const QString &colour);

/// Sets buttonStyleSheet(colour) on each button.
void styleButtons(std::initializer_list<QPushButton *> buttons, const QString &colour);

/// The window icon "tavo.ico", looked up as runtimeFile() does; a null icon
/// when the file is nowhere to be found.
QIcon windowIcon();

/// Shows the busy cursor for its lifetime (one table load, one folder scan).
class BusyCursor
{
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace toolscommon

#pragma once

#include <QString>

#include <initializer_list>

class QDialog;
class QIcon;
class QPushButton;
class QScrollArea;
class QPlainTextEdit;
class QWidget;

namespace toolscommon {

/// The push-button style sheet shared by every form: rounded blue border and a
/// yellow hover gradient; `colour` is the text colour as a style sheet value,
/// e.g. "rgb( 255, 0,0)" or "rgb(0, 0, 255)".
QString buttonStyleSheet(const QString &colour);

/// Sets buttonStyleSheet(colour) on each button.
void styleButtons(std::initializer_list<QPushButton *> buttons, const QString &colour);

/// Keyboard of a tool window: Esc does not close it (its tables and settings
/// would be gone at once; the title bar's close stays), and Enter is never
/// passed on to a default button, so Enter in a text box presses nothing.
/// Every button is made a plain one (neither default nor auto-default).
void guardDialogKeys(QDialog *dialog);

/// Room under the title of every titled group box inside `window`: the
/// title's line height and a gap, at least, above the group's first row, so
/// the title never sits on the buttons under it whatever the font.
void roomForGroupTitles(QWidget *window);

/// Keeps the widget that has the keyboard focus inside `area` scrolled into
/// view, e.g. a label chosen with the arrow keys.
void followFocus(QScrollArea *area);

/// Shows a log in its panel (`txtJsJilu`) and keeps the newest line in sight.
/// The log is kept as HTML: escaped text (QString::toHtmlEscaped()) with
/// "<br/>" line breaks; the panel shows it as rich text would, one "<br/>" at
/// the very end not making an empty last line. When the log only grew since
/// the panel last showed it, only the new part is added, so that a long log
/// shown a few times a second costs no more than its new lines.
void showLog(QPlainTextEdit *panel, const QString &html);

/// The text a log panel shows for `html` (see showLog()).
QString logPlainText(const QString &html);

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

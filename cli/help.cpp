#include "commands.h"

#include <QFile>

namespace cli {

QString helpText()
{
    QFile f(QStringLiteral(":/cli/help.txt"));
    QString body;
    if (f.open(QIODevice::ReadOnly))
        body = QString::fromUtf8(f.readAll());
    return QStringLiteral(
               "Usage: pelmix-cli COMMAND [OPTIONS]\n"
               "\n"
               "Runs the jobs of Pelmix in batch and prints JSON on standard output.\n"
               "Exit status: 0 done; 1 usage error; 2 an input could not be used (the\n"
               "reason is printed on standard error as \"error: <reason>\").\n"
               "Row numbers are 1-based worksheet rows, as in the windows.\n"
               "\n"
               "Commands:\n\n")
           + body;
}

} // namespace cli

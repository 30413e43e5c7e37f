#pragma once

#include <QStringList>

// Each subcommand of pelmix-cli: `args` are the words after the command name.
// A command prints its result as JSON on stdout and returns the exit status:
// 0 done, 1 usage error, 2 the input could not be used (message on stderr as
// "error: <reason>").
namespace cli {

int runRaw(const QStringList &args);
int runLoad(const QStringList &args);
int runLabels(const QStringList &args);
int runEval(const QStringList &args);

/// One line of help per command, for --help.
QString helpText();

} // namespace cli

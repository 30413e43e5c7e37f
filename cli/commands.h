#pragma once

#include <QStringList>

// Each subcommand of pelmix-cli: `args` are the words after the command name.
// A command prints its result as JSON on stdout and returns the exit status:
// 0 done, 1 usage error (thrown as cli::UsageError), 2 the input could not be
// used (message on stderr as "error: <reason>").
namespace cli {

int runRaw(const QStringList &args);
int runLoad(const QStringList &args);
int runLabels(const QStringList &args);
int runEval(const QStringList &args);
int runCompare(const QStringList &args);
int runDupcheck(const QStringList &args);
int runLookup(const QStringList &args);
int runMerge(const QStringList &args);
int runExtract(const QStringList &args);
int runSummary(const QStringList &args);

/// The whole --help text: every command that is built in, with its options.
QString helpText();
/// `COMMAND --help`: the section of the whole help that describes `command`
/// (the whole help when it has none).
QString commandHelpText(const QString &command);

} // namespace cli

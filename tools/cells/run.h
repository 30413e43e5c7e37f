#pragma once

#include "core/progress.h"
#include "value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cells {

/// A workbook a run could not read, and why.
struct Skipped
{
    QString path;
    QString reason;
};

/// What a run tells its caller while it works.
struct RunHooks
{
    /// Told before workbook `done` + 1 of `total`, with its path; returning
    /// false stops the run there (the caller's cancel button).
    core::Progress next;
    /// Called for each workbook that cannot be read, as it happens.
    std::function<void(const Skipped &)> skipped;
};

/// The outcome of an extraction or summary run: the rows to show with
/// their header labels and column count, or a refusal.
struct RunResult
{
    sheets::Table rows;
    QStringList headers;
    int columns = 0;
    int workbooks = 0; ///< workbooks visited
    std::vector<Skipped> skipped;
    bool cancelled = false;
    QString refusal; ///< the message when the run found nothing to show
};

} // namespace cells

// Loading the two-table window's tables the way a user does, for the tests
// of its groups.
#pragma once

#include "windowtest.h"

#include "common/promptsstub.h"
#include "twotable/win2biaofind.h"

#include <QSpinBox>
#include <QString>

namespace testcommon {

/// Loads `path` as table A (`a`) or B with labels on row 1 and data from
/// row 2, answering Yes to the question and choosing `path` in the dialog.
inline void loadTable(twotable::Win2biaoFind &w, toolscommon::PromptsStub &stub, bool a, const QString &path)
{
    child<QSpinBox>(w, a ? "spinBoxAbN1" : "spinBoxBbN1")->setValue(1);
    child<QSpinBox>(w, a ? "spinBoxAbN2" : "spinBoxBbN2")->setValue(2);
    stub.answer(true);
    stub.choose(path);
    a ? w.btDaoruAbiao_Click() : w.btDaoruBbiao_Click();
}

} // namespace testcommon

// Which tool windows the launcher can open. A tool's window library is linked
// in by app/CMakeLists.txt when its target exists, which also defines the
// PELMIX_HAS_<TOOL>_WINDOW switch used here.
#include "mainwindow.h"

#include "twotable/win2biaofind.h"
#ifdef PELMIX_HAS_CELLS_WINDOW
#include "cells/winduobiao.h"
#endif
#ifdef PELMIX_HAS_MERGE_WINDOW
#include "merge/winxlshebing.h"
#endif

MainWindow::ToolFactories toolFactories(toolscommon::Prompts &prompts)
{
    MainWindow::ToolFactories f;
#ifdef PELMIX_HAS_CELLS_WINDOW
    f.duobiao = [&prompts] { return std::make_unique<cells::WinDuobiao>(prompts); };
#endif
    f.twoTable = [&prompts] { return std::make_unique<twotable::Win2biaoFind>(prompts); };
#ifdef PELMIX_HAS_MERGE_WINDOW
    f.xlsHebing = [&prompts] { return std::make_unique<merge::WinXlsHebing>(prompts); };
#endif
    return f;
}

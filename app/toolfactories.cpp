// Which tool windows the launcher opens.
#include "mainwindow.h"

#include "cells/winduobiao.h"
#include "merge/winxlshebing.h"
#include "twotable/win2biaofind.h"

MainWindow::ToolFactories toolFactories(toolscommon::Prompts &prompts)
{
    MainWindow::ToolFactories f;
    f.duobiao = [&prompts] { return std::make_unique<cells::WinDuobiao>(prompts); };
    f.twoTable = [&prompts] { return std::make_unique<twotable::Win2biaoFind>(prompts); };
    f.xlsHebing = [&prompts] { return std::make_unique<merge::WinXlsHebing>(prompts); };
    return f;
}

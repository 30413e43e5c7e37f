#include "common/prompts.h"
#include "mainwindow.h"
#include "process.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <typeinfo>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    toolscommon::QtPrompts prompts;
    std::unique_ptr<MainWindow> launcher;
    try {
        launcher = std::make_unique<MainWindow>(prompts);
        launcher->setToolFactories(toolFactories(prompts));
        hideConsole();
        launcher->show();
    } catch (const std::exception &e) {
        std::printf("%s %s\n", typeid(e).name(), e.what());
        std::fflush(stdout);
        // Without a launcher nothing could ever end the event loop, so the
        // process ends here instead of waiting invisibly.
        return 1;
    }
    return app.exec();
}

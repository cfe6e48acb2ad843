// Starts one child with the converter runner and then serves events until it is killed: a
// program with a converter under way, for the tests that kill the program.
// Usage: run-converter PROGRAM [ARGUMENT]...
#include "reduce/ConverterRunner.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    ChildCommand command;
    command.program = arguments.at(1);
    command.arguments = arguments.mid(2);
    ConverterRunner runner;
    const auto child = runner.start(command);
    return child->isFinished() ? 1 : QCoreApplication::exec();
}

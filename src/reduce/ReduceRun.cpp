#include "reduce/ReduceRun.h"

#include "core/ErrorTrap.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "core/FileHelpers.h"
#include "reduce/FileSize.h"

#include <QFileInfo>

#include <cmath>

namespace {
const QString Location = QStringLiteral("in Ostrevan2021/08/31.Form1.PushButton2_Click ");

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A path that begins with "-" or "@" would be read by the converter as an option or a list file.
QString asConverterOperand(const QString& path)
{
    if (path.startsWith(QLatin1Char('-')) || path.startsWith(QLatin1Char('@')))
        return QStringLiteral("./") + path;
    return path;
}
} // namespace

ReduceRun::ReduceRun(Platform& platform, ReduceHost& host, const InputList& list,
                     ConverterRunner& runner, QString applicationTitle)
    : mPlatform(platform), mHost(host), mList(list), mRunner(runner),
      mApplicationTitle(std::move(applicationTitle))
{
}

QString ReduceRun::SourceExtension(const QString& source)
{
    const QString name = FileNameFromPath(source);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString ReduceRun::newWorkCopyName()
{
    QString name = QStringLiteral("zelkor");
    for (int digit = 0; digit < 8; ++digit) {
        mPlatform.randomize(mPlatform.secondsSinceMidnight());
        name += QChar(u'1' + static_cast<int>(std::floor(mPlatform.rnd() * 9)));
    }
    return name;
}

void ReduceRun::PushButton2_Click()
{
    ErrorTrap trap(mPlatform, Location);
    if (mReducing)
        return;
    trap.step(102, [&] { mReducing = true; });
    if (trap.test(104, [&] { return mList.count() > 0; })) {
        trap.step(106, [&] { YieldToEventLoop(); });
        trap.step(108, [&] { mHost.resultsWindow().clearRows(); });
        trap.step(110, [&] {
            mHost.resultsWindow().newColFiles();
            mHost.setMousePointer(MousePointer::Hourglass);
        });
        QString converter;
        trap.step(112, [&] { converter = FindConverter(mPlatform); });
        trap.step(114, [&] {
            if (converter.isEmpty())
                throw Failure(QStringLiteral("ImageMagick's convert program was not found"));
        });
        QString quotedConverter;
        trap.step(116, [&] { quotedConverter = quoted(converter); });

        int total = 0;
        trap.step(118, [&] { total = mList.count(); });
        for (int i = 1; i <= total; ++i) {
            // Rows removed while the busy pointer was briefly off end the run's loop here.
            if (i > mList.count())
                break;
            QString source;
            trap.step(120, [&] { source = mList.textAt(i); });
            ProgressSink& progress = mHost.progressDisplay();
            trap.step(122, [&] {
                progress.setValue(RoundHalfEven(double(i) / mList.count() * 100));
            });
            trap.step(124, [&] {
                progress.setText(QStringLiteral("Processing: ") + FileNameFromPath(source));
            });
            trap.step(126, [&] { YieldToEventLoop(); });
            trap.step(128, [&] { mHost.setMousePointer(MousePointer::Hourglass); });
            int row = -1;
            trap.step(130, [&] { row = mHost.resultsWindow().addRow(source); });
            trap.step(132, [&] {
                mHost.resultsWindow().setSubItem(row, 1, FormatFileSize(FileSize2(source)));
            });
            QString extension;
            trap.step(134, [&] { extension = SourceExtension(source); });
            QString work;
            do {
                QString name;
                trap.step(138, [&] { name = newWorkCopyName(); });
                trap.step(150, [&] {
                    work = TempFolder(mPlatform) + QLatin1Char('/') + name;
                    if (!extension.isEmpty())
                        work += QLatin1Char('.') + extension;
                });
            } while (!trap.test(152, [&] { return !FileExists(work); }));
            trap.step(154, [&] { mHost.resultsWindow().appendColFile(work); });
            ChildCommand command;
            trap.step(156, [&] {
                const QString quality = QString::number(mHost.sliderValue());
                command.commandLine = quotedConverter + QLatin1Char(' ') + quoted(source) +
                                      QStringLiteral(" -quality ") + quality +
                                      QLatin1Char(' ') + quoted(work);
                command.program = converter;
                command.arguments = {asConverterOperand(source), QStringLiteral("-quality"),
                                     quality, asConverterOperand(work)};
                // ImageMagick expands wildcards and brackets in a file name unless it finds the
                // name in its working folder, so it runs in the source's folder.
                command.workingDirectory = QFileInfo(source).absolutePath();
            });
            trap.step(158, [&] {
                mRunner.run(command, 0, &progress, progress.text(), progress.value(),
                            mList.count());
            });
            if (trap.test(160, [&] { return IsExistingNormalFile(work); }))
                trap.step(162, [&] {
                    mHost.resultsWindow().setSubItem(row, 2, FormatFileSize(FileSize2(work)));
                });
            else
                trap.step(164, [&] { mHost.resultsWindow().setSubItem(row, 2, FailToReduce); });
        }
        // The installed converter is not ours to remove, so nothing happens at 168.
        trap.step(170, [&] { mHost.setMousePointer(MousePointer::Default); });
        trap.step(172, [&] { mHost.progressDisplay().setValue(0); });
        trap.step(174, [&] { mHost.progressDisplay().setText(ProgressBarIdleText); });
        trap.step(176, [&] { mHost.resultsWindow().showModeless(); });
        trap.step(178, [&] { mHost.hideWindow(); });
    } else {
        trap.step(180, [&] {
            mPlatform.messageBox(NoFilesAdded, MessageButtons::Ok, MessageIcon::None,
                                 mApplicationTitle);
        });
    }
    trap.step(182, [&] { mReducing = false; });
}

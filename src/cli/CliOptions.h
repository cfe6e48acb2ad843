#pragma once

#include "reduce/ReduceRun.h"

#include <QString>
#include <QStringList>

// Where the batch program puts what it reduced.
enum class OutputMode
{
    None,
    Folder,
    Replace
};

// What the command line asks of one batch run.
struct CliOptions
{
    int quality = 50;
    OutputMode mode = OutputMode::None;
    QString outputFolder;
    bool sameName = false;
    bool overwrite = false;
    bool dryRun = false;
    bool json = false;
    bool quiet = false;
    // Converters at once; 0 leaves the choice to the run.
    int jobs = 0;
    StillConverter converter = StillConverter::Builtin;
    // Above 0: each file gets the lowest quality, from `quality` up, whose output scores at least
    // this (--same-look, --target-score).
    double target = 0;
    // What every output must fit besides its quality (--max-bytes, --max-side,
    // --strip-camera-data).
    WorkerProtocol::Fit fit;
    // Folders are searched for JPEG, PNG and GIF files too (--all-pictures).
    bool allPictures = false;
    // Files and folders as given; "-" stands for the NUL-separated paths of standard input.
    QStringList inputs;
};

inline const QString CliName = QStringLiteral("velmora-cli");
constexpr int ExitUsage = 2;

// The options, or what to print and the exit status when the command line is answered at once:
// help and version (0) or a usage error (2, one line on standard error).
struct ParsedCommandLine
{
    CliOptions options;
    int exitStatus = -1;
    QString standardOutput;
    QString standardError;
};

ParsedCommandLine ParseCommandLine(const QStringList& arguments);

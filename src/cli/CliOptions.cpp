/*
 * Turns the batch program's argument list into a ParsedCommandLine: either filled CliOptions with
 * exitStatus left at -1, or text to print and an exit status. ParseCommandLine declares the
 * options with QCommandLineParser and rewrites a lone "-" so the parser keeps it as a positional
 * argument. It then checks the values one by one and returns through usageError at the first bad
 * one. Help and version are answered before any value is checked. Later checks read fields set by
 * earlier ones: the target and the byte limit decide the default quality, and the output mode
 * decides whether --same-name is allowed, so their order matters.
 */
#include "cli/CliOptions.h"

#include "reduce/ReduceRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>
#include <optional>

namespace {
// A whole number within [low, high], or nothing.
std::optional<int> wholeNumber(const QString& text, int low, int high)
{
    // toInt with ok reports text that is not a whole number, such as "7.5" or "abc". The bounds
    // are inclusive: with 1 and 100, "100" passes and "101" gives nothing.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// A number of bytes with an optional K or M (1024 and 1024 x 1024), or nothing.
std::optional<qint64> byteCount(const QString& text)
{
    // Outer spaces are dropped first, so " 64K " reads as "64K", while "64 K" is refused just
    // below.
    QString digits = text.trimmed();
    // Digits and one unit, nothing between them.
    if (digits.contains(QLatin1Char(' ')))
        return std::nullopt;
    // The unit letter comes off before the digits are read. "64K" becomes 64 with a unit of 1024,
    // which gives 65536. "K" alone leaves no digits, and toLongLong refuses that.
    qint64 unit = 1;
    if (digits.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) {
        unit = 1024;
        digits.chop(1);
    } else if (digits.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) {
        unit = 1024 * 1024;
        digits.chop(1);
    }
    bool ok = false;
    // The first character must be a digit, so "+5" and "-5" are refused, and the empty check runs
    // before front(). The cap keeps the result within 2^40 bytes: with M, at most 1048576 is
    // accepted, so value * unit cannot overflow qint64.
    const qint64 value = digits.toLongLong(&ok);
    // Digits only: no sign, no spaces, no second unit.
    if (!ok || digits.isEmpty() || !digits.front().isDigit() || value <= 0 ||
        value > (qint64(1) << 40) / unit)
        return std::nullopt;
    return value * unit;
}

// Exit status 2 with one line for standard error: the program name, a colon, the message and a
// pointer to --help.
ParsedCommandLine usageError(const QString& message)
{
    ParsedCommandLine parsed;
    parsed.exitStatus = ExitUsage;
    parsed.standardError = CliName + QStringLiteral(": ") + message + QStringLiteral(" (see ") +
                           CliName + QStringLiteral(" --help)\n");
    return parsed;
}
} // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes WebP images smaller, without a window. Every file is re-encoded at the quality\n"
        "given, checked, and saved only when the result is whole and not bigger than the\n"
        "original (unless it is scaled down or stripped as asked). Exit status: 0 all files\n"
        "reduced or kept, 1 a file failed, 2 a usage error, 130 interrupted."));
    // The help and version options are kept so that isSet can test them after parsing.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption quality(
        {QStringLiteral("q"), QStringLiteral("quality")},
        QStringLiteral("Quality from 1 to 100 (default 50); with --same-look or "
                       "--target-score, the lowest quality allowed (default 1)."),
        QStringLiteral("N"));
    const QCommandLineOption sameLook(
        QStringLiteral("same-look"),
        QStringLiteral("Give each file the lowest quality whose result scores at least "
                       "0.99 against its original: no visible difference."));
    const QCommandLineOption targetScore(
        QStringLiteral("target-score"),
        QStringLiteral("As --same-look, for a score S from 0.90 to 0.9999."), QStringLiteral("S"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Save into DIR as name-reduced.webp (made when missing)."),
        QStringLiteral("DIR"));
    const QCommandLineOption sameName(QStringLiteral("same-name"),
                                      QStringLiteral("With --output: save as name.webp."));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("Save over the originals."));
    const QCommandLineOption overwrite(
        QStringLiteral("overwrite"),
        QStringLiteral("Replace an existing file at the destination."));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")},
                                  QStringLiteral("Converters at once (default one per core)."),
                                  QStringLiteral("N"));
    const QCommandLineOption dryRun({QStringLiteral("n"), QStringLiteral("dry-run")},
                                    QStringLiteral("Reduce and report, write nothing."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per file and a summary."));
    const QCommandLineOption quiet({QStringLiteral("Q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress line."));
    const QCommandLineOption converter(
        QStringLiteral("converter"),
        QStringLiteral("What converts WebP stills: builtin (default, our own converter) "
                       "or imagemagick (as every other picture)."),
        QStringLiteral("NAME"));
    const QCommandLineOption maxBytes(
        QStringLiteral("max-bytes"),
        QStringLiteral("Every result at most N bytes (K and M count 1024 and 1024 x 1024): the "
                       "highest quality from -q up that fits, or the look's when it fits."),
        QStringLiteral("N"));
    const QCommandLineOption maxSide(
        QStringLiteral("max-side"),
        QStringLiteral("Scale a picture wider or higher than P pixels (16 to 16383) down to fit "
                       "within P x P."),
        QStringLiteral("P"));
    const QCommandLineOption stripCameraData(
        QStringLiteral("strip-camera-data"),
        QStringLiteral("Leave out EXIF and XMP (the camera, the time, the place); the colour "
                       "profile stays."));
    const QCommandLineOption allPictures(
        QStringLiteral("all-pictures"),
        QStringLiteral("Search folders for *.jpg, *.jpeg, *.png and *.gif as well; each "
                       "becomes a WebP file."));
    parser.addOptions({quality, sameLook, targetScore, maxBytes, maxSide, stripCameraData, output,
                       sameName, replace, overwrite, allPictures, jobs, converter, dryRun, json,
                       quiet});
    parser.addPositionalArgument(
        QStringLiteral("FILE|FOLDER"),
        QStringLiteral("Files to reduce (WebP, JPEG, PNG, GIF); folders are searched with their "
                       "sub-folders for *.webp; - reads NUL-separated paths from standard input."),
        QStringLiteral("FILE|FOLDER..."));

    // The parser takes a lone "-" for an option; it stands for standard input here.
    static const QString StandardInput = QStringLiteral("\x01stdin");
    // These options take a value, so a "-" right after one of them is that option's value, as in
    // "-o -", and is left alone.
    static const QStringList TakesValue = {
        QStringLiteral("-q"),          QStringLiteral("--quality"),
        QStringLiteral("-o"),          QStringLiteral("--output"),
        QStringLiteral("-j"),          QStringLiteral("--jobs"),
        QStringLiteral("--converter"), QStringLiteral("--target-score"),
        QStringLiteral("--max-bytes"), QStringLiteral("--max-side")};
    QStringList given = arguments;
    // Index 0 is the program name. The scan stops at "--", after which the parser takes every
    // argument as positional anyway, so a "-" there needs no rewrite. In "prog -n a.webp -", the
    // last entry becomes the marker.
    for (qsizetype i = 1; i < given.size() && given[i] != QStringLiteral("--"); ++i) {
        if (given[i] == QStringLiteral("-") && !TakesValue.contains(given[i - 1]))
            given[i] = StandardInput;
    }
    // Unknown options and missing values end here, with the parser's own message.
    if (!parser.parse(given))
        return usageError(parser.errorText());

    ParsedCommandLine parsed;
    // Help and version are answered before any value is checked, so "--help -q 500" still prints
    // the help.
    if (parser.isSet(help)) {
        parsed.exitStatus = 0;
        parsed.standardOutput = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.exitStatus = 0;
        parsed.standardOutput =
            CliName + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return parsed;
    }

    CliOptions& options = parsed.options;
    if (parser.isSet(quality)) {
        const auto value = wholeNumber(parser.value(quality), 1, 100);
        if (!value)
            return usageError(QStringLiteral("the quality must be a whole number from 1 to 100"));
        options.quality = *value;
    }
    // The two ways of setting a score target exclude each other, since both set the same field.
    if (parser.isSet(sameLook) && parser.isSet(targetScore))
        return usageError(QStringLiteral("--same-look and --target-score cannot be used together"));
    if (parser.isSet(sameLook))
        options.target = SameLookTarget;
    if (parser.isSet(targetScore)) {
        bool read = false;
        const double value = parser.value(targetScore).toDouble(&read);
        // The negated range test also refuses NaN, which fails every comparison. 0.95 passes;
        // 0.99995 does not.
        if (!read || !(value >= 0.90 && value <= 0.9999))
            return usageError(
                QStringLiteral("the target score must be a number from 0.90 to 0.9999"));
        options.target = value;
    }
    if (parser.isSet(maxBytes)) {
        const std::optional<qint64> value = byteCount(parser.value(maxBytes));
        // The lower bound comes from WorkerProtocol::LeastMaxBytes and is named in the message, so
        // a value byteCount accepts can still be refused here.
        if (!value || *value < WorkerProtocol::LeastMaxBytes)
            return usageError(QStringLiteral("the most bytes must be a whole number of at least "
                                             "%1, with K or M if wanted")
                                  .arg(WorkerProtocol::LeastMaxBytes));
        options.fit.maxBytes = *value;
    }
    if (parser.isSet(maxSide)) {
        const QString side = parser.value(maxSide);
        const auto value =
            wholeNumber(side, WorkerProtocol::LeastMaxSide, WorkerProtocol::MostMaxSide);
        // An empty value fails toInt first, so front() is only reached on text that read as a
        // number. The digit test refuses a leading sign such as "+16".
        if (!value || !side.front().isDigit())
            return usageError(QStringLiteral("the largest side must be a whole number from %1 "
                                             "to %2")
                                  .arg(WorkerProtocol::LeastMaxSide)
                                  .arg(WorkerProtocol::MostMaxSide));
        options.fit.maxSide = *value;
    }
    // Fit keeps this flag as 1 or 0 rather than as a bool.
    options.fit.stripCameraData = parser.isSet(stripCameraData) ? 1 : 0;
    // This runs after the target and byte limit are read, so the quality search starts from 1
    // unless -q was given. "--same-look" alone gives quality 1; "--same-look -q 40" keeps 40.
    if ((options.target > 0 || options.fit.maxBytes > 0) && !parser.isSet(quality))
        options.quality = 1;
    if (parser.isSet(jobs)) {
        // The highest job count comes from MaxConverterJobs of the machine's thread count and is
        // quoted in the message.
        const int most = MaxConverterJobs(QThread::idealThreadCount());
        const auto value = wholeNumber(parser.value(jobs), 1, most);
        if (!value)
            return usageError(
                QStringLiteral("the number of jobs must be a whole number from 1 to %1").arg(most));
        options.jobs = *value;
    }
    if (parser.isSet(converter)) {
        const QString name = parser.value(converter);
        // Names are compared exactly, so another spelling or capitalisation is refused.
        if (name != BuiltinName && name != ImageMagickName)
            return usageError(QStringLiteral("the converter must be builtin or imagemagick"));
        options.converter =
            name == ImageMagickName ? StillConverter::ImageMagick : StillConverter::Builtin;
    }
    // Checked before either option is read, so at most one of them sets the mode.
    if (parser.isSet(output) && parser.isSet(replace))
        return usageError(QStringLiteral("--output and --replace cannot be used together"));
    if (parser.isSet(output)) {
        options.mode = OutputMode::Folder;
        options.outputFolder = parser.value(output);
        // An empty value, as from -o "", is refused after the mode is set; the early return
        // discards it.
        if (options.outputFolder.isEmpty())
            return usageError(QStringLiteral("--output needs a folder"));
    } else if (parser.isSet(replace)) {
        options.mode = OutputMode::Replace;
    }
    // This must come after the mode is set from --output.
    if (parser.isSet(sameName) && options.mode != OutputMode::Folder)
        return usageError(QStringLiteral("--same-name goes with --output"));
    options.sameName = parser.isSet(sameName);
    options.overwrite = parser.isSet(overwrite);
    options.dryRun = parser.isSet(dryRun);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    options.allPictures = parser.isSet(allPictures);
    // A dry run writes nothing, so only a dry run may leave the destination unset.
    if (options.mode == OutputMode::None && !options.dryRun)
        return usageError(QStringLiteral("say where the results go: --output DIR or --replace"));

    // The marker turns back into "-", the form that CliOptions::inputs documents, and inputs keep
    // the order given.
    for (const QString& input : parser.positionalArguments())
        options.inputs.append(input == StandardInput ? QStringLiteral("-") : input);
    // Even when every option is valid, at least one input is required.
    if (options.inputs.isEmpty())
        return usageError(QStringLiteral("no FILE or FOLDER given"));
    return parsed;
}

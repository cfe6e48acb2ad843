#pragma once

#include "reduce/OutputCheck.h"
#include "reduce/RunSources.h"
#include "reduce/WorkerProtocol.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/stat.h>

class ConverterChild;

// A file opened for converting, closed with the last one that holds it.
struct OpenFile
{
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    const int fd;
};

// One source through its converter and the check of what the converter wrote: what a run's rows
// and a single file made again at another quality share, so that both are held to the same rules.
struct Conversion
{
    QString source;
    // Where the converter's output lies once it ended, and where the check reads it.
    QString work;
    // The source, opened once: the converter and the check read this very file. Shared with a
    // check still reading it.
    std::shared_ptr<OpenFile> opened;
    int sourceFd() const { return opened ? opened->fd : -1; }
    // What the converter said on its error output, once it ended.
    QByteArray errorText;
    // The working copy's size once decided.
    qint64 workSize = 0;
    // The source was not handed over: not a regular file, too large, or no room to prepare it.
    bool refused = false;
    QString refusal; // why, in full; NotAFileToReduce when empty
    // Its first bytes are those of a picture format; of a JPEG.
    bool picture = false;
    bool jpeg = false;
    int quality = 0;
    // Above 0: the converter chooses the quality for this score, from `quality` up, and says
    // which and what the output scored.
    double target = 0;
    int chosenQuality = -1;
    // The score the output reached; WorkerProtocol::NoScore when the quality was chosen to fit
    // a number of bytes and no score was measured.
    double score = 0;
    // What the output must fit besides its quality.
    WorkerProtocol::Fit fit;
    // The source's sides as its header gives them, and the output's once decided.
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0;
    int height = 0;
    // The user stopped it before it was done.
    bool stopped = false;
    // The source as its converter found it, to tell a source that changed meanwhile.
    FileStamp readAs;
    std::shared_ptr<ConverterChild> child;
    // The check of a converter that ended, running off the window's thread.
    QFuture<OutputVerdict> verdict;
};

// The converters there are: ImageMagick, the animation converter, our own for WebP stills (empty
// when ImageMagick takes them). Any may be empty when it was not found.
struct Converters
{
    QString imageMagick;
    QString animation;
    QString still;
    // Our own converter for WebP stills takes JPEG, PNG and still GIF pictures too; otherwise
    // ImageMagick takes them.
    bool otherPictures = false;
};

// Opens the source once, as a regular file and never anything else, and notes what it was; a
// name the list could not decode is refused, never guessed at. False, with the refusal, when it
// cannot be converted; `status` is then what was found, if anything.
bool OpenConversionSource(Conversion& conversion, struct stat& status);

// Which converter takes the opened source, from its first bytes: the program, and whether it is
// our worker for WebP stills or our animation converter. A picture larger than its converter
// holds is refused here, before any converter starts: a header of a few bytes may claim gigabytes
// of pixels. Only our own converters can tell how a picture looks: one that ImageMagick converts
// is kept whole, losslessly, for a target.
struct ConverterChoice
{
    QString program;
    bool still = false;
    bool animation = false;
    qint64 pixels = 0;
};
ConverterChoice ChooseConverter(Conversion& conversion, const Converters& converters);
// What a converter that is not a worker is given: its input, the quality (and the target, for
// the animation converter) and its output.
QStringList ConverterArguments(const Conversion& conversion, const ConverterChoice& choice,
                               const QString& input, const QString& output);
// Takes what a converter given a target said of the quality it chose and the score its output
// reached, from the file beside its output, and removes that file.
void ReadLook(Conversion& conversion, const QString& path);
// Whether the converter writes such a file: for a target, or to fit a number of bytes.
inline bool ChoosesQuality(const Conversion& conversion)
{
    return conversion.target > 0 || conversion.fit.maxBytes > 0;
}
// What was done to a conversion's output to make it fit, in words for its row: "Scaled to
// 1920×1280; at most 100 KB: quality 71; camera data removed". Empty without a fit.
// A kept original names no quality.
QString FitNote(const Conversion& conversion, bool kept = false);

// Moves what a converter wrote (`written`) to the conversion's working copy, when the converter
// ended well and it is a regular file: never a link it made.
void TakeConverterOutput(Conversion& conversion, const QString& written);

// What a converter wrote to its error output, at most what a warning check reads.
QByteArray ReadConverterErrors(int fd);

// Starts the check of the working copy as soon as the converter ends. A small one is checked at
// once, as a thread's wake-up would cost more than the check.
void StartOutputCheck(Conversion& conversion);

// Decides a conversion whose converter ended (waiting for its check when it is not done): a
// success leaves a checked, non-empty regular working copy; whatever a failure left is removed.
// `folder` is where the converters write, `temporary` the temporary folder as the user named it.
bool DecideConversion(Conversion& conversion, const QString& folder, const QString& temporary,
                      QString& detail, bool& kept);

// Whether the file the converter read, or the one its name now gives, is not what it was when
// the converter started.
bool SourceChanged(const Conversion& conversion);

inline const QString ChangedDuringRun = QStringLiteral("The source changed during the run.");

// The extension only when ImageMagick reads it as a format name and nothing else: no pattern
// such as "%d" or "[...]" may make it write another name than the one given.
bool IsPlainExtension(const QString& extension);
